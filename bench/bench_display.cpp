// The display path: CPU of the whole viewer showing the virtual grabber against
// a GStreamer pipeline doing the same job, the latency from deliverFrame to
// the buffer swap that shows the frame, and what the on-screen display adds to
// the GUI thread's work per frame.
//
//   bench_display cpu [seconds] [rounds]   each program in an Xvfb of its own
//   bench_display latency [seconds]        in-process; run under xvfb-run
//   bench_display osd [seconds] [rounds]   in-process; run under xvfb-run
#include "support/fakevideodevice.h"
#include "median.h"
#include "procstat.h"
#include "xvfb.h"

#include "device/videosink.h"
#include "osd/layers/osdimagesettingslayer.h"
#include "osd/layers/osdmainmenulayer.h"
#include "osd/osdcontroller.h"
#include "widgets/videowidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

// A value of 1.0 means one core fully busy, so a program with several threads can exceed it. Both
// stay 0 when no X server could be started.
struct CpuFigure
{
    double program = 0; // CPU seconds per second
    double xserver = 0;
};

/// Starts `program` on a private X server, lets it settle, and measures.
CpuFigure measureCpu(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra,
                     int seconds)
{
    // Declared before the child process, so it is destroyed after it and the program never
    // outlives its display.
    Xvfb x;
    CpuFigure figure;
    if (x.display().isEmpty())
        return figure;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    // Mesa then renders on the CPU inside the program itself, so drawing counts towards the figure
    // of either program.
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    // An inherited platform choice such as offscreen would keep a Qt program away from the private
    // X server. The caller's variables are inserted after this and win over inherited ones.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(program, arguments);
    child.waitForStarted();
    QThread::sleep(6); // past the splash, the stream running
    // The counters are cumulative since each process started; subtracting these readings leaves
    // start-up and settling out of the figure.
    const double p0 = cpuSeconds(child.processId()), x0 = cpuSeconds(x.pid());
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(unsigned(seconds));
    // The sleep can overrun, so the divisor is the measured time: 3.0 CPU seconds over 10.0 s give
    // 0.30.
    const double elapsed = clock.nsecsElapsed() / 1e9;
    figure.program = (cpuSeconds(child.processId()) - p0) / elapsed;
    figure.xserver = (cpuSeconds(x.pid()) - x0) / elapsed;
    // Ended only after both figures are read, because they come from the running process.
    child.terminate();
    if (!child.waitForFinished(10000))
        child.kill();
    return figure;
}

int runCpu(int seconds, int rounds)
{
    // The viewer in an 800×600 window on the virtual grabber, with a private
    // data folder that places the window.
    QTemporaryDir home;
    const QString data = home.path() + QStringLiteral("/data");
    QDir().mkpath(data + QStringLiteral("/Lumivane"));
    QDir().mkpath(home.path() + QStringLiteral("/dev"));
    {
        QSettings settings(data + QStringLiteral("/Lumivane/lumivane.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ShowTrayIcon"), false);
        settings.setValue(QStringLiteral("Geometry/Desktop"), QRect(0, 0, 1024, 768));
        settings.setValue(QStringLiteral("Geometry/MainWindow"), QRect(0, 0, 800, 600));
        // The same job as the pipeline: frames shown as they are, one picture
        // each (bench_fields compares the field-rate view with yadif).
        settings.setValue(QStringLiteral("Camera/1/Deinterlacing"), 0);
    }
    QProcessEnvironment viewerEnv;
    viewerEnv.insert(QStringLiteral("HOME"), home.path());
    viewerEnv.insert(QStringLiteral("XDG_DATA_HOME"), data);
    viewerEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    viewerEnv.insert(QStringLiteral("LUMIVANE_UDEV"), QStringLiteral("0"));
    viewerEnv.insert(QStringLiteral("LUMIVANE_DEV_DIR"), home.path() + QStringLiteral("/dev"));
    const QStringList pipeline = {QStringLiteral("-q"),
                                  QStringLiteral("videotestsrc"),
                                  QStringLiteral("pattern=smpte"),
                                  QStringLiteral("is-live=true"),
                                  QStringLiteral("!"),
                                  QStringLiteral("video/x-raw,format=YUY2,width=720,height=576,framerate=25/1"),
                                  QStringLiteral("!"),
                                  QStringLiteral("videoconvert"),
                                  QStringLiteral("!"),
                                  QStringLiteral("glimagesink")};

    std::vector<double> viewer, viewerX, gst, gstX, ratio, ratioX;
    for (int round = 0; round < rounds; ++round) {
        const CpuFigure a =
            measureCpu(QStringLiteral(LUMIVANE_BINARY), {QStringLiteral("--virtual-grabber")}, viewerEnv, seconds);
        const CpuFigure b = measureCpu(QStringLiteral("gst-launch-1.0"), pipeline, QProcessEnvironment(), seconds);
        std::printf("round %d: viewer %.3f (+X %.3f)  gstreamer %.3f (+X %.3f)\n", round + 1, a.program, a.xserver,
                    b.program, b.xserver);
        std::fflush(stdout);
        viewer.push_back(a.program);
        viewerX.push_back(a.program + a.xserver);
        gst.push_back(b.program);
        gstX.push_back(b.program + b.xserver);
        ratio.push_back(b.program > 0 ? a.program / b.program : 0);
        ratioX.push_back(b.program + b.xserver > 0 ? (a.program + a.xserver) / (b.program + b.xserver) : 0);
    }
    std::printf("median CPU s/s: viewer %.3f, gstreamer %.3f, ratio %.2f\n", median(viewer), median(gst),
                median(ratio));
    std::printf("median CPU s/s with the X server: viewer %.3f, gstreamer %.3f, ratio %.2f\n", median(viewerX),
                median(gstX), median(ratioX));
    return 0;
}

