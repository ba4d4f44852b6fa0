// Listening: how long after a sound is captured the output plays it. The goal
// is capture to output ≤ 100 ms.
//
// The benchmark starts a sound server of its own (Debian's pulseaudio, in a
// temporary folder, nothing but its native socket and a null sink) and an ALSA
// configuration whose "default" is that server's null sink, so SoundOutput
// plays where LiveSound plays on a desktop: "default", through ALSA's pulse
// plugin, into the server. The null sink consumes sound on its own timer, as a
// card would on its crystal, and its monitor hands on what it plays.
//
// The virtual grabber's sound (VirtualSound: a 40 ms beep at each whole
// second of the monotonic clock, delivered in 10 ms chunks in real time) is
// played through SoundOutput. The monitor is captured as the program captures
// a card that the server holds: PulseSoundInput (a remap of the monitor
// carries a made-up "alsa.card" so that it finds it), reads of 10 ms, stamped
// by SoundTimestamper as SoundCapture stamps them. Each beep's onset in that
// capture, less the time the beep was captured (its whole second), is its
// latency: the 10 ms chunk's delivery, SoundOutput's buffer, the plugin's
// stream and the sink, and whatever error the capture's time stamps carry.
//
// The reference, in the same run, is that measuring capture on its own: a
// second client writes a beep straight into the null sink (pa_simple; a 40 ms
// target and 10 ms requests, what SoundOutput asks of ALSA) half a second
// after each whole second, and asks the server just before the write when the
// sample written next will be played (pa_simple_get_latency). The onset in
// the capture less that predicted time is the measuring path's own offset;
// each beep's latency less the offset of the reference beep half a second
// later is the output's own latency, and the goal is checked on the largest.
// The writer's loop (onset less the time it wrote the beep) is printed too.
//
// Also printed: the null sink's clock against the monotonic one (the frames
// it had played at each reference beep), and what ALSA took of SoundOutput's
// writes.
//
//   bench_listening [beeps]    (20 unless told; 3 more at the start are not counted)

#include "sound/monotonicclock.h"
#include "sound/pulsesoundinput.h"
#include "sound/soundoutput.h"
#include "sound/soundtimestamper.h"
#include "sound/virtualsound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/// What ALSA takes of SoundOutput's writes. SoundOutput gives up the rest of a
/// chunk that the output refuses (-EAGAIN: no room, as the output tells it)
/// without a word, so this program's snd_pcm_writei stands in front of the
/// library's to count it; SoundOutput is the only ALSA writer here.
struct AlsaWrites
{
    std::atomic<long> offered{0}; ///< frames asked to be written, silence included
    std::atomic<long> taken{0};   ///< frames written
    std::atomic<long> refused{0}; ///< calls that returned -EAGAIN
    std::atomic<long> refusedFrames{0};
    std::atomic<long> underruns{0}; ///< calls that returned -EPIPE
    std::atomic<qint64> first{0};   ///< monotonic ns of the first write
    std::atomic<qint64> lastRefused{0};
};
AlsaWrites alsaWrites;

} // namespace

extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t size)
{
    using Write = snd_pcm_sframes_t (*)(snd_pcm_t *, const void *, snd_pcm_uframes_t);
    static const auto library = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "snd_pcm_writei"));
    const snd_pcm_sframes_t result = library(pcm, buffer, size);
    const qint64 now = sound::monotonicNow();
    qint64 none = 0;
    alsaWrites.first.compare_exchange_strong(none, now);
    alsaWrites.offered += long(size);
    if (result > 0)
        alsaWrites.taken += long(result);
    if (result == -EAGAIN) {
        ++alsaWrites.refused;
        alsaWrites.refusedFrames += long(size);
        alsaWrites.lastRefused = now;
    }
    if (result == -EPIPE)
        ++alsaWrites.underruns;
    return result;
}

