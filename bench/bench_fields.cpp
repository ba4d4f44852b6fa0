// Fields and shape on the screen: how much the view combs on the moving
// virtual picture with each deinterlacing mode against weave, how close
// motion-adaptive stays to weave on a still picture, the shape of a 720×576
// frame as shown, and the CPU of the field-rate motion-adaptive view against
// GStreamer's yadif at field rate on the same frames.
//
//   bench_fields quality              in-process; run under xvfb-run
//   bench_fields cpu [seconds] [rounds]   each program in an Xvfb of its own
//   bench_fields play FILE            the viewer's side of `cpu` (internal)
#include "support/fakevideodevice.h"
#include "median.h"
#include "procstat.h"
#include "xvfb.h"

#include "capture/frameconversion.h"
#include "capture/virtual/testpatternpainter.h"
#include "capture/virtual/virtualdevice.h"
#include "device/videosink.h"
#include "widgets/videowidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>
#include <vector>

#include <linux/videodev2.h>
#include <time.h>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr qint64 kFramePeriod = 40000000;

qint64 monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// `count` consecutive 720×576 YUYV frames of the virtual grabber's composite
/// input, as its stream hands them out.
std::vector<QByteArray> virtualFrames(int count)
{
    VirtualDeviceConfig config;
    config.timed = false;
    config.initialMode = CaptureMode{V4L2_PIX_FMT_YUYV, kWidth, kHeight, {1, 25}};
    VirtualDevice device(config);
    std::vector<QByteArray> frames;
    if (device.start())
        return frames;
    for (int i = 0; i < count; ++i) {
        device.pushFrames(1);
        CaptureFrame frame;
        if (device.waitFrame(&frame, CaptureSource::NoTimeout))
            break;
        frames.emplace_back(reinterpret_cast<const char *>(frame.data), int(frame.length));
    }
    device.stop();
    return frames;
}

QByteArray toBgra(const QByteArray &yuyv)
{
    CaptureFrame frame;
    frame.data = reinterpret_cast<const std::uint8_t *>(yuyv.constData());
    frame.length = std::size_t(yuyv.size());
    frame.pixelFormat = V4L2_PIX_FMT_YUYV;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.stride = kWidth * 2;
    QByteArray bgra(kWidth * kHeight * 4, Qt::Uninitialized);
    capture::convertToBgraBottomUp(frame, reinterpret_cast<std::uint8_t *>(bgra.data()));
    return bgra;
}

/// The virtual grabber's composite picture of a still scene: its two fields
/// taken at the same moment (BGRA, rows bottom-up).
QByteArray stillFrame()
{
    const std::vector<CaptureControlRange> controls = VirtualDeviceConfig::defaultControls();
    std::vector<int> values;
    for (const CaptureControlRange &range : controls)
        values.push_back(range.defaultValue);
    TestPatternPainter painter;
    painter.paintBase(CaptureInputKind::Composite, kWidth, kHeight, controls, values);
    const std::chrono::milliseconds moment(1000);
    const std::vector<std::uint32_t> &picture = painter.paintFrame(25, moment, moment);
    QByteArray frame(kWidth * kHeight * 4, Qt::Uninitialized);
    for (int line = 0; line < kHeight; ++line)
        std::memcpy(frame.data() + (kHeight - 1 - line) * kWidth * 4, picture.data() + line * kWidth, kWidth * 4);
    return frame;
}

double lumaOf(QRgb pixel)
{
    return 0.299 * qRed(pixel) + 0.587 * qGreen(pixel) + 0.114 * qBlue(pixel);
}

/// Where the virtual picture's bar moves between two frames (BGRA, bottom-up):
/// the band of rows it moves in, and the columns that differ there (the bar
/// wraps round from the right edge to the left). The caption's counter
/// changes too; that is not motion a deinterlacer sees as such.
struct MovingArea
{
    int top = 0;
    int bottom = 0;             // one past the last line
    std::vector<bool> columns;  // of the frame
    int count() const { return int(std::count(columns.begin(), columns.end(), true)); }
};

