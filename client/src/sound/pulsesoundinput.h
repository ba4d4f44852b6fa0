#pragma once

// Capture from a card through the sound server, when the server holds it.

#include "sound/soundinput.h"

#include <QString>

#include <memory>
#include <optional>

struct pa_simple;

namespace sound {

/// A record stream of the sound server from the source of one ALSA card:
/// 48 kHz stereo 16-bit, the server converting. Time stamps are the time of
/// the read less the stream's latency (pa_simple_get_latency) and the frames
/// read. The library's reads block until the asked frames come (10 ms while
/// the server runs), so `timeoutMs` is not honoured; a server that goes away
/// ends the read with an error.
class PulseSoundInput : public SoundInput
{
public:
    static constexpr int Rate = 48000;

    /// The name of the server's source on ALSA card `card` (its "alsa.card"
    /// property); nothing with `*error` set when there is no server or no
    /// such source.
    static std::optional<QString> sourceForCard(int card, QString *error);
    /// A record stream from card `card`'s source; null with `*error` set.
    static std::unique_ptr<PulseSoundInput> open(int card, QString *error);
    ~PulseSoundInput() override;

    int rate() const override { return Rate; }
    int channels() const override { return 2; }
    QString description() const override;
    long read(int16_t *buffer, int frames, int timeoutMs, qint64 *firstSampleTime) override;

private:
    PulseSoundInput(pa_simple *stream, QString source);

    pa_simple *const m_stream;
    const QString m_source;
};

} // namespace sound
