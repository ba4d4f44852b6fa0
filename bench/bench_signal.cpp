// How fast the stream finds a source's colour system, and how fast it tells a
// lost signal and a returning one, on the virtual grabber and on the scripted
// V4L2 sticks, for each decoder class: tvp5150 (names the system), saa711x
// (the line count only), usbtv (nothing). Real time: the sources deliver at
// the signal's frame rate and the stream runs on the steady clock, as it does
// for a real stick. Every row starts from the stick as it is plugged in (its
// own standard) with the source already connected.
//
//   build/bench/bench_signal [rounds] [only]    (only: e.g. "stick saa711x PAL-M")
//
// Prints per row the time to the right standard (to its status), the time to
// the first frame in the same run as the reference, and the times from
// signal loss to "No signal" and back to the live picture.

#include "../tests/capture/v4l2/fakev4l2io.h"
#include "support/fakevideodevice.h"

#include "capture/capturestream.h"
#include "capture/colourstandards.h"
#include "capture/v4l2/v4l2driver.h"
#include "capture/virtual/virtualdevice.h"
#include "device/videosink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <linux/videodev2.h>

namespace {

using capture::ColourSystem;

/// One source to measure: how to make it for a signal, and switch it.
struct Rig
{
    CaptureSourcePtr source;
    std::function<void(bool)> setSignal;
    std::shared_ptr<FakeV4l2Io> io; // the scripted sticks' system, kept alive
    std::unique_ptr<V4l2Driver> driver;
};

enum class Decoder { Exact, LinesOnly, None };
const char *decoderName(Decoder decoder)
{
    switch (decoder) {
    case Decoder::Exact: return "tvp5150";
    case Decoder::LinesOnly: return "saa711x";
    case Decoder::None: break;
    }
    return "usbtv";
}

struct Row
{
    const char *name;
    ColourSystem system; // of the source; its line count for a black-and-white one
    bool colour;
};

const Row Rows[] = {
    {"PAL", ColourSystem::Pal, true},          {"PAL-N", ColourSystem::PalN, true},
    {"SECAM", ColourSystem::Secam, true},      {"NTSC-M", ColourSystem::NtscM, true},
    {"PAL-M", ColourSystem::PalM, true},       {"NTSC-443", ColourSystem::Ntsc443, true},
    {"b/w 625", ColourSystem::Pal, false},     {"b/w 525", ColourSystem::NtscM, false},
};

Rig virtualRig(Decoder decoder, const Row &row)
{
    VirtualDeviceConfig config;
    config.decoder = decoder == Decoder::Exact       ? VirtualDecoder::Exact
                     : decoder == Decoder::LinesOnly ? VirtualDecoder::LinesOnly
                                                     : VirtualDecoder::None;
    auto device = std::make_shared<VirtualDevice>(config);
    if (row.colour)
        device->setSource(0, row.system);
    else
        device->setMonochromeSource(0, capture::linesOf(row.system));
    Rig rig;
    rig.source = device;
    rig.setSignal = [device](bool on) { device->setSignal(0, on); };
    return rig;
}

Rig stickRig(Decoder decoder, const Row &row)
{
    FakeNode node = decoder == Decoder::Exact       ? FakeNode::em28xxTvp5150()
                    : decoder == Decoder::LinesOnly ? FakeNode::em28xxSaa7113()
                                                    : FakeNode::usbtv();
    node.signal = capture::standardsOf(row.system);
    node.monochromeSources = !row.colour;
    node.sourceNoise = true;
    Rig rig;
    rig.io = std::make_shared<FakeV4l2Io>();
    rig.io->addNode(node);
    rig.driver = std::make_unique<V4l2Driver>(rig.io);
    const auto sources = rig.driver->sources();
    if (sources.size() != 1)
        return rig;
    rig.source = sources.front();
    // A colourful picture: what the decoder shows of it depends on the standard.
    rig.io->setAutoFrames(node.path, true, {{120, 60, 120, 200}, {120, 60, 120, 200}}, FakePace::Signal);
    const QString path = node.path;
    const std::shared_ptr<FakeV4l2Io> io = rig.io;
    const v4l2_std_id signal = node.signal;
    rig.setSignal = [io, path, signal](bool on) { io->setSignal(path, on ? signal : 0); };
    return rig;
}

/// Milliseconds until `done` holds, polled every millisecond; -1 after 10 s.
qint64 timeUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return -1;
        QThread::usleep(500);
    }
    return timer.elapsed();
}

struct Figures
{
    qint64 firstFrame = -1, standard = -1, lost = -1, back = -1;
};

/// Whether `rig`'s source offers a standard of the row's system at all.
bool offers(const Rig &rig, const Row &row)
{
    CaptureDescription description;
    return rig.source && !rig.source->describe(&description)
        && capture::standardFor(row.system, description.standards) != 0;
}