/// 720×576 colour bars, BGRA rows bottom-up, as the grabber hands them over.
QByteArray barsFrame()
{
    QByteArray frame(720 * 576 * 4, '\0');
    static const quint32 bars[8] = {0xffbfbfbf, 0xffbfbf00, 0xff00bfbf, 0xff00bf00,
                                    0xffbf00bf, 0xffbf0000, 0xff0000bf, 0xff000000};
    auto *pixels = reinterpret_cast<quint32 *>(frame.data());
    // Each bar is 90 pixels wide: x = 89 gives index 0 and x = 90 gives index 1. All rows are
    // equal, so the bottom-up order does not change the picture.
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            pixels[y * 720 + x] = bars[x * 8 / 720];
    return frame;
}

/// Hands numbered 720×576 colour-bar frames to a device at 25 fps from a
/// thread of its own, one fresh buffer per frame as the grabber's copy; the
/// number sits in the first bytes. `beforeDelivery` sees each number first.
class FrameProducer
{
public:
    // The thread starts during construction, so the device must be ready by then. The device and
    // everything `beforeDelivery` captures must stay alive until stop() returns; the callback runs
    // on the producer thread.
    explicit FrameProducer(FakeVideoDevice *device, std::function<void(quint64)> beforeDelivery = {})
        : m_pattern(barsFrame())
        , m_thread([this, device, beforeDelivery] {
            auto next = std::chrono::steady_clock::now();
            for (quint64 number = 1; !m_stop; ++number) {
                // Deadlines advance by a fixed 40 ms from the start, so delays do not add up: if a
                // delivery takes 5 ms, the next wait is about 35 ms.
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
                QByteArray frame = m_pattern;
                // The copy so far shares its data with m_pattern; detaching gives it 1,658,880
                // bytes of its own. The number then overwrites only this frame's first eight
                // bytes, which are two pixels.
                frame.detach();
                std::memcpy(frame.data(), &number, sizeof number);
                if (beforeDelivery)
                    beforeDelivery(number);
                device->deliverFrame(frame, QSize(720, 576));
            }
        })
    {}
    ~FrameProducer() { stop(); }

    // May be called repeatedly, as the destructor does after an explicit call. The flag is checked
    // only between frames, so a frame already being waited for is still delivered, and the join
    // can take a 40 ms period plus one delivery.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    const QByteArray m_pattern;
    std::atomic<bool> m_stop{false};
    // Must remain the last member: members are initialised in declaration order, and the thread
    // reads m_pattern and m_stop at once.
    std::thread m_thread;
};