MovingArea movingArea(const QByteArray &a, const QByteArray &b)
{
    const TestPatternPainter::Band band = TestPatternPainter::movingBarRows(kHeight);
    MovingArea area{band.top, band.bottom, std::vector<bool>(kWidth, false)};
    const auto *p = reinterpret_cast<const quint32 *>(a.constData());
    const auto *q = reinterpret_cast<const quint32 *>(b.constData());
    for (int line = band.top; line < band.bottom; ++line) {
        const int row = kHeight - 1 - line;
        for (int x = 0; x < kWidth; ++x)
            area.columns[std::size_t(x)] = area.columns[std::size_t(x)] || p[row * kWidth + x] != q[row * kWidth + x];
    }
    return area;
}

/// Mean absolute difference between each line and the mean of its two
/// neighbours, over the moving area of a picture shown `scale` times as wide
/// as the frame (lines one to one).
double combing(const QImage &image, const MovingArea &area, double scale)
{
    double sum = 0;
    qint64 count = 0;
    for (int y = qMax(1, area.top); y < qMin(image.height() - 1, area.bottom); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!area.columns[std::size_t(qMin(kWidth - 1, int(x / scale)))])
                continue;
            const double line = lumaOf(image.pixel(x, y));
            const double around = (lumaOf(image.pixel(x, y - 1)) + lumaOf(image.pixel(x, y + 1))) / 2;
            sum += qAbs(line - around);
            ++count;
        }
    }
    return count ? sum / count : 0;
}

/// Peak signal-to-noise ratio of `a` against `b` over their three colours, in dB.
double psnr(const QImage &a, const QImage &b)
{
    double squares = 0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                squares += double(d) * d;
            count += 3;
        }
    }
    const double mse = squares / count;
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

/// One view fed by hand: shows two frames in a row and grabs the screen once
/// the second frame's last picture is drawn.
class Stage
{
public:
    explicit Stage(const QSize &size)
    {
        m_device.finishInitialization();
        m_view.setVideoSink(&m_sink);
        m_device.addSink(&m_sink);
        m_sink.setActive(true);
        m_view.resize(size);
        m_view.show();
    }

