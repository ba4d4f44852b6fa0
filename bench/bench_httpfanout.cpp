// Cost of streaming /mjpeg to many clients, and memory with slow clients.
//
// The server runs in a child process (this program with --serve): an HttpServer
// fed at 25 fps with 720x576 frames of the virtual grabber's colour bars (its
// pattern function, plus a block sliding along the caption strip so that every
// frame differs) through a camera control, as the capture side will feed it.
// This process holds the clients. The server's CPU time is read from
// /proc/<pid>/stat, so the clients' own work is not counted.
//
//  1. Fan-out: 1, 8 and 64 clients reading at full speed over loopback. Each
//     run delivers a fixed number of frames once all clients are attached;
//     every client must receive every one of them. Figures: server CPU seconds
//     per second of streaming and per delivered frame.
//     All of it twice: with the colour bars, and with a camera-like picture
//     (shading, edges, texture and grain that changes every frame; JPEGs of
//     40 to 60 KiB, as from a real analogue camera).
//     Next to it, the same at every step for a prototype of the other design (one
//     thread writing every stream, SingleWriterServer), to see how far that
//     would get.
//  2. Reference, in the same run: GStreamer (jpegenc at the same quality,
//     multipartmux, tcpserversink) with the same clients over a window of the
//     same length. For the bars its own videotestsrc at the same size and rate;
//     for the camera-like picture the same frames, read from files as raw video
//     and paced at 25 fps. Figures also: the per-client slope, the CPU per frame
//     time each client beyond the first adds.
//  3. The viewer itself (lumivane --virtual-grabber with web access on in its
//     settings) with the same clients over a window of the same length: its CPU
//     also covers capture, colour conversion and its own window.
//  4. Memory: resident size of the server with 64 clients each reading 10 KiB/s,
//     sampled every second.
//
// Usage: bench_httpfanout [seconds per run, default 10] [bars|camera] [--fanout-only]

#include "procstat.h"
#include "singlewriterserver.h"
#include "support/fakevideodevice.h"
#include "device/deviceinfo.h"
#include "capture/virtual/virtualdevice.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"
#include "http/httpcameracontrol.h"
#include "http/httpframecache.h"
#include "http/httpserver.h"
#include "http/httpservercontext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int Width = 720;
constexpr int Height = 576;
constexpr int Fps = 25;

// ---------------------------------------------------------------- server side

class BenchCameras : public HttpCameraControl
{
public:
    explicit BenchCameras(VideoDevice *device) : m_device(device) {}
    int cameraCount() const override { return 1; }
    int currentCameraIndex() const override { return 0; }
    void setCurrentCameraIndex(int) override {}
    void addVideoSink(VideoSink *sink) override { m_device->addSink(sink); }
    /// Square pixels: the frames go to the encoder as they are, as the
    /// figures recorded before pictures were resampled for browsers.
    picture::PictureOptions pictureOptions() const override
    {
        picture::PictureOptions options;
        options.shape = picture::Shape::Square;
        return options;
    }
    HttpCameraStatus status() const override { return HttpCameraStatus(); }

private:
    VideoDevice *m_device;
};

/// The pictures the server is fed with.
enum class Picture { Bars, Camera };

const char *pictureName(Picture picture)
{
    return picture == Picture::Bars ? "bars" : "camera";
}

/// Frames of one picture as 32-bit pixels (blue, green, red, x), rows bottom-up
/// as the grabber delivers them, with a yellow block whose place depends on the
/// frame number so that every frame differs.
///  - bars: the virtual grabber's composite picture (colour bars above a black
///    caption strip); small JPEGs (about 15 KiB).
///  - camera: a scene with soft shading, edges and fine texture, plus grain that
///    changes from frame to frame as an analogue camera's does; JPEGs of 40 to
///    60 KiB. The grain comes from a few precomputed variants, so making a frame
///    costs one copy, as for the bars.
class PatternSource
{
public:
    static constexpr int CameraVariants = 16;