int runLatency(int seconds)
{
    FakeVideoDevice device; // frames come from the benchmark itself
    device.finishInitialization();
    VideoSink sink;
    VideoWidget widget;
    widget.resize(800, 600);

    // Which frame the widget is about to upload: read before its own slot runs
    // (connected first), which draws and swaps at once.
    quint64 showing = 0;
    // Having the widget as context makes this run on the GUI thread, so `showing` needs no lock.
    QObject::connect(&sink, &VideoSink::frameDataAvailable, &widget, [&] {
        const QByteArray frame = sink.frameData();
        std::memcpy(&showing, frame.constData(), sizeof showing);
    });
    // Has to follow the connection above, as Qt calls the slots of a signal in the order they were
    // connected.
    widget.setVideoSink(&sink);
    device.addSink(&sink);
    sink.setActive(true);
    widget.show();

    std::mutex lock; // guards delivered
    std::map<quint64, std::chrono::steady_clock::time_point> delivered;
    std::vector<double> latencies;
    quint64 presented = 0, framesAtStart = 0;
    bool measuring = false;
    QObject::connect(&widget, &VideoWidget::framePresented, &widget, [&] {
        // Taken before the lock, so waiting for the producer does not count as latency.
        const auto now = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point at;
        {
            std::lock_guard<std::mutex> guard(lock);
            const auto it = delivered.find(showing);
            // Nothing is recorded for a repaint of a frame already counted, whose entry is gone,
            // or for a swap before the first frame, when `showing` is 0 and numbers start at 1.
            if (it == delivered.end())
                return;
            at = it->second;
            // Frames that were never shown go too: with 7, 8 and 9 pending and 9 on screen, all
            // three are erased and one latency is recorded.
            delivered.erase(delivered.begin(), std::next(it));
        }
        if (measuring) {
            latencies.push_back(std::chrono::duration<double, std::milli>(now - at).count());
            ++presented;
        }
    });

    // The time is stored before deliverFrame is called, so the entry exists by the time the GUI
    // thread can show the frame. The latency includes the hand-over but not the making of the
    // frame buffer.
    FrameProducer producer(&device, [&](quint64 number) {
        std::lock_guard<std::mutex> guard(lock);
        delivered[number] = std::chrono::steady_clock::now();
    });

    QTimer::singleShot(2000, &widget, [&] { // warm-up over
        measuring = true;
        // Uploads are reported from here on, whereas the texture allocations printed at the end
        // cover the warm-up as well.
        framesAtStart = widget.frameUploads();
    });
    QTimer::singleShot(2000 + seconds * 1000, &widget, [&] { QApplication::quit(); });
    QApplication::exec();
    producer.stop();
    device.removeSink(&sink);

    const quint64 uploads = widget.frameUploads() - framesAtStart;
    // Sorted here so that back() is the worst latency.
    std::sort(latencies.begin(), latencies.end());
    std::printf("frames presented: %llu in %d s; texture allocations: %llu; uploads: %llu\n",
                static_cast<unsigned long long>(presented), seconds,
                static_cast<unsigned long long>(widget.textureAllocations()), static_cast<unsigned long long>(uploads));
    if (!latencies.empty()) {
        std::printf("latency deliverFrame -> swap: median %.2f ms, worst %.2f ms (one frame period: 40 ms)\n",
                    median(latencies), latencies.back());
    }
    // A run in which no frame was timed counts as failed.
    return latencies.empty() ? 1 : 0;
}

