// Cost of the frame hand-over at 720×576 with 1 and with 16 active sinks.
//
// The grabber copies each frame once and VideoDevice::deliverFrame shares that
// copy with every sink. Measured here, all in one run:
//  - deliverFrame alone with 1 and 16 sinks (a small fixed cost per sink);
//  - deliverFrame with 16 sinks for 64×48 frames (no cost grows with the frame);
//  - the whole hand-over per frame (the one copy plus deliverFrame) with 1 and
//    16 sinks: this ratio stays close to 1 because nothing is copied per sink;
//  - one plain copy of a frame, the price a per-sink copy would add.

#include "support/fakevideodevice.h"
#include "device/deviceinfo.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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
            // As the grabber callback does it: one copy out of the sample, then hand-over.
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
    std::printf("deliverFrame 720x576, 1 active sink:          %10.0f ns\n", one);
    std::printf("deliverFrame 720x576, 16 active sinks:        %10.0f ns\n", sixteen);
    std::printf("deliverFrame 64x48, 16 active sinks:          %10.0f ns\n", sixteenSmall);
    std::printf("  16 sinks 720x576 / 16 sinks 64x48:          %10.2f\n", sixteen / sixteenSmall);
    std::printf("hand-over (copy + deliverFrame), 1 sink:      %10.0f ns\n", handOverOne);
    std::printf("hand-over (copy + deliverFrame), 16 sinks:    %10.0f ns\n", handOverSixteen);
    std::printf("  hand-over ratio 16 sinks / 1 sink:          %10.2f\n", handOverSixteen / handOverOne);
    std::printf("one copy of a 720x576x4 frame:                %10.0f ns\n", copy);
    std::printf("  deliverFrame with 16 sinks / one copy:      %10.3f\n", sixteen / copy);
    return 0;
}