namespace {

using sound::monotonicNow;
using sound::VirtualSound;

constexpr qint64 Ms = 1000000;
constexpr qint64 Second = VirtualSound::Second;
constexpr int Rate = VirtualSound::Rate;
constexpr int ChunkFrames = VirtualSound::ChunkFrames;
/// The made-up ALSA card that the capture source of the monitor claims to be.
constexpr int Card = 99;
constexpr const char *SinkName = "bench";
/// Beeps at the start that are not counted: the streams and the time stamps settle.
constexpr int WarmUpBeeps = 3;
/// The reference's beeps come this long after the output's.
constexpr qint64 ReferenceOffset = 500 * Ms;
/// An onset belongs to a beep when it comes within this long of it.
constexpr qint64 Window = 450 * Ms;
constexpr qint64 Goal = 100 * Ms;

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

/// A sound server of the benchmark's own in `folder`; stopped with the object.
class PrivateServer
{
public:
    explicit PrivateServer(const QString &folder) : m_folder(folder) {}
    ~PrivateServer() { stop(); }

    QString socket() const { return m_folder + QStringLiteral("/native"); }
    QString logFile() const { return m_folder + QStringLiteral("/server.log"); }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder);
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(logFile());
        m_process.setStandardErrorFile(logFile(), QIODevice::Append);
        // Nothing of the system's start-up script: the socket, the null sink at
        // the rate and format of the chunks (no conversion anywhere), and the
        // monitor remapped as a source that names an ALSA card.
        m_process.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
             QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
             QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1 auth-cookie-enabled=0")
                 .arg(socket()),
             QStringLiteral("-L"),
             QStringLiteral("module-null-sink sink_name=%1 format=s16le rate=%2 channels=2").arg(SinkName).arg(Rate),
             QStringLiteral("-L"),
             QStringLiteral(
                 "module-remap-source master=%1.monitor source_name=%1_capture source_properties=alsa.card=%2")
                 .arg(SinkName)
                 .arg(Card)});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 200 && m_process.state() == QProcess::Running; ++i) {
            if (QFile::exists(socket()))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    const QString m_folder;
    QProcess m_process;
};

/// What the server says of its sink and streams, for the machine state.
struct ServerState
{
    bool read = false;
    double sinkLatencyMs = -1;
    double sinkConfiguredMs = -1;
    QStringList streams; ///< one line per playback and record stream
};

ServerState askServer()
{
    ServerState state;
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "bench_listening state");
    const auto run = [loop](pa_operation *operation) {
        if (!operation)
            return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING
               && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {}
        pa_operation_unref(operation);
    };
    bool ready = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t s = pa_context_get_state(context);
            if (s == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(s) || pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        }
    }
    if (ready) {
        state.read = true;
        run(pa_context_get_sink_info_by_name(
            context, SinkName,
            [](pa_context *, const pa_sink_info *info, int eol, void *data) {
                if (eol || !info)
                    return;
                auto *s = static_cast<ServerState *>(data);
                s->sinkLatencyMs = double(info->latency) / 1000.0;
                s->sinkConfiguredMs = double(info->configured_latency) / 1000.0;
            },
            &state));
        run(pa_context_get_sink_input_info_list(
            context,
            [](pa_context *, const pa_sink_input_info *info, int eol, void *data) {
                if (eol || !info)
                    return;
                const char *client = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
                static_cast<ServerState *>(data)->streams
                    << QStringLiteral("playback \"%1\" (%2): buffer %3 ms, sink %4 ms")
                           .arg(QString::fromUtf8(info->name), QString::fromUtf8(client ? client : "?"))
                           .arg(double(info->buffer_usec) / 1000.0, 0, 'f', 1)
                           .arg(double(info->sink_usec) / 1000.0, 0, 'f', 1);
            },
            &state));
        run(pa_context_get_source_output_info_list(
            context,
            [](pa_context *, const pa_source_output_info *info, int eol, void *data) {
                if (eol || !info)
                    return;
                static_cast<ServerState *>(data)->streams << QStringLiteral("record \"%1\": buffer %2 ms, source %3 ms")
                                                                 .arg(QString::fromUtf8(info->name))
                                                                 .arg(double(info->buffer_usec) / 1000.0, 0, 'f', 1)
                                                                 .arg(double(info->source_usec) / 1000.0, 0, 'f', 1);
            },
            &state));
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return state;
}

