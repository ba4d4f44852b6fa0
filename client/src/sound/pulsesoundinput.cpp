// Capture through the sound server from one card's source.

#include "sound/pulsesoundinput.h"
#include "sound/monotonicclock.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <cerrno>

namespace sound {

namespace {

constexpr const char *ClientName = "Lumivane";

struct SourceSearch
{
    QString card;
    std::optional<QString> source;
    bool done = false;
};

void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *search = static_cast<SourceSearch *>(userdata);
    if (eol) {
        search->done = true;
        return;
    }
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX || search->source)
        return;
    const char *card = pa_proplist_gets(info->proplist, "alsa.card");
    if (card && search->card == QLatin1String(card))
        search->source = QString::fromUtf8(info->name);
}

} // namespace

std::optional<QString> PulseSoundInput::sourceForCard(int card, QString *error)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) {
        *error = QStringLiteral("no main loop");
        return std::nullopt;
    }
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), ClientName);
    SourceSearch search;
    search.card = QString::number(card);
    bool connected = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                connected = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        }
    }
    if (connected) {
        if (pa_operation *operation = pa_context_get_source_info_list(context, onSourceInfo, &search)) {
            // A server that goes away cancels the operation without a last call.
            while (!search.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING
                   && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {}
            pa_operation_unref(operation);
        }
        if (!search.source)
            *error = QStringLiteral("the sound server has no source on card %1").arg(card);
    } else {
        *error = QStringLiteral("no sound server: %1")
                     .arg(QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN)));
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return search.source;
}

std::unique_ptr<PulseSoundInput> PulseSoundInput::open(int card, QString *error)
{
    const std::optional<QString> source = sourceForCard(card, error);
    if (!source)
        return nullptr;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = Rate;
    spec.channels = 2;
    // Fragments of 10 ms: the server hands sound over as soon as a read's worth is there.
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(10000, &spec));
    int code = 0;
    const QByteArray name = source->toUtf8();
    pa_simple *stream = pa_simple_new(nullptr, ClientName, PA_STREAM_RECORD, name.constData(), "Grabber sound", &spec,
                                      nullptr, &attributes, &code);
    if (!stream) {
        *error = QStringLiteral("the sound server refused %1: %2").arg(*source, QString::fromUtf8(pa_strerror(code)));
        return nullptr;
    }
    return std::unique_ptr<PulseSoundInput>(new PulseSoundInput(stream, *source));
}

PulseSoundInput::PulseSoundInput(pa_simple *stream, QString source) : m_stream(stream), m_source(std::move(source))
{}

PulseSoundInput::~PulseSoundInput()
{
    pa_simple_free(m_stream);
}

QString PulseSoundInput::description() const
{
    return QStringLiteral("sound server ") + m_source;
}

long PulseSoundInput::read(int16_t *buffer, int frames, int, qint64 *firstSampleTime)
{
    int code = 0;
    if (pa_simple_read(m_stream, buffer, std::size_t(frames) * 4, &code) < 0)
        return -EIO;
    const qint64 now = monotonicNow();
    const pa_usec_t latency = pa_simple_get_latency(m_stream, &code);
    const qint64 waited = latency == pa_usec_t(-1) ? 0 : qint64(latency) * 1000;
    *firstSampleTime = now - waited - qint64(frames) * 1000000000 / Rate;
    return frames;
}

} // namespace sound