    explicit PatternSource(Picture picture) : m_picture(picture)
    {
        if (picture == Picture::Bars) {
            QByteArray base(Width * Height * 4, Qt::Uninitialized);
            auto *pixels = reinterpret_cast<quint32 *>(base.data());
            for (int y = 0; y < Height; ++y) {
                for (int x = 0; x < Width; ++x)
                    pixels[(Height - 1 - y) * Width + x] = VirtualDevice::patternColour(
                        CaptureInputKind::Composite, x, y, Width, Height);
            }
            m_variants.push_back(base);
            return;
        }
        std::uint32_t seed = 12345;
        auto random = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        std::vector<quint32> scene(std::size_t(Width) * Height);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // Shading, a few objects with hard edges, and a fabric-like texture.
                double r = 90 + 60.0 * x / Width, g = 80 + 70.0 * y / Height,
                       b = 70 + 40.0 * (x + y) / (Width + Height);
                const int cx = x - Width * 2 / 3, cy = y - Height / 2;
                if (cx * cx + cy * cy < 110 * 110) {
                    r = 200 - 0.4 * cy;
                    g = 170;
                    b = 60;
                }
                if (x > 80 && x < 300 && y > 100 && y < 420) {
                    const bool stripe = ((x / 6) + (y / 9)) % 2 == 0;
                    r = stripe ? 60 : 150;
                    g = stripe ? 70 : 140;
                    b = stripe ? 120 : 110;
                }
                if (y > Height * 3 / 4) {
                    const double weave = 25.0 * (((x * 7 + y * 3) % 11) / 10.0 - 0.5);
                    r = 110 + weave;
                    g = 95 + weave;
                    b = 80 + weave;
                }
                const double detail = double(random() % 11) - 5.0; // fixed texture
                auto clamp = [](double v) { return quint32(std::min(255.0, std::max(0.0, v))); };
                scene[std::size_t(y) * Width + x] =
                    0xFF000000u | clamp(r + detail) << 16 | clamp(g + detail) << 8 | clamp(b + detail);
            }
        }
        for (int v = 0; v < CameraVariants; ++v) {
            QByteArray frame(Width * Height * 4, Qt::Uninitialized);
            auto *pixels = reinterpret_cast<quint32 *>(frame.data());
            for (int y = 0; y < Height; ++y) {
                for (int x = 0; x < Width; ++x) {
                    const quint32 p = scene[std::size_t(y) * Width + x];
                    const int grain = int(random() % (2 * CameraGrain + 1)) - CameraGrain;
                    auto channel = [&](int shift) {
                        return quint32(std::min(255, std::max(0, int((p >> shift) & 0xFF) + grain))) << shift;
                    };
                    pixels[(Height - 1 - y) * Width + x] = 0xFF000000u | channel(16) | channel(8) | channel(0);
                }
            }
            m_variants.push_back(frame);
        }
    }

    /// A new frame buffer, as the streaming thread fills one while the sinks hold the last.
    QByteArray frame(quint64 number) const
    {
        const QByteArray &base = m_variants[std::size_t(number % m_variants.size())];
        QByteArray data(base.constData(), base.size());
        auto *pixels = reinterpret_cast<quint32 *>(data.data());
        const int picture = Height - Height / 8;
        const int block = Height / 16;
        const int x0 = Width / 4 + int(number * 8 % quint64(Width / 2 - block));
        const int y0 = picture + (Height / 8 - block) / 2;
        for (int y = y0; y < y0 + block; ++y)
            std::fill(pixels + (Height - 1 - y) * Width + x0, pixels + (Height - 1 - y) * Width + x0 + block,
                      0xFFFFFF00u);
        return data;
    }

    /// The frame with its rows top-down, as raw video for GStreamer.
    QByteArray topDownFrame(quint64 number) const
    {
        const QByteArray bottomUp = frame(number);
        QByteArray data(bottomUp.size(), Qt::Uninitialized);
        const int row = Width * 4;
        for (int y = 0; y < Height; ++y)
            std::memcpy(data.data() + y * row, bottomUp.constData() + (Height - 1 - y) * row, std::size_t(row));
        return data;
    }

    Picture picture() const { return m_picture; }

private:
    static constexpr int CameraGrain = 3; // grain amplitude, in levels either side

    Picture m_picture;
    std::vector<QByteArray> m_variants;
};

/// A free loopback port: what a listening probe was given.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

/// A port `listen` succeeded on (it may lose a race for a free port now and
/// then, so a few are tried); 0 when none.
quint16 listenOnFreePort(const std::function<bool(quint16)> &listen)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 candidate = freePort();
        if (listen(candidate))
            return candidate;
    }
    return 0;
}