/// Finds where beeps start in captured sound: a loud sample after at least
/// 100 ms of quiet ones.
class OnsetFinder
{
public:
    static constexpr int Threshold = VirtualSound::Amplitude / 4;
    static constexpr int QuietFrames = Rate / 10;

    void feed(const int16_t *samples, long frames, qint64 firstSampleTime)
    {
        for (long i = 0; i < frames; ++i) {
            const int level = std::abs(int(samples[2 * i]));
            if (level < Threshold) {
                ++m_quiet;
                continue;
            }
            if (m_quiet >= QuietFrames) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_onsets.push_back(firstSampleTime + qint64(i) * Second / Rate);
            }
            m_quiet = 0;
        }
    }

    /// The first onset in [from, from + Window), or -1.
    qint64 onsetAfter(qint64 from) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (qint64 onset : m_onsets) {
            if (onset >= from && onset < from + Window)
                return onset;
        }
        return -1;
    }

private:
    long m_quiet = 0; ///< the capture thread's
    mutable std::mutex m_lock;
    std::vector<qint64> m_onsets;
};

/// The measuring capture: the monitor through PulseSoundInput, stamped as
/// SoundCapture stamps a card's chunks.
class MonitorCapture
{
public:
    explicit MonitorCapture(OnsetFinder *onsets) : m_onsets(onsets) {}
    ~MonitorCapture() { stop(); }

    bool start(QString *error)
    {
        m_input = sound::PulseSoundInput::open(Card, error);
        if (!m_input)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_input.reset();
    }

    QString description() const { return m_input ? m_input->description() : QString(); }
    /// The raw time stamps of the reads less the smoothed ones, from `from` on.
    std::vector<qint64> stampErrorsFrom(qint64 from) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<qint64> errors;
        for (const auto &[stamp, error] : m_stampErrors) {
            if (stamp >= from)
                errors.push_back(error);
        }
        return errors;
    }
    bool failed() const { return m_failed.load(); }

private:
    void run()
    {
        std::vector<int16_t> buffer(std::size_t(ChunkFrames) * 2);
        sound::SoundTimestamper stamper(Rate);
        while (!m_stop.load()) {
            qint64 measured = 0;
            const long frames = m_input->read(buffer.data(), ChunkFrames, 100, &measured);
            if (frames < 0) {
                m_failed = true;
                return;
            }
            if (frames == 0)
                continue;
            const qint64 stamp = stamper.stamp(measured, frames);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_stampErrors.emplace_back(stamp, measured - stamp);
            }
            m_onsets->feed(buffer.data(), frames, stamp);
        }
    }

    OnsetFinder *const m_onsets;
    std::unique_ptr<sound::PulseSoundInput> m_input;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_lock;
    std::vector<std::pair<qint64, qint64>> m_stampErrors;
};

/// The reference: beeps written straight into the null sink, each with the
/// time the server says it will be played.
class DirectWriter
{
public:
    struct Beep
    {
        qint64 written = 0;   ///< monotonic ns, just before the write
        qint64 predicted = 0; ///< written + the stream's latency then
        /// Frames the sink had played by `written`: those written before less
        /// those still waiting.
        double played = 0;
    };

    ~DirectWriter() { stop(); }

    bool start(qint64 firstBeep, QString *error)
    {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = Rate;
        spec.channels = 2;
        // What SoundOutput asks of ALSA: a 40 ms buffer, filled 10 ms at a time.
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(sound::SoundOutput::BufferUs, &spec));
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(pa_usec_to_bytes(sound::SoundOutput::PeriodUs, &spec));
        attributes.fragsize = uint32_t(-1);
        int code = 0;
        m_stream = pa_simple_new(nullptr, "bench_listening reference", PA_STREAM_PLAYBACK, SinkName, "Reference beeps",
                                 &spec, nullptr, &attributes, &code);
        if (!m_stream) {
            *error = QString::fromUtf8(pa_strerror(code));
            return false;
        }
        m_thread = std::thread([this, firstBeep] { run(firstBeep); });
        return true;
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream)
            pa_simple_free(m_stream);
        m_stream = nullptr;
    }

    std::vector<Beep> beeps() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_beeps;
    }
    bool failed() const { return m_failed.load(); }