Figures measure(Rig rig, const Row &row)
{
    Figures figures;
    if (!rig.source)
        return figures;
    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    sink.setActive(true);
    device.addSink(&sink);
    std::atomic<bool> framed{false};
    QObject::connect(&sink, &VideoSink::frameDataAvailable, [&framed] { framed = true; });

    const QString expected = capture::nameOf(row.colour ? row.system
                                             : capture::linesOf(row.system) == 625 ? ColourSystem::Pal
                                                                                   : ColourSystem::NtscM);
    CaptureStream stream(rig.source, &device);
    QElapsedTimer started;
    started.start();
    if (stream.start())
        return figures;
    // The sink's events need this thread's event loop.
    const auto pump = [&] { QCoreApplication::processEvents(); };
    if (timeUntil([&] {
            pump();
            return framed.load();
        }) >= 0)
        figures.firstFrame = started.elapsed();
    if (timeUntil([&] {
            const VideoDeviceStatus status = device.status();
            return status.standard == expected && status.standardDetected;
        }) >= 0)
        figures.standard = started.elapsed();
    QThread::msleep(300); // the picture settles under the standard found
    if (timeUntil([&] { return device.status().signal; }) < 0)
        return figures;
    rig.setSignal(false);
    figures.lost = timeUntil([&] { return !device.status().signal; });
    QThread::msleep(300);
    if (device.status().signal)
        return figures; // it came back by itself: counted as a failure
    rig.setSignal(true);
    figures.back = timeUntil([&] { return device.status().signal; });
    stream.stop();
    return figures;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    std::printf("source   decoder  row        first frame  standard   lost   back   (ms, median of %d)\n", rounds);
    qint64 worstStandard = 0, worstLost = 0, worstBack = 0;
    int failures = 0;
    for (const char *kind : {"virtual", "stick"}) {
        for (Decoder decoder : {Decoder::Exact, Decoder::LinesOnly, Decoder::None}) {
            for (const Row &row : Rows) {
                const QString name = QStringLiteral("%1 %2 %3").arg(kind, decoderName(decoder), row.name);
                if (!only.isEmpty() && name != only)
                    continue;
                std::vector<qint64> first, standard, lost, back;
                if (!offers(kind[0] == 'v' ? virtualRig(decoder, row) : stickRig(decoder, row), row)) {
                    std::printf("%-8s %-8s %-10s  (the stick has no such standard)\n", kind, decoderName(decoder),
                                row.name);
                    continue;
                }
                for (int round = 0; round < rounds; ++round) {
                    const Figures f = measure(kind[0] == 'v' ? virtualRig(decoder, row) : stickRig(decoder, row), row);
                    first.push_back(f.firstFrame);
                    standard.push_back(f.standard);
                    lost.push_back(f.lost);
                    back.push_back(f.back);
                    if (f.standard < 0 || f.lost < 0 || f.back < 0)
                        ++failures;
                }
                const qint64 s = median(standard), l = median(lost), b = median(back);
                std::printf("%-8s %-8s %-10s %11lld  %8lld  %5lld  %5lld\n", kind, decoderName(decoder), row.name,
                            static_cast<long long>(median(first)), static_cast<long long>(s),
                            static_cast<long long>(l), static_cast<long long>(b));
                std::fflush(stdout);
                worstStandard = std::max(worstStandard, *std::max_element(standard.begin(), standard.end()));
                worstLost = std::max(worstLost, *std::max_element(lost.begin(), lost.end()));
                worstBack = std::max(worstBack, *std::max_element(back.begin(), back.end()));
            }
        }
    }
    // No frames at all (a stalled stream): "No signal" after half a second.
    if (only.isEmpty() || only == QLatin1String("virtual stalled")) {
        std::vector<qint64> lost, back;
        for (int round = 0; round < rounds; ++round) {
            auto stick = std::make_shared<VirtualDevice>(VirtualDeviceConfig());
            FakeVideoDevice device;
            device.finishInitialization();
            CaptureStream stream(stick, &device);
            if (stream.start() || timeUntil([&] { return device.status().signal && device.status().standardDetected; }) < 0)
                continue;
            stick->stall(-1);
            lost.push_back(timeUntil([&] { return !device.status().signal; }));
            stick->stall(0);
            back.push_back(timeUntil([&] { return device.status().signal; }));
            stream.stop();
        }
        std::printf("virtual  no frames  (stalled)                     %5lld  %5lld\n",
                    static_cast<long long>(median(lost)), static_cast<long long>(median(back)));
        for (qint64 value : lost)
            worstLost = std::max(worstLost, value);
        for (qint64 value : back)
            worstBack = std::max(worstBack, value);
    }
    std::printf("worst of every run: standard %lld ms (goal 2000), lost %lld ms (goal 1000), back %lld ms (goal "
                "1000); %d runs that never got there\n",
                static_cast<long long>(worstStandard), static_cast<long long>(worstLost),
                static_cast<long long>(worstBack), failures);
    return failures == 0 && worstStandard <= 2000 && worstLost <= 1000 && worstBack <= 1000 ? 0 : 1;
}