    QImage show(const QByteArray &previous, const QByteArray &current, picture::FieldOrder order,
                const picture::PictureOptions &options)
    {
        m_view.setPictureOptions(options);
        deliver(previous, order);
        deliver(current, order);
        const bool fields = order != picture::FieldOrder::Progressive
            && (options.deinterlace == picture::DeinterlaceMode::Bob
                || options.deinterlace == picture::DeinterlaceMode::Adaptive);
        const int last = fields ? 1 : -1;
        QElapsedTimer clock;
        clock.start();
        while (m_view.presentedField() != last && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        return m_view.screen()->grabWindow(m_view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    VideoWidget &view() { return m_view; }

private:
    void deliver(const QByteArray &frame, picture::FieldOrder order)
    {
        VideoFrameInfo info;
        info.size = QSize(kWidth, kHeight);
        info.fieldOrder = order;
        info.timestamp = monotonicNow();
        info.framePeriod = kFramePeriod;
        info.sequence = ++m_sequence;
        const quint64 uploads = m_view.frameUploads();
        m_device.deliverFrame(frame, info);
        QElapsedTimer clock;
        clock.start();
        while (m_view.frameUploads() == uploads && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    FakeVideoDevice m_device;
    VideoSink m_sink;
    VideoWidget m_view;
    quint64 m_sequence = 0;
};

int runQuality()
{
    const std::vector<QByteArray> yuyv = virtualFrames(3);
    if (yuyv.size() < 3) {
        std::fprintf(stderr, "the virtual grabber gave no frames\n");
        return 1;
    }
    const QByteArray previous = toBgra(yuyv[1]), current = toBgra(yuyv[2]);
    const MovingArea moving = movingArea(previous, current);
    std::printf("moving area of the virtual picture: %d columns of lines %d to %d\n", moving.count(), moving.top,
                moving.bottom - 1);

    // The view in 4:3 at the frame's height: lines one to one, columns
    // stretched by 16:15.
    Stage stage(QSize(768, 576));
    const double scale = 768.0 / 720;
    picture::PictureOptions options;
    const auto shot = [&](picture::DeinterlaceMode mode, const QByteArray &before, const QByteArray &frame) {
        options.deinterlace = mode;
        return stage.show(before, frame, picture::FieldOrder::TopFirst, options);
    };
    using picture::DeinterlaceMode;
    const QImage weave = shot(DeinterlaceMode::Weave, previous, current);
    const double reference = combing(weave, moving, scale);
    std::printf("combing over the moving area (mean |line - mean of its neighbours|, luma levels):\n");
    std::printf("  weave (reference)  %6.2f\n", reference);
    const struct
    {
        const char *name;
        DeinterlaceMode mode;
    } modes[] = {{"blend", DeinterlaceMode::Blend}, {"bob", DeinterlaceMode::Bob},
                 {"motion adaptive", DeinterlaceMode::Adaptive}};
    double adaptiveRatio = 0;
    for (const auto &m : modes) {
        const double score = combing(shot(m.mode, previous, current), moving, scale);
        const double ratio = reference > 0 ? score / reference : 0;
        if (m.mode == DeinterlaceMode::Adaptive)
            adaptiveRatio = ratio;
        std::printf("  %-18s %6.2f  (%.3f of weave)\n", m.name, score, ratio);
    }

    // A still scene: the same picture twice, its two fields taken together.
    const QByteArray still = stillFrame();
    const QImage stillWeave = shot(DeinterlaceMode::Weave, still, still);
    const QImage stillAdaptive = shot(DeinterlaceMode::Adaptive, still, still);
    const double stillPsnr = psnr(stillAdaptive, stillWeave);
    const double stillBob = psnr(shot(DeinterlaceMode::Bob, still, still), stillWeave);
    std::printf("still picture against weave, PSNR: motion adaptive %.2f dB%s, bob %.2f dB (for comparison)\n",
                stillPsnr, std::isinf(stillPsnr) ? " (the same pixels)" : "", stillBob);

    // The shape: a 720×576 frame in a wide window, measured on the screen.
    stage.view().resize(1000, 576);
    options.deinterlace = DeinterlaceMode::Weave;
    const QByteArray grey(kWidth * kHeight * 4, char(180));
    const QImage shape = stage.show(grey, grey, picture::FieldOrder::Progressive, options);
    int left = -1, right = -1;
    for (int x = 0; x < shape.width(); ++x) {
        if (qGreen(shape.pixel(x, shape.height() / 2)) > 90) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    const double aspect = left >= 0 ? double(right - left + 1) / shape.height() : 0;
    std::printf("720x576 shown as %dx%d: %.4f, 4:3 is %.4f (%.2f %% off)\n", right - left + 1, shape.height(), aspect,
                4.0 / 3, (aspect / (4.0 / 3) - 1) * 100);

    const bool met = adaptiveRatio <= 0.25 && stillPsnr >= 45 && qAbs(aspect / (4.0 / 3) - 1) <= 0.01;
    std::printf("goals (combing <= 0.25 of weave, still PSNR >= 45 dB, shape within 1 %%): %s\n",
                met ? "met" : "NOT met");
    return 0;
}

/// Shows the frames of `file` (720×576 YUYV, one after the other) in a loop at
/// 25 fps as the streaming thread would hand them over: converted, stamped,
/// top field first; motion-adaptive at field rate.
int runPlay(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray all = input.readAll();
    const int frameBytes = kWidth * kHeight * 2;
    std::vector<QByteArray> frames;
    for (int at = 0; at + frameBytes <= all.size(); at += frameBytes)
        frames.push_back(all.mid(at, frameBytes));
    if (frames.empty())
        return 1;

    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    VideoWidget view;
    view.resize(800, 600);
    view.setVideoSink(&sink);
    device.addSink(&sink);
    sink.setActive(true);
    view.show();

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        auto next = std::chrono::steady_clock::now();
        for (quint64 number = 0; !stop; ++number) {
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
            VideoFrameInfo info;
            info.size = QSize(kWidth, kHeight);
            info.fieldOrder = picture::FieldOrder::TopFirst;
            info.timestamp = monotonicNow();
            info.framePeriod = kFramePeriod;
            info.sequence = number;
            device.deliverFrame(toBgra(frames[number % frames.size()]), info);
        }
    });
    // How many pictures a second the view draws, for the log.
    QTimer report;
    quint64 lastCount = 0;
    QObject::connect(&report, &QTimer::timeout, &view, [&] {
        const quint64 count = view.picturesPresented();
        std::fprintf(stderr, "play: %.1f pictures a second\n", (count - lastCount) / 5.0);
        lastCount = count;
    });
    report.start(5000);
    const int result = QApplication::exec();
    stop = true;
    producer.join();
    device.removeSink(&sink);
    return result;
}

/// CPU seconds per second of `program` on a private X server, after it settled.
double measureCpu(const QString &program, const QStringList &arguments, int seconds)
{
    Xvfb x;
    if (x.display().isEmpty())
        return -1;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(program, arguments);
    child.waitForStarted();
    QThread::sleep(4); // settled: the stream running
    const double start = cpuSeconds(child.processId());
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(unsigned(seconds));
    const double used = cpuSeconds(child.processId()) - start;
    const double elapsed = clock.nsecsElapsed() / 1e9;
    child.terminate();
    if (!child.waitForFinished(10000))
        child.kill();
    return start < 0 ? -1 : used / elapsed;
}

int runCpu(const QString &self, int seconds, int rounds)
{
    // The same frames for both: 50 of the moving virtual picture.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("frames.yuv"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (const QByteArray &frame : virtualFrames(50))
            out.write(frame);
    }
    const QStringList pipeline = {
        QStringLiteral("-q"),
        QStringLiteral("multifilesrc"),
        QStringLiteral("location=") + file,
        QStringLiteral("loop=true"),
        QStringLiteral("!"),
        QStringLiteral("rawvideoparse"),
        QStringLiteral("format=yuy2"),
        QStringLiteral("width=720"),
        QStringLiteral("height=576"),
        QStringLiteral("framerate=25/1"),
        QStringLiteral("interlaced=true"),
        QStringLiteral("top-field-first=true"),
        QStringLiteral("!"),
        QStringLiteral("deinterlace"),
        QStringLiteral("method=yadif"),
        QStringLiteral("fields=all"),
        QStringLiteral("!"),
        QStringLiteral("videoconvert"),
        QStringLiteral("!"),
        QStringLiteral("glimagesink"),
        QStringLiteral("render-rectangle=<0,0,800,600>"),
    };
    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
        const double a = measureCpu(self, {QStringLiteral("play"), file}, seconds);
        const double b = measureCpu(QStringLiteral("gst-launch-1.0"), pipeline, seconds);
        std::printf("round %d: viewer %.3f  gstreamer %.3f CPU s/s\n", round + 1, a, b);
        std::fflush(stdout);
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    std::printf("median CPU s/s, motion adaptive at field rate: viewer %.3f, gstreamer yadif fields=all %.3f, "
                "ratio %.2f (goal <= 1.0: %s)\n",
                median(ours), median(theirs), median(ratios), median(ratios) <= 1.0 ? "met" : "NOT met");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (mode == QLatin1String("quality")) {
        QApplication app(argc, argv);
        return runQuality();
    }
    if (mode == QLatin1String("play") && argc > 2) {
        QApplication app(argc, argv);
        return runPlay(QString::fromLocal8Bit(argv[2]));
    }
    if (mode == QLatin1String("cpu")) {
        QCoreApplication app(argc, argv);
        const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
        const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
        return runCpu(QCoreApplication::applicationFilePath(), seconds, rounds);
    }
    std::fprintf(stderr, "usage: %s quality | cpu [seconds] [rounds]\n", argv[0]);
    return 2;
}
