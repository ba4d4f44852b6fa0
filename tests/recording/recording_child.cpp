// Records made-up frames and sound into a file, for the tests that kill a
// recording or fill its disk; run by tst_recordingfailures.
//   recording_child FILE archive|share SECONDS paced|fast
// "paced" pushes frames and sound as a camera and a sound card would, in real
// time, and prints "content <ms>" after each second pushed. "fast" pushes as fast
// as the recorder takes them, until SECONDS of content or the recording ends by
// itself, then prints "failed: <message>" (if it did) and "status: <error>".

#include "syntheticsource.h"

#include "recording/recorder.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

using recording::Recorder;

namespace {

constexpr qint64 ChunkFrames = 480; // 10 ms at 48 kHz

qint64 monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: recording_child FILE archive|share SECONDS paced|fast\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const auto preset = QByteArray(argv[2]) == "archive" ? recording::Preset::Archive : recording::Preset::Share;
    const qint64 seconds = QByteArray(argv[3]).toLongLong();
    const bool paced = QByteArray(argv[4]) == "paced";

    recording::VideoParameters parameters;
    parameters.size = QSize(720, 576);
    parameters.fieldOrder = picture::FieldOrder::TopFirst;
    parameters.sampleAspect = QSize(16, 15);
    parameters.soundRate = 48000;
    parameters.soundChannels = 2;
    const qint64 period = parameters.framePeriod();

    Recorder recorder;
    QObject::connect(&recorder, &Recorder::failed, [](const QString &message) {
        std::printf("failed: %s\n", qUtf8Printable(message));
        std::fflush(stdout);
    });
    if (!recorder.start(path, preset, parameters)) {
        std::printf("status: %s\n", qUtf8Printable(recorder.status().error));
        return 1;
    }
    // The shared steady clock is CLOCK_MONOTONIC, the clock of the time stamps.
    const qint64 origin = monotonicNow();
    qint64 chunk = 0;
    for (qint64 frame = 0; frame < seconds * 25 && recorder.isRecording(); ++frame) {
        const qint64 end = origin + (frame + 1) * period; // when this frame's buffer completes
        if (paced)
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(end)));
        // The sound taken up to then.
        while (origin + (chunk + 1) * ChunkFrames * 1000000000 / parameters.soundRate <= end) {
            const std::vector<qint16> samples =
                recordingtest::tone(parameters.soundRate, 2, chunk * ChunkFrames, ChunkFrames);
            recorder.pushSound(samples.data(), ChunkFrames, parameters.soundRate,
                               origin + chunk * ChunkFrames * 1000000000 / parameters.soundRate);
            ++chunk;
        }
        VideoFrameInfo info;
        info.size = parameters.size;
        info.fieldOrder = parameters.fieldOrder;
        info.timestamp = end;
        info.framePeriod = period;
        info.sequence = quint64(frame);
        if (!paced)
            recorder.waitForRoom();
        recorder.pushVideo(recordingtest::syntheticFrame(parameters.size, int(frame), parameters.fieldOrder), info);
        if (paced && (frame + 1) % 25 == 0) {
            std::printf("content %lld\n", (frame + 1) * period / 1000000);
            std::fflush(stdout);
        }
    }
    const recording::RecordingStatus status = recorder.stop();
    std::printf("status: %s\n", qUtf8Printable(status.error));
    std::fflush(stdout);
    return 0;
}
