#pragma once

// Capture of a sound card on its own thread, in chunks of about 10 ms.

#include "sound/soundchunk.h"
#include "sound/soundinput.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sound {

/// Captures a sound card (or any ALSA pcm) on the thread "Sound" and hands
/// each chunk, widened to stereo, to a callback on that thread. When the card
/// is busy because the sound server holds it, captures the card's source
/// through the server instead. A source that fails (a card unplugged) or stays
/// silent for NoSoundTimeoutMs ends the capture with a logged message and the
/// end callback. On ALSA nothing blocks for long: stop() returns within a wait
/// slice. Through the sound server a read waits for the server's sound (which
/// ends the stream when it loses the card), and connecting to it, done by
/// start(), waits for the server's answer.
///
/// start(), stop() and the destructor from one controlling thread, never from
/// the callbacks; isRunning() and result() from any thread.
class SoundCapture
{
public:
    enum class Path {
        None,        ///< not capturing
        Alsa,        ///< straight from the pcm
        SoundServer, ///< through the sound server's source of the card
    };

    struct Result
    {
        bool ok = false;
        Path path = Path::None;
        QString source;   ///< what is read, as the log names it
        int rate = 0;     ///< the chunks' rate: 48000 unless the card offers none near it
        int channels = 0; ///< the card's own: 1 is widened to stereo
        QString error;    ///< why nothing is captured
    };

    using ChunkCallback = std::function<void(const SoundChunk &chunk)>;
    /// Told, on the Sound thread, why a capture ended by itself.
    using EndCallback = std::function<void(const QString &reason)>;

    /// The ways to open a source; tests replace them.
    struct Openers
    {
        /// An ALSA pcm by name; null with `*error` = -errno.
        std::function<std::unique_ptr<SoundInput>(const QString &pcm, int *error)> alsa;
        /// The sound server's source of ALSA card `card`; null with `*error`.
        std::function<std::unique_ptr<SoundInput>(int card, QString *error)> server;
        static Openers system();
    };

    static constexpr int ChunkMs = 10;
    static constexpr int WaitSliceMs = 100;
    static constexpr int NoSoundTimeoutMs = 2000;

    explicit SoundCapture(Openers openers = Openers::system());
    ~SoundCapture();
    SoundCapture(const SoundCapture &) = delete;
    SoundCapture &operator=(const SoundCapture &) = delete;

    /// Captures ALSA pcm `pcmName` (no sound server fall-back: the name may
    /// be anything). Stops a capture in progress first.
    Result start(const QString &pcmName, ChunkCallback onChunk, EndCallback onEnd = {});
    /// Captures card `card` (hw:CARD=<id>, or hw:<card> without an id); when
    /// the card is busy, through the sound server.
    Result startCard(int card, const QString &id, ChunkCallback onChunk, EndCallback onEnd = {});
    /// Ends the capture; when it returns no callback runs.
    void stop();

    /// Whether the Sound thread still captures (false once a failure ended it).
    bool isRunning() const { return m_running.load(); }
    Result result() const;

private:
    Result begin(std::unique_ptr<SoundInput> input, Path path, ChunkCallback onChunk, EndCallback onEnd);
    void run(ChunkCallback onChunk, EndCallback onEnd);

    const Openers m_openers;
    std::unique_ptr<SoundInput> m_input; ///< the Sound thread's while it runs
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    mutable std::mutex m_resultLock; ///< guards m_result only; never held while calling out
    Result m_result;
};

} // namespace sound