/// The child's side of the conversation: prints "PORT <n>", then on each stdin
/// line "go <frames>" (0: until told "stop") hands that many frames of the
/// picture to `deliver` at 25 fps and prints "DONE <encodings>". Returns when
/// stdin closes.
int runServing(Picture picture, quint16 port, const std::function<void(const QByteArray &)> &deliver,
               const std::function<quint64()> &encodings)
{
    std::printf("PORT %u\n", unsigned(port));
    std::fflush(stdout);

    PatternSource source(picture);
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    quint64 number = 0;
    int remaining = 0;
    quint64 encodingsBefore = 0;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        deliver(source.frame(number++));
        if (remaining > 0 && --remaining == 0) {
            feeder.stop();
            // Let the last frame be encoded before reading the counter.
            QTimer::singleShot(500, [&] {
                std::printf("DONE %llu\n", static_cast<unsigned long long>(encodings() - encodingsBefore));
                std::fflush(stdout);
            });
        }
    });

    auto command = [&](const QByteArray &line) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.value(0) == "go") {
            remaining = words.value(1).toInt();
            encodingsBefore = encodings();
            feeder.start(1000 / Fps);
        } else if (words.value(0) == "stop") {
            feeder.stop();
        }
    };
    // Commands arrive on stdin; a reader thread hands each line to this thread.
    QObject context;
    std::thread reader([&] {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), stdin)) {
            const QByteArray line(buffer);
            QMetaObject::invokeMethod(
                &context, [&command, line] { command(line); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            &context, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int code = QCoreApplication::exec();
    reader.join();
    return code;
}

/// Which server a child runs.
enum class Design { ThreadPerConnection, SingleWriter };

const char *designName(Design design)
{
    return design == Design::ThreadPerConnection ? "Lumivane" : "1 writer";
}

/// The child: Lumivane's HttpServer fed through a camera control, or the
/// single-writer prototype fed directly.
int serve(Design design, Picture picture)
{
    // Connection notices would only measure the terminal; warnings still show.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (design == Design::SingleWriter) {
        SingleWriterServer server;
        const quint16 port = listenOnFreePort([&](quint16 candidate) { return server.listen(candidate); });
        if (!port)
            return 1;
        return runServing(
            picture, port, [&](const QByteArray &frame) { server.deliverFrame(frame, QSize(Width, Height)); },
            [&] { return server.encodeCount(); });
    }

    FakeVideoDevice device; // frames come from the benchmark itself
    device.finishInitialization();
    auto cameras = std::make_shared<BenchCameras>(&device);
    HttpServer server;
    server.setCameraControl(cameras);
    const quint16 port = listenOnFreePort([&](quint16 candidate) { return server.start(candidate); });
    if (!port)
        return 1;
    return runServing(
        picture, port, [&](const QByteArray &frame) { device.deliverFrame(frame, QSize(Width, Height)); },
        [&] { return server.context()->frameCache().encodeCount(); });
}

// ---------------------------------------------------------------- client side

/// Resident size in KiB, from /proc/<pid>/status.
qint64 residentKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

/// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

/// A stream reader: counts whole multipart parts (header block with a
/// Content-Length, then that many bytes), after the HTTP header when `http`.
/// Reads everything at once, or `slowBytes` per call of readSome() when set.
class StreamClient : public QObject
{
public:
    StreamClient(quint16 port, bool http, int slowBytes = 0) : m_http(http), m_slow(slowBytes)
    {
        if (m_slow > 0)
            m_socket.setReadBufferSize(m_slow * 10);
        else
            connect(&m_socket, &QIODevice::readyRead, this, [this] { consume(m_socket.readAll()); });
        connect(&m_socket, &QAbstractSocket::connected, this, [this] {
            if (m_http)
                m_socket.write("GET /mjpeg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
        m_headerDone = !http;
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    void readSome() { consume(m_socket.read(m_slow)); }

    /// Connected and, unless reading slowly (its header is read later), past the HTTP header.
    bool ready() const { return (m_headerDone || m_slow > 0) && m_socket.state() == QAbstractSocket::ConnectedState; }
    bool failed() const { return m_failed; }
    int frames() const { return m_frames; }
    qint64 bytes() const { return m_bytes; }

private:
    void consume(const QByteArray &data)
    {
        m_bytes += data.size();
        m_buffer += data;
        int at = 0;
        for (;;) {
            if (m_remaining > 0) {
                const int n = int(std::min<qint64>(m_remaining, m_buffer.size() - at));
                at += n;
                m_remaining -= n;
                if (m_remaining > 0)
                    break;
                ++m_frames;
                continue;
            }
            const int end = m_buffer.indexOf("\r\n\r\n", at);
            if (end < 0)
                break;
            const QByteArray header = m_buffer.mid(at, end - at);
            at = end + 4;
            if (!m_headerDone) {
                m_headerDone = header.startsWith("HTTP/1.1 200");
                m_failed = !m_headerDone;
                continue;
            }
            const int field = header.indexOf("Content-Length:");
            if (field < 0 && !m_http && m_frames == 0)
                continue; // a raw stream joined within a part: look for the next part's header
            if (field < 0) {
                m_failed = true;
                break;
            }
            const int lineEnd = header.indexOf('\r', field);
            m_remaining = header.mid(field + 15, lineEnd < 0 ? -1 : lineEnd - field - 15).trimmed().toLongLong();
            if (m_remaining <= 0) {
                m_failed = true;
                break;
            }
        }
        m_buffer.remove(0, at);
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_http;
    int m_slow;
    bool m_headerDone = false;
    bool m_failed = false;
    qint64 m_remaining = 0;
    int m_frames = 0;
    qint64 m_bytes = 0;
};

/// A child process, killed if still running when this goes away.
struct Child
{
    QProcess process;
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};

/// Reads a line starting with `prefix` from the child's output.
QByteArray readLine(QProcess *process, const QByteArray &prefix, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        while (process->canReadLine()) {
            const QByteArray line = process->readLine().trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        process->waitForReadyRead(0);
    }
    return QByteArray();
}

struct Result
{
    double cpu = 0;       // server CPU seconds
    double seconds = 0;   // streaming time the CPU is spread over
    qint64 delivered = 0; // frames received by all clients together
    int minFrames = 0;
    int maxFrames = 0;
    int expected = 0; // frames each client should have; 0 when not known
    quint64 encodings = 0;
    double partBytes = 0; // average size of a part (JPEG and its header lines)
    bool ok = true;
};

bool allReady(const std::vector<std::unique_ptr<StreamClient>> &clients)
{
    return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->ready(); });
}

/// Connects the clients eight at a time (a listening socket's backlog is short),
/// each batch ready before the next; an empty list when they do not get ready.
std::vector<std::unique_ptr<StreamClient>> connectClients(int count, quint16 port, bool http, int slowBytes = 0)
{
    std::vector<std::unique_ptr<StreamClient>> clients;
    while (int(clients.size()) < count) {
        for (int i = 0; i < 8 && int(clients.size()) < count; ++i)
            clients.push_back(std::make_unique<StreamClient>(port, http, slowBytes));
        if (!waitFor([&] { return allReady(clients); }, 15000)) {
            std::fprintf(stderr, "clients: not all of %d ready\n", int(clients.size()));
            return {};
        }
    }
    return clients;
}

void summarise(const std::vector<std::unique_ptr<StreamClient>> &clients, const std::vector<int> &start, Result *r)
{
    r->minFrames = INT_MAX;
    r->maxFrames = 0;
    r->delivered = 0;
    qint64 bytes = 0, frames = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        bytes += clients[i]->bytes();
        frames += clients[i]->frames();
        const int n = clients[i]->frames() - start[i];
        r->minFrames = std::min(r->minFrames, n);
        r->maxFrames = std::max(r->maxFrames, n);
        r->delivered += n;
        if (clients[i]->failed())
            r->ok = false;
    }
    r->partBytes = frames > 0 ? double(bytes) / double(frames) : 0;
}

Result runServer(Design design, Picture picture, int clientCount, int seconds)
{
    Result result;
    Child server;
    server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--serve"), QString::fromLatin1(pictureName(picture))};
    if (design == Design::SingleWriter)
        arguments << QStringLiteral("--single-writer");
    server.process.start(QCoreApplication::applicationFilePath(), arguments);
    const quint16 port = quint16(readLine(&server.process, "PORT", 10000).toUInt());
    if (!port) {
        result.ok = false;
        return result;
    }
    const qint64 pid = server.process.processId();

    auto clients = connectClients(clientCount, port, true);
    if (clients.empty()) {
        result.ok = false;
        return result;
    }
    const int frames = seconds * Fps;
    const double cpuBefore = cpuSeconds(pid);
    server.process.write("go " + QByteArray::number(frames) + "\n");
    const bool allFrames = waitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [&](const auto &c) { return c->frames() >= frames; });
        },
        seconds * 1000 + 10000);
    const double cpuAfter = cpuSeconds(pid);
    result.encodings = readLine(&server.process, "DONE", 5000).toULongLong();
    result.cpu = cpuAfter - cpuBefore;
    result.seconds = double(frames) / Fps;
    result.expected = frames;
    summarise(clients, std::vector<int>(clients.size(), 0), &result);
    result.ok = result.ok && allFrames;
    return result;
}

