// Cost of the frame hand-over at 720×576 with 1 and with 16 active sinks.
//
// The streaming thread converts each frame once into a buffer, and
// VideoDevice::deliverFrame shares that buffer with every sink. Measured here,
// all in one run:
//  - deliverFrame alone with 1 and 16 sinks (a small fixed cost per sink);
//  - deliverFrame with 16 sinks for 64×48 frames (no cost grows with the frame);
//  - the whole hand-over per frame (a fresh frame buffer filled once, plus
//    deliverFrame) with 1 and 16 sinks: this ratio stays close to 1 because
//    nothing is copied per sink;
//  - one plain copy of a frame, the price a per-sink copy would add;
//  - the road of a frame: a driver's YUYV buffer through the streaming thread,
//    the colour conversion and the hand-over to an active sink, per frame in
//    wall-clock and in CPU time (the driver hands out the same buffer at once,
//    so nothing but the road is measured).

#include "support/fakevideodevice.h"
#include "capture/capturedevicemanager.h"
#include "device/deviceinfo.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <linux/videodev2.h>
#include <sys/resource.h>

namespace {

constexpr QSize FrameSize(720, 576);
constexpr int Frames = 3000;

/// Nanoseconds per deliverFrame with `sinkCount` active sinks. Every tenth frame
/// the sinks' events run, as consumers would take frames.
double measureDelivery(int sinkCount, const QSize &frameSize = FrameSize, bool withCopy = false)
{
    FakeVideoDevice device; // frames come from the benchmark itself
    device.finishInitialization();
    std::vector<std::unique_ptr<VideoSink>> sinks;
    for (int i = 0; i < sinkCount; ++i) {
        sinks.emplace_back(new VideoSink);
        sinks.back()->setActive(true);
        device.addSink(sinks.back().get());
    }
    std::vector<QByteArray> frames;
    for (int i = 0; i < 4; ++i)
        frames.emplace_back(frameSize.width() * frameSize.height() * 4, char(i));

    qint64 total = 0;
    QElapsedTimer timer;
    for (int i = 0; i < Frames; ++i) {
        const QByteArray &sample = frames[std::size_t(i % 4)];
        timer.start();
        if (withCopy) {
            // A fresh buffer filled once, as the streaming thread makes one while a
            // sink still holds the last frame, then the hand-over.
            const QByteArray copy(sample.constData(), sample.size());
            device.deliverFrame(copy, frameSize);
        } else {
            device.deliverFrame(sample, frameSize);
        }
        total += timer.nsecsElapsed();
        if (i % 10 == 9)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
    }
    return double(total) / Frames;
}

double measureCopy()
{
    const QByteArray source(FrameSize.width() * FrameSize.height() * 4, 'c');
    QByteArray target(source.size(), Qt::Uninitialized);
    qint64 total = 0;
    QElapsedTimer timer;
    for (int i = 0; i < 300; ++i) {
        timer.start();
        std::memcpy(target.data(), source.constData(), std::size_t(source.size()));
        total += timer.nsecsElapsed();
    }
    return double(total) / 300;
}


/// A source that hands out the same YUYV frame as soon as it is asked, a
/// given number of times.
class InstantSource final : public CaptureSource
{
public:
    InstantSource()
    {
        m_mode = {V4L2_PIX_FMT_YUYV, FrameSize.width(), FrameSize.height(), {1, 25}};
        m_frame.assign(std::size_t(FrameSize.width()) * FrameSize.height() * 2, 0x80);
    }