// Counts the calling thread only, so it has to be called on the GUI thread to give that thread's
// figure; the producer's copying is left out.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// User plus system time of all threads, so the producer's frame copies are included.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Alternates phases of the video alone and the video under the menu bar and
/// the picture sliders, in one 800×600 widget fed at 25 fps, and compares the
/// GUI thread's CPU per presented frame.
int runOsd(int seconds, int rounds)
{
    FakeVideoDevice device; // frames come from the benchmark itself
    device.finishInitialization();
    VideoSink sink;
    VideoWidget widget;
    widget.resize(800, 600);
    widget.setVideoSink(&sink);
    device.addSink(&sink);
    sink.setActive(true);
    widget.show();

    OsdController *osd = widget.osdController();
    if (!osd) {
        std::fprintf(stderr, "no OpenGL: no on-screen display\n");
        return 1;
    }
    OsdMainMenuLayer menu;
    OsdImageSettingsLayer sliders;
    osd->addLayer(&menu, 1, 1);
    osd->addLayer(&sliders, 2, 2);
    sliders.setValues(0.5, 0.5, 0.5, 0.5, 0.5);
    osd->setEnabled(true);

    quint64 presented = 0;
    QObject::connect(&widget, &VideoWidget::framePresented, &widget, [&] { ++presented; });

    FrameProducer producer(&device);

    // One finished phase; times and frame count are differences over the phase, not running
    // totals.
    struct Phase
    {
        bool layers;
        double thread, process;
        quint64 frames;
    };
    std::vector<Phase> phases;
    double thread0 = 0, process0 = 0;
    quint64 frames0 = 0;
    int phase = -1; // -1: warming up
    // Even phases show the video alone and odd ones the layers: 3 rounds give phases 0 to 5, with
    // layers in 1, 3 and 5.
    const int total = 2 * rounds;
    QTimer ticker;
    ticker.setInterval(seconds * 1000);
    // Visibility is switched before the starting values are read, so the calls that show or hide
    // the layers are not charged to the phase.
    const auto begin = [&] {
        const bool layers = phase % 2 == 1;
        menu.setVisible(layers);
        sliders.setVisible(layers);
        thread0 = threadCpuSeconds();
        process0 = processCpuSeconds();
        frames0 = presented;
    };
    QObject::connect(&ticker, &QTimer::timeout, &widget, [&] {
        if (phase >= 0) {
            // The figures are taken before begin() switches the layers for the next phase. The
            // flag must use the same parity as begin().
            phases.push_back(
                {phase % 2 == 1, threadCpuSeconds() - thread0, processCpuSeconds() - process0, presented - frames0});
        }
        // With 3 rounds the sixth timeout stores phase 5 and then quits without starting another.
        if (++phase == total) {
            QApplication::quit();
            return;
        }
        begin();
    });
    menu.setVisible(true); // the warm-up prepares every picture once
    sliders.setVisible(true);
    // The ticker starts together with phase 0, so each timeout closes a phase of the full length.
    QTimer::singleShot(2000, &widget, [&] {
        phase = 0;
        begin();
        ticker.start();
    });
    QApplication::exec();
    producer.stop();
    device.removeSink(&sink);

    std::vector<double> plain, layered, plainProcess, layeredProcess;
    for (const Phase &p : phases) {
        // For example, 0.05 CPU seconds over 250 frames are 200 µs per frame; a phase without
        // frames counts as 0.
        const double perFrame = p.frames ? p.thread / p.frames * 1e6 : 0;
        const double processPerFrame = p.frames ? p.process / p.frames * 1e6 : 0;
        std::printf("%s: %llu frames, GUI thread %.0f µs/frame, process %.0f µs/frame\n",
                    p.layers ? "bar + sliders" : "video alone  ", static_cast<unsigned long long>(p.frames), perFrame,
                    processPerFrame);
        (p.layers ? layered : plain).push_back(perFrame);
        (p.layers ? layeredProcess : plainProcess).push_back(processPerFrame);
    }
    // Here the ratio is taken between the two medians, since the phases are not paired as the
    // rounds in runCpu are.
    const double ratio = median(plain) > 0 ? median(layered) / median(plain) : 0;
    std::printf("median GUI thread CPU per frame: video alone %.0f µs, bar + sliders %.0f µs, ratio %.2f\n",
                median(plain), median(layered), ratio);
    std::printf("median process CPU per frame: video alone %.0f µs, bar + sliders %.0f µs, ratio %.2f\n",
                median(plainProcess), median(layeredProcess),
                median(plainProcess) > 0 ? median(layeredProcess) / median(plainProcess) : 0);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    // Text that is not a number is read by atoi as 0 and raised to 1, so a measuring window is
    // never empty.
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    if (mode == QLatin1String("cpu")) {
        // This mode opens no window itself and needs no display of its own, unlike the
        // QApplication in the other two modes.
        QCoreApplication app(argc, argv);
        return runCpu(seconds, argc > 3 ? std::max(1, atoi(argv[3])) : 3);
    }
    if (mode == QLatin1String("latency")) {
        QApplication app(argc, argv);
        return runLatency(seconds);
    }
    if (mode == QLatin1String("osd")) {
        QApplication app(argc, argv);
        return runOsd(seconds, argc > 3 ? std::max(1, atoi(argv[3])) : 3);
    }
    std::fprintf(stderr, "usage: bench_display cpu [seconds] [rounds] | latency [seconds] | osd [seconds] [rounds]\n");
    return 2;
}