/// Runs `program` (serving on `port`, over HTTP when `http`), connects the
/// clients and measures over a window of `seconds` once every client has frames.
Result runWindowed(const QString &program, const QStringList &arguments, quint16 port, bool http, int clientCount,
                   int seconds)
{
    Result result;
    Child pipeline;
    pipeline.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pipeline.process.setStandardOutputFile(QProcess::nullDevice());
    pipeline.process.start(program, arguments);
    if (!pipeline.process.waitForStarted(5000)) {
        result.ok = false;
        return result;
    }
    const qint64 pid = pipeline.process.processId();
    // Wait for the server to listen, then connect the clients.
    std::vector<std::unique_ptr<StreamClient>> clients;
    waitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        10000);
    clients = connectClients(clientCount, port, http);
    if (clients.empty()
        || !waitFor(
            [&] { return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->frames() > 2; }); },
            10000)) {
        std::fprintf(stderr, "%s: the clients get no frames\n", qPrintable(program));
        result.ok = false;
        return result;
    }
    std::vector<int> start;
    for (const auto &c : clients)
        start.push_back(c->frames());
    const double cpuBefore = cpuSeconds(pid);
    QElapsedTimer timer;
    timer.start();
    waitFor([] { return false; }, seconds * 1000);
    const double cpuAfter = cpuSeconds(pid);
    result.seconds = timer.elapsed() / 1000.0;
    result.cpu = cpuAfter - cpuBefore;
    summarise(clients, start, &result);
    return result;
}