private:
    void run(qint64 nextBeep)
    {
        const std::vector<int16_t> silence(std::size_t(ChunkFrames) * 2, 0);
        // VirtualSound's beep: 40 ms of a 1 kHz cosine at the same level.
        const VirtualSound shape(0);
        std::vector<int16_t> beep(std::size_t(shape.sampleAt(VirtualSound::BeepLength)) * 2);
        for (std::size_t i = 0; i < beep.size() / 2; ++i)
            beep[2 * i] = beep[2 * i + 1] = shape.sampleValue(qint64(i));
        // Blocking writes: the server's requests pace the loop, 10 ms at a time.
        qint64 framesWritten = 0;
        while (!m_stop.load()) {
            int code = 0;
            const qint64 now = monotonicNow();
            if (now >= nextBeep) {
                const pa_usec_t latency = pa_simple_get_latency(m_stream, &code);
                if (latency == pa_usec_t(-1)) {
                    m_failed = true;
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_beeps.push_back(
                        {now, now + qint64(latency) * 1000, double(framesWritten) - double(latency) * Rate / 1e6});
                }
                nextBeep += Second;
                if (pa_simple_write(m_stream, beep.data(), beep.size() * 2, &code) < 0) {
                    m_failed = true;
                    return;
                }
                framesWritten += qint64(beep.size() / 2);
            } else {
                if (pa_simple_write(m_stream, silence.data(), silence.size() * 2, &code) < 0) {
                    m_failed = true;
                    return;
                }
                framesWritten += ChunkFrames;
            }
        }
    }

    pa_simple *m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_lock;
    std::vector<Beep> m_beeps;
};

struct Summary
{
    qint64 median = 0, min = 0, max = 0;
};

Summary summarise(std::vector<qint64> values)
{
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.min = values.front();
    s.max = values.back();
    return s;
}

/// The least-squares slope of y over x.
double slope(const std::vector<std::pair<double, double>> &points)
{
    double mx = 0, my = 0;
    for (const auto &[x, y] : points) {
        mx += x;
        my += y;
    }
    mx /= double(points.size());
    my /= double(points.size());
    double sxy = 0, sxx = 0;
    for (const auto &[x, y] : points) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    return sxx > 0 ? sxy / sxx : 0.0;
}