    QString name() const override { return QStringLiteral("Bench source"); }
    QString description() const override { return {}; }
    QString nodePath() const override { return {}; }
    bool isPresent() const override { return true; }
    std::error_code describe(CaptureDescription *description) const override
    {
        *description = CaptureDescription();
        description->modes = {m_mode};
        return {};
    }
    std::error_code currentMode(CaptureMode *mode) const override
    {
        *mode = m_mode;
        return {};
    }
    std::error_code setMode(const CaptureMode &) override { return {}; }
    std::error_code currentInput(int *) const override { return CaptureError::NotSupported; }
    std::error_code setInput(int) override { return CaptureError::NotSupported; }
    std::error_code currentStandard(std::uint64_t *) const override { return CaptureError::NotSupported; }
    std::error_code setStandard(std::uint64_t) override { return CaptureError::NotSupported; }
    std::error_code control(CaptureControl, int *) const override { return CaptureError::NotSupported; }
    std::error_code setControl(CaptureControl, int) override { return CaptureError::NotSupported; }
    std::error_code start() override { return {}; }
    void stop() override {}
    std::error_code querySignal(std::uint64_t *) const override { return CaptureError::NotSupported; }
    std::error_code waitFrame(CaptureFrame *frame, std::chrono::milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_interrupted || m_remaining > 0; });
        if (m_interrupted) {
            m_interrupted = false;
            return CaptureError::Interrupted;
        }
        if (--m_remaining == 0)
            m_wake.notify_all();
        frame->data = m_frame.data();
        frame->length = m_frame.size();
        frame->pixelFormat = m_mode.pixelFormat;
        frame->width = m_mode.width;
        frame->height = m_mode.height;
        frame->stride = m_mode.width * 2;
        return {};
    }
    void interrupt() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_interrupted = true;
        m_wake.notify_all();
    }

    /// Hands out `count` frames and returns once the last was asked for: by
    /// then every earlier one has reached the sinks.
    void run(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_remaining = count + 1;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_remaining == 0; });
    }

private:
    CaptureMode m_mode;
    std::vector<std::uint8_t> m_frame;
    std::mutex m_lock; // guards the members below
    std::condition_variable m_wake;
    int m_remaining = 0;
    bool m_interrupted = false;
};

class InstantDriver final : public CaptureDriver
{
public:
    std::vector<CaptureSourcePtr> sources() const override { return {source}; }
    std::shared_ptr<InstantSource> source = std::make_shared<InstantSource>();
};

double cpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec)
        + double(usage.ru_stime.tv_usec);
}

struct RoadFigures
{
    double wall = 0; // µs per frame
    double cpu = 0;  // µs per frame
};

/// The road through the capture layer: the device's streaming thread.
RoadFigures measureRoad(int frames)
{
    InstantDriver driver;
    std::unique_ptr<DeviceManager> manager(new CaptureDeviceManager({&driver}));
    std::unique_ptr<Device> device(
        manager->createDevice(manager->findDevice(QStringLiteral("Bench source"), Device::Video)));
    auto *video = qobject_cast<VideoDevice *>(device.get());
    VideoSink sink;
    sink.setActive(true);
    bool initialized = false;
    QObject::connect(video, &Device::initialized, [&initialized] { initialized = true; });
    video->initialize(nullptr);
    while (!initialized)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    video->addSink(&sink); // plays: the sink is active
    driver.source->run(10); // warm-up

    QElapsedTimer timer;
    const double cpuBefore = cpuMicroseconds();
    timer.start();
    driver.source->run(frames);
    RoadFigures figures;
    figures.wall = double(timer.nsecsElapsed()) / 1000.0 / frames;
    figures.cpu = (cpuMicroseconds() - cpuBefore) / frames;
    video->removeSink(&sink);
    device.reset();
    manager.reset();
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    measureDelivery(4); // warm-up

    const double one = measureDelivery(1);
    const double sixteen = measureDelivery(16);
    const double sixteenSmall = measureDelivery(16, QSize(64, 48));
    const double handOverOne = measureDelivery(1, FrameSize, true);
    const double handOverSixteen = measureDelivery(16, FrameSize, true);
    const double copy = measureCopy();
    const RoadFigures road = measureRoad(Frames);
    std::printf("deliverFrame 720x576, 1 active sink:          %10.0f ns\n", one);
    std::printf("deliverFrame 720x576, 16 active sinks:        %10.0f ns\n", sixteen);
    std::printf("deliverFrame 64x48, 16 active sinks:          %10.0f ns\n", sixteenSmall);
    std::printf("  16 sinks 720x576 / 16 sinks 64x48:          %10.2f\n", sixteen / sixteenSmall);
    std::printf("hand-over (fill + deliverFrame), 1 sink:      %10.0f ns\n", handOverOne);
    std::printf("hand-over (fill + deliverFrame), 16 sinks:    %10.0f ns\n", handOverSixteen);
    std::printf("  hand-over ratio 16 sinks / 1 sink:          %10.2f\n", handOverSixteen / handOverOne);
    std::printf("one copy of a 720x576x4 frame:                %10.0f ns\n", copy);
    std::printf("  deliverFrame with 16 sinks / one copy:      %10.3f\n", sixteen / copy);
    std::printf("road of a YUYV frame to a sink, wall clock:   %10.1f us\n", road.wall);
    std::printf("road of a YUYV frame to a sink, CPU time:     %10.1f us\n", road.cpu);
    return 0;
}