/// GStreamer serving the picture: its own test source for the bars; for the
/// camera-like picture the very frames Lumivane gets, read as raw video from
/// files (`frames`, a directory of frame%d.raw) and paced by the sink's clock.
Result runGStreamer(const QString &gst, Picture picture, const QString &frames, int clientCount, int seconds)
{
    const quint16 port = freePort();
    const QString caps =
        QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1").arg(Width).arg(Height).arg(Fps);
    QStringList arguments{QStringLiteral("-q")};
    if (picture == Picture::Bars) {
        arguments << QStringLiteral("videotestsrc") << QStringLiteral("is-live=true") << QStringLiteral("!") << caps;
    } else {
        // The parser stamps the frames at 25 fps and the sink waits for each
        // frame's time; the conversion to 4:2:0 is what the encoder does itself
        // for Lumivane (GStreamer's encoder would keep full-resolution colour).
        arguments << QStringLiteral("multifilesrc") << QStringLiteral("location=%1/frame%d.raw").arg(frames)
                  << QStringLiteral("loop=true") << QStringLiteral("!") << QStringLiteral("rawvideoparse")
                  << QStringLiteral("width=%1").arg(Width) << QStringLiteral("height=%1").arg(Height)
                  << QStringLiteral("format=bgrx") << QStringLiteral("framerate=%1/1").arg(Fps) << QStringLiteral("!")
                  << QStringLiteral("videoconvert") << QStringLiteral("!") << QStringLiteral("video/x-raw,format=I420");
    }
    arguments << QStringLiteral("!") << QStringLiteral("jpegenc") << QStringLiteral("quality=75") << QStringLiteral("!")
              << QStringLiteral("multipartmux") << QStringLiteral("!") << QStringLiteral("tcpserversink")
              << QStringLiteral("host=127.0.0.1") << QStringLiteral("port=%1").arg(port);
    if (picture == Picture::Camera)
        arguments << QStringLiteral("sync=true");
    return runWindowed(gst, arguments, port, false, clientCount, seconds);
}

/// Writes the camera-like frames for GStreamer as frame<n>.raw into `dir`.
bool writeCameraFrames(const QString &dir)
{
    const PatternSource source(Picture::Camera);
    for (int n = 0; n < 2 * PatternSource::CameraVariants; ++n) {
        QFile file(QStringLiteral("%1/frame%2.raw").arg(dir).arg(n));
        if (!file.open(QIODevice::WriteOnly) || file.write(source.topDownFrame(quint64(n))) != Width * Height * 4)
            return false;
    }
    return true;
}