/// Points the sound server's clients (ours, and ALSA's pulse plugin through a
/// configuration of our own) at the private server in `folder`.
bool pointAt(const QString &folder)
{
    const QString socket = folder + QStringLiteral("/native");
    QFile client(folder + QStringLiteral("/client.conf"));
    if (!client.open(QIODevice::WriteOnly) || client.write("autospawn = no\n") < 0)
        return false;
    client.close();
    // The system's configuration first, then ours on top of it.
    QFile alsa(folder + QStringLiteral("/asound.conf"));
    if (!alsa.open(QIODevice::WriteOnly))
        return false;
    alsa.write(QStringLiteral("pcm.!default {\n    type pulse\n    server \"unix:%1\"\n    device \"%2\"\n}\n"
                              "ctl.!default {\n    type pulse\n    server \"unix:%1\"\n}\n")
                   .arg(socket, SinkName)
                   .toUtf8());
    alsa.close();
    const QByteArray top = QByteArray(snd_config_topdir()) + "/alsa.conf";
    qputenv("ALSA_CONFIG_PATH", top + ':' + alsa.fileName().toUtf8());
    qputenv("PULSE_SERVER", "unix:" + socket.toUtf8());
    qputenv("PULSE_CLIENTCONFIG", client.fileName().toUtf8());
    qputenv("PULSE_COOKIE", (folder + QStringLiteral("/cookie")).toUtf8());
    qputenv("PULSE_RUNTIME_PATH", (folder + QStringLiteral("/runtime")).toUtf8());
    qputenv("PULSE_STATE_PATH", (folder + QStringLiteral("/state")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", folder.toUtf8());
    return true;
}

void printLog(const QString &path)
{
    QFile log(path);
    if (log.open(QIODevice::ReadOnly))
        std::fprintf(stderr, "--- the sound server's log ---\n%s\n", log.readAll().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int beeps = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
        std::fprintf(stderr, "needs the sound server: apt-get install pulseaudio libasound2-plugins\n");
        return 1;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/bench_listening-XXXXXX"));
    if (!folder.isValid() || !pointAt(folder.path())) {
        std::fprintf(stderr, "cannot write the temporary configuration\n");
        return 1;
    }
    PrivateServer server(folder.path());
    if (!server.start()) {
        std::fprintf(stderr, "the sound server did not start\n");
        printLog(server.logFile());
        return 1;
    }

    // Is "default" the server? (Without ALSA's pulse plugin it cannot be.)
    {
        snd_pcm_t *pcm = nullptr;
        const int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) {
            std::fprintf(stderr, "cannot open ALSA's \"default\" on the server: %s (is libasound2-plugins there?)\n",
                         snd_strerror(err));
            return 1;
        }
        snd_pcm_close(pcm);
    }

    OnsetFinder onsets;
    MonitorCapture capture(&onsets);
    QString error;
    if (!capture.start(&error)) {
        std::fprintf(stderr, "cannot capture the monitor: %s\n", qPrintable(error));
        printLog(server.logFile());
        return 1;
    }

    // The timeline starts at a whole second of the monotonic clock, two away, so
    // that the capture runs and its stamps settle first.
    const qint64 t0 = (monotonicNow() / Second + 2) * Second;
    VirtualSound grabber(t0);
    sound::SoundOutput output; // "default", as LiveSound's
    std::atomic<int> playFailures{0};
    DirectWriter reference;
    if (!reference.start(t0 + ReferenceOffset, &error)) {
        std::fprintf(stderr, "cannot write to the null sink: %s\n", qPrintable(error));
        return 1;
    }
    grabber.start([&output, &playFailures](const sound::SoundChunk &chunk) {
        if (!output.play(chunk))
            ++playFailures;
    });

    const int total = WarmUpBeeps + beeps;
    const qint64 end = t0 + qint64(total) * Second + ReferenceOffset + Window;
    ServerState state;
    while (monotonicNow() < end) {
        QThread::msleep(100);
        if (!state.read && monotonicNow() > t0 + WarmUpBeeps * Second)
            state = askServer(); // while every stream runs
    }
    grabber.stop();
    output.close();
    reference.stop();
    const QString source = capture.description();
    capture.stop();
    server.stop();

    std::printf("bench_listening: %d beeps, after %d not counted; VirtualSound -> SoundOutput (\"default\") -> ALSA "
                "pulse plugin -> null sink \"%s\"; measured on %s\n",
                beeps, WarmUpBeeps, SinkName, qPrintable(source));
    std::printf("beep  latency  reference: loop  offset  latency less offset   (ms)\n");
    const std::vector<DirectWriter::Beep> written = reference.beeps();
    std::vector<qint64> latencies, loops, offsets, corrected;
    std::vector<std::pair<double, double>> latencyOverTime; // s, ms
    std::vector<std::pair<double, double>> playedOverTime;  // ns, frames
    int missingOutput = 0, missingReference = 0;
    for (int k = WarmUpBeeps; k < total; ++k) {
        const qint64 captured = grabber.beepStart(k);
        const qint64 heard = onsets.onsetAfter(captured);
        qint64 offset = 0;
        bool referenced = false;
        QString referenceText = QStringLiteral("not written");
        if (std::size_t(k) < written.size()) {
            const DirectWriter::Beep &beep = written[std::size_t(k)];
            playedOverTime.emplace_back(double(beep.written - t0), beep.played);
            const qint64 seen = onsets.onsetAfter(beep.written);
            referenceText = QStringLiteral("missing");
            if (seen >= 0) {
                referenced = true;
                offset = seen - beep.predicted;
                loops.push_back(seen - beep.written);
                offsets.push_back(offset);
                referenceText =
                    QStringLiteral("%1  %2").arg(ms(seen - beep.written), 15, 'f', 1).arg(ms(offset), 6, 'f', 1);
            }
        }
        if (!referenced)
            ++missingReference;
        QString correctedText;
        if (heard >= 0) {
            latencies.push_back(heard - captured);
            latencyOverTime.emplace_back(double(captured - t0) / 1e9, ms(heard - captured));
            if (referenced) {
                corrected.push_back(heard - captured - offset);
                correctedText = QString::number(ms(heard - captured - offset), 'f', 1);
            }
        } else {
            ++missingOutput;
        }
        std::printf("%4d  %7s  %-23s  %19s\n", k,
                    heard >= 0 ? qPrintable(QString::number(ms(heard - captured), 'f', 1)) : "missing",
                    qPrintable(referenceText), qPrintable(correctedText));
    }

    const Summary out = summarise(latencies);
    const Summary loop = summarise(loops);
    const Summary offset = summarise(offsets);
    const Summary own = summarise(corrected);
    const Summary stamps = summarise(capture.stampErrorsFrom(t0 + WarmUpBeeps * Second));
    std::printf("\nserver, %d s in: null sink latency %.1f ms (configured %.1f ms)\n", WarmUpBeeps, state.sinkLatencyMs,
                state.sinkConfiguredMs);
    for (const QString &line : state.streams)
        std::printf("  %s\n", qPrintable(line));
    // The sink's clock: the frames it had played at each reference beep
    // against the monotonic clock.
    if (playedOverTime.size() >= 2)
        std::printf("null sink's clock against the monotonic one: %+.0f ppm\n",
                    (slope(playedOverTime) * 1e9 / Rate - 1.0) * 1e6);
    std::printf("capture stamps: read time less smoothed stamp, median %.2f ms (%.2f to %.2f)\n", ms(stamps.median),
                ms(stamps.min), ms(stamps.max));
    std::printf("ALSA took %ld of the %ld frames SoundOutput offered (its silence included); refused writes: %ld "
                "(%ld frames, the last %.0f ms after the first write); underruns: %ld\n",
                alsaWrites.taken.load(), alsaWrites.offered.load(), alsaWrites.refused.load(),
                alsaWrites.refusedFrames.load(),
                alsaWrites.refused.load() ? ms(alsaWrites.lastRefused.load() - alsaWrites.first.load()) : 0.0,
                alsaWrites.underruns.load());
    if (playFailures.load() > 0)
        std::printf("SoundOutput::play failed %d times\n", playFailures.load());
    if (capture.failed() || reference.failed())
        std::printf("the %s failed during the run\n", capture.failed() ? "capture" : "reference writer");
    std::printf("\n");
    std::printf("output latency, capture to onset:       median %5.1f  min %5.1f  max %5.1f ms  (%zu beeps, %d "
                "missing; %+.1f ms per minute)\n",
                ms(out.median), ms(out.min), ms(out.max), latencies.size(), missingOutput,
                latencyOverTime.size() >= 2 ? slope(latencyOverTime) * 60 : 0.0);
    std::printf("reference loop, write to onset:         median %5.1f  min %5.1f  max %5.1f ms\n", ms(loop.median),
                ms(loop.min), ms(loop.max));
    std::printf("reference offset, onset less predicted: median %5.1f  min %5.1f  max %5.1f ms  (%zu beeps, %d "
                "missing)\n",
                ms(offset.median), ms(offset.min), ms(offset.max), offsets.size(), missingReference);
    std::printf("output latency less the offset:         median %5.1f  min %5.1f  max %5.1f ms\n", ms(own.median),
                ms(own.min), ms(own.max));

    const bool measured = missingReference == 0 && !corrected.empty() && !capture.failed() && !reference.failed();
    const bool met = measured && missingOutput == 0 && own.max <= Goal;
    std::printf("goal capture to output <= %.0f ms (the largest latency less the offset): %s\n", ms(Goal),
                !measured ? "not measured"
                    : met ? "met"
                          : "not met");
    return met ? 0 : 1;
}
