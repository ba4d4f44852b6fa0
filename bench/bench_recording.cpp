// The Share preset's cost: recording 720×576 interlaced frames at 25 fps with
// 48 kHz stereo sound (H.264 + AAC, fragmented MP4) through the recorder,
// against the ffmpeg command line encoding the same frames and sound
// (-c:v libx264 -preset veryfast -c:a aac) in the same run. CPU time (user +
// system, every thread) per second of recording; the goal is a ratio ≤ 1.0.
//
//   bench_recording [seconds]

#include "recording/recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int Width = 720;
constexpr int Height = 576;
constexpr int Rate = 48000;
constexpr qint64 Period = 40000000;
constexpr int Distinct = 50; // frames made up front, shown in turn

/// A woven top-first frame, rows bottom-up: shading, grain and a bar that moved
/// 8 pixels between the fields, so the encoder has real work.
QByteArray cameraFrame(int index)
{
    QByteArray frame(Width * Height * 4, '\0');
    unsigned noise = 777u + unsigned(index);
    for (int line = 0; line < Height; ++line) {
        const int barLeft = (100 + (2 * index + line % 2) * 8) % Width;
        uchar *row = reinterpret_cast<uchar *>(frame.data()) + (Height - 1 - line) * Width * 4;
        for (int x = 0; x < Width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = int((noise >> 16) % 9) - 4;
            const bool bar = line > 150 && line < 450 && x >= barLeft && x < barLeft + 80;
            const int value = std::max(0, std::min(255, (bar ? 210 : 40 + x / 8 + ((line / 16) % 2) * 20) + grain));
            row[x * 4 + 0] = uchar(value);
            row[x * 4 + 1] = uchar(value * 3 / 4);
            row[x * 4 + 2] = uchar(value / 2);
            row[x * 4 + 3] = 255;
        }
    }
    return frame;
}

std::vector<qint16> toneSamples(qint64 frames)
{
    std::vector<qint16> samples(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i)
        samples[size_t(2 * i)] = samples[size_t(2 * i + 1)] = qint16(8000 * std::sin(2 * M_PI * 440.0 * i / Rate));
    return samples;
}

double cpuOf(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool writeWave(const QString &path, const std::vector<qint16> &samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 bytes = quint32(samples.size() * 2);
    const auto u32 = [&](quint32 v) { file.write(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](quint16 v) { file.write(reinterpret_cast<const char *>(&v), 2); };
    file.write("RIFF");
    u32(36 + bytes);
    file.write("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(Rate);
    u32(Rate * 4);
    u16(4);
    u16(16);
    file.write("data");
    u32(bytes);
    return file.write(reinterpret_cast<const char *>(samples.data()), bytes) == bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const qint64 frames = qint64(seconds) * 25;
    QTemporaryDir folder;
    std::vector<QByteArray> pictures;
    for (int i = 0; i < Distinct; ++i)
        pictures.push_back(cameraFrame(i));
    const std::vector<qint16> sound = toneSamples(qint64(seconds) * Rate);

    // The recorder: frames and 10 ms chunks of sound on a made-up clock, as
    // fast as it takes them.
    recording::VideoParameters parameters;
    parameters.size = QSize(Width, Height);
    parameters.fieldOrder = picture::FieldOrder::TopFirst;
    parameters.sampleAspect = QSize(16, 15);
    parameters.soundRate = Rate;
    parameters.soundChannels = 2;
    recording::Recorder recorder;
    QElapsedTimer wall;
    const double ourStart = cpuOf(RUSAGE_SELF);
    wall.start();
    if (!recorder.start(folder.filePath("ours.mp4"), recording::Preset::Share, parameters)) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(recorder.status().error));
        return 1;
    }
    const qint64 origin = 1000000000000;
    qint64 chunk = 0;
    for (qint64 frame = 0; frame < frames; ++frame) {
        const qint64 end = origin + (frame + 1) * Period;
        while (origin + (chunk + 1) * 10000000 <= end) {
            recorder.pushSound(sound.data() + chunk * 480 * 2, 480, Rate, origin + chunk * 10000000);
            ++chunk;
        }
        VideoFrameInfo info;
        info.size = parameters.size;
        info.fieldOrder = parameters.fieldOrder;
        info.timestamp = end;
        info.framePeriod = Period;
        recorder.waitForRoom();
        recorder.pushVideo(pictures[size_t(frame % Distinct)], info);
    }
    const recording::RecordingStatus status = recorder.stop();
    const double ourWall = double(wall.nsecsElapsed()) / 1e9;
    const double ourCpu = cpuOf(RUSAGE_SELF) - ourStart;

    // The command line: the same frames on its standard input (bottom-up, so
    // flipped), the same sound from a WAV file, fields converted apart as ours are.
    const QString wave = folder.filePath("tone.wav");
    if (!writeWave(wave, sound))
        return 1;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments = {"-nostdin",
                                   "-v",
                                   "error",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "bgra",
                                   "-s",
                                   "720x576",
                                   "-r",
                                   "25",
                                   "-i",
                                   "pipe:0",
                                   "-i",
                                   wave,
                                   "-vf",
                                   "vflip,scale=interl=1,setsar=16/15",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "veryfast",
                                   "-g",
                                   "25",
                                   "-flags",
                                   "+ildct+ilme",
                                   "-top",
                                   "1",
                                   "-c:a",
                                   "aac",
                                   "-b:a",
                                   "160k",
                                   "-movflags",
                                   "+frag_keyframe+empty_moov+default_base_moof",
                                   "-frag_duration",
                                   "1000000",
                                   "-y",
                                   folder.filePath("theirs.mp4")};
    const double feedStart = cpuOf(RUSAGE_SELF);
    const double theirStart = cpuOf(RUSAGE_CHILDREN);
    wall.restart();
    ffmpeg.start(QStandardPaths::findExecutable("ffmpeg"), arguments);
    if (!ffmpeg.waitForStarted())
        return 1;
    for (qint64 frame = 0; frame < frames; ++frame) {
        ffmpeg.write(pictures[size_t(frame % Distinct)]);
        while (ffmpeg.bytesToWrite() > 4 * Width * Height * 4)
            ffmpeg.waitForBytesWritten(-1);
    }
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(-1);
    const double theirWall = double(wall.nsecsElapsed()) / 1e9;
    const double theirCpu = cpuOf(RUSAGE_CHILDREN) - theirStart;
    const double feedCpu = cpuOf(RUSAGE_SELF) - feedStart;

    std::printf("%d s of 720x576 interlaced at 25 fps with 48 kHz stereo, Share preset (fragmented MP4)\n", seconds);
    std::printf("recorder: %.2f s CPU, %.2f s wall, %.3f CPU s per recorded s (%llu frames, %llu dropped)\n", ourCpu,
                ourWall, ourCpu / seconds, status.framesWritten, status.framesDropped);
    std::printf("ffmpeg:   %.2f s CPU, %.2f s wall, %.3f CPU s per recorded s (feeding its pipe: %.2f s CPU here)\n",
                theirCpu, theirWall, theirCpu / seconds, feedCpu);
    std::printf("ratio recorder / ffmpeg (CPU): %.2f (goal <= 1.0: %s)\n", ourCpu / theirCpu,
                ourCpu <= theirCpu ? "met" : "not met");
    std::printf("files: ours %lld bytes, theirs %lld bytes\n", QFileInfo(folder.filePath("ours.mp4")).size(),
                QFileInfo(folder.filePath("theirs.mp4")).size());
    return ffmpeg.exitCode();
}