/// The viewer itself on the virtual grabber, web access on in its settings file
/// (under XDG_DATA_HOME, which run-isolated.sh makes private).
Result runProgram(int clientCount, int seconds)
{
    const quint16 port = freePort();
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Lumivane");
    QDir().mkpath(dir);
    QFile settings(dir + QStringLiteral("/lumivane.conf"));
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Result failed;
        failed.ok = false;
        return failed;
    }
    settings.write("[HTTP]\nEnabled=true\nPort=" + QByteArray::number(port) + "\n");
    settings.close();
    return runWindowed(QStringLiteral(LUMIVANE_BINARY), {QStringLiteral("--virtual-grabber")}, port, true, clientCount,
                       seconds);
}

void printRow(const char *name, int clients, const Result &r)
{
    const double perSecond = r.seconds > 0 ? r.cpu / r.seconds : 0;
    const double perFrame = r.delivered > 0 ? r.cpu / double(r.delivered) * 1e6 : 0;
    std::printf("%-10s %3d clients: %6.3f CPU s/s  %8.1f us/delivered frame  %5.1f KiB/part  frames per client %d..%d",
                name, clients, perSecond, perFrame, r.partBytes / 1024.0, r.minFrames, r.maxFrames);
    if (r.expected)
        std::printf(" of %d, %llu encodings", r.expected, static_cast<unsigned long long>(r.encodings));
    std::printf("%s\n", r.ok ? "" : "  [FAILED]");
}

void measureMemory(int seconds)
{
    Child server;
    server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QStringLiteral("bars")});
    const quint16 port = quint16(readLine(&server.process, "PORT", 10000).toUInt());
    if (!port) {
        std::printf("memory: server did not start\n");
        return;
    }
    const qint64 pid = server.process.processId();
    server.process.write("go 0\n");
    waitFor([] { return false; }, 1000);
    const qint64 idle = residentKiB(pid);

    // 64 clients, each taking 1 KiB every 100 ms.
    auto clients = connectClients(64, port, true, 1024);
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        for (auto &c : clients)
            c->readSome();
    });
    reader.start(100);
    std::vector<qint64> samples;
    for (int s = 0; s < seconds; ++s) {
        waitFor([] { return false; }, 1000);
        samples.push_back(residentKiB(pid));
    }
    reader.stop();
    server.process.write("stop\n");
    qint64 bytes = 0;
    int frames = 0;
    for (const auto &c : clients) {
        bytes += c->bytes();
        frames += c->frames();
    }
    const qint64 peak = *std::max_element(samples.begin(), samples.end());
    const std::size_t half = samples.size() * 2 / 3;
    const qint64 lateMin = *std::min_element(samples.begin() + half, samples.end());
    const qint64 lateMax = *std::max_element(samples.begin() + half, samples.end());
    std::printf("memory: resident %lld KiB streaming to nobody; with 64 clients reading 10 KiB/s for %d s: "
                "peak %lld KiB, last third %lld..%lld KiB; clients read %.1f KiB/s each, %d whole frames in all\n",
                static_cast<long long>(idle), seconds, static_cast<long long>(peak), static_cast<long long>(lateMin),
                static_cast<long long>(lateMax), double(bytes) / 1024.0 / 64 / seconds, frames);
    std::printf("memory samples (KiB):");
    for (qint64 s : samples)
        std::printf(" %lld", static_cast<long long>(s));
    std::printf("\n");
}

/// Server CPU microseconds per frame time that each client beyond the first adds:
/// (CPU at 64 clients - CPU at 1 client) / 63, per 1/25 s.
double slope(const Result &one, const Result &many, int manyClients)
{
    if (one.seconds <= 0 || many.seconds <= 0)
        return 0;
    return (many.cpu / many.seconds - one.cpu / one.seconds) / (manyClients - 1) / Fps * 1e6;
}

double perDelivered(const Result &r)
{
    return r.cpu / double(std::max<qint64>(1, r.delivered));
}

/// Fan-out of one picture: Lumivane, the single-writer prototype, GStreamer and
/// (bars only) the viewer at 1, 8 and 64 clients, then the ratios and slopes.
void measureFanout(Picture picture, const QString &gst, bool program, int seconds)
{
    const char *name = pictureName(picture);
    QString frames;
    QTemporaryDir frameDir;
    if (!gst.isEmpty() && picture == Picture::Camera) {
        if (frameDir.isValid() && writeCameraFrames(frameDir.path()))
            frames = frameDir.path();
        else
            std::printf("[%s] could not write the frames for GStreamer\n", name);
    }
    const bool reference = !gst.isEmpty() && (picture == Picture::Bars || !frames.isEmpty());
    const bool viewer = program && picture == Picture::Bars; // the viewer shows its own picture
    Result ours[3], single[3], theirs[3], view[3];
    const int counts[3] = {1, 8, 64};
    for (int i = 0; i < 3; ++i) {
        ours[i] = runServer(Design::ThreadPerConnection, picture, counts[i], seconds);
        std::printf("[%s] ", name);
        printRow(designName(Design::ThreadPerConnection), counts[i], ours[i]);
        single[i] = runServer(Design::SingleWriter, picture, counts[i], seconds);
        std::printf("[%s] ", name);
        printRow(designName(Design::SingleWriter), counts[i], single[i]);
        if (reference) {
            theirs[i] = runGStreamer(gst, picture, frames, counts[i], seconds);
            std::printf("[%s] ", name);
            printRow("GStreamer", counts[i], theirs[i]);
        }
        if (viewer) {
            view[i] = runProgram(counts[i], seconds);
            std::printf("[%s] ", name);
            printRow("viewer", counts[i], view[i]);
        }
        std::fflush(stdout);
    }

    auto ratios = [&](const char *who, const Result *r) {
        const double base = r[0].cpu / r[0].seconds;
        for (int i = 1; i < 3; ++i)
            std::printf("[%s] %s %d clients / 1 client (CPU s/s): %.2f\n", name, who, counts[i],
                        r[i].cpu / r[i].seconds / base);
        std::printf("[%s] %s per-client slope: %.1f us CPU per frame\n", name, who, slope(r[0], r[2], counts[2]));
        if (reference) {
            for (int i = 0; i < 3; ++i)
                std::printf("[%s] %s / GStreamer CPU per delivered frame, %d clients: %.2f\n", name, who, counts[i],
                            perDelivered(r[i]) / perDelivered(theirs[i]));
        }
    };
    ratios(designName(Design::ThreadPerConnection), ours);
    ratios(designName(Design::SingleWriter), single);
    if (reference) {
        std::printf("[%s] GStreamer 64 clients / 1 client (CPU s/s): %.2f\n", name,
                    theirs[2].cpu / theirs[2].seconds / (theirs[0].cpu / theirs[0].seconds));
        std::printf("[%s] GStreamer per-client slope: %.1f us CPU per frame\n", name,
                    slope(theirs[0], theirs[2], counts[2]));
    } else {
        std::printf("[%s] no GStreamer reference\n", name);
    }
    if (viewer)
        ratios("viewer", view);
}

} // namespace

// Usage: bench_httpfanout [seconds] [bars|camera] [--fanout-only]
// Both pictures unless one is named; --fanout-only skips the viewer and the
// memory measurement.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int serveAt = arguments.indexOf(QStringLiteral("--serve"));
    if (serveAt >= 0)
        return serve(arguments.contains(QStringLiteral("--single-writer")) ? Design::SingleWriter
                                                                           : Design::ThreadPerConnection,
                     arguments.value(serveAt + 1) == QLatin1String("camera") ? Picture::Camera : Picture::Bars);

    const int seconds = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 10;
    const bool fanoutOnly = arguments.contains(QStringLiteral("--fanout-only"));
    std::vector<Picture> pictures;
    if (!arguments.contains(QStringLiteral("camera")))
        pictures.push_back(Picture::Bars);
    if (!arguments.contains(QStringLiteral("bars")))
        pictures.push_back(Picture::Camera);
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    std::printf("720x576 at %d fps, %d s per run, CPU of the serving process only\n", Fps, seconds);
    if (gst.isEmpty())
        std::printf("gst-launch-1.0 not found: no reference\n");

    // The viewer itself, when its web server has a camera behind it.
    const bool program = !fanoutOnly && !qEnvironmentVariableIsEmpty("XDG_DATA_HOME");
    if (!program && !fanoutOnly)
        std::printf("XDG_DATA_HOME unset (run through scripts/run-isolated.sh): the viewer is not run\n");
    for (Picture picture : pictures)
        measureFanout(picture, gst, program, seconds);

    if (!fanoutOnly)
        measureMemory(std::max(30, 3 * seconds));
    return 0;
}
