// Sound and picture in sync over an hour, measured from the recording itself.
//
// A made-up grabber on a simulated clock: a white frame once a second (the
// frame that starts on each whole second of the monotonic clock) and, from a
// sound card whose crystal runs `ppm` parts per million off, a 40 ms 1 kHz beep
// starting on each whole second. The recorder takes an hour of both as fast as
// it can (Archive preset: FFV1 and FLAC in Matroska), and ffmpeg reads the file
// back: `signalstats` finds the flashes, `silencedetect` the beeps, and each
// flash is paired with the nearest beep. The reference in the same run is the
// same hour with both clocks agreeing (0 ppm): what the measurement itself
// resolves. The goal is |sound − picture| ≤ 20 ms at the start and after an
// hour with the sound 300 ppm off, either way.
//
//   bench_sync [seconds=3600] [width=180 height=144]
//
// The picture is small by default: the sync does not depend on its size, and a
// full-size hour takes the encoder far longer than the benchmark needs.

#include "recording/recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using recording::Preset;
using recording::Recorder;
using recording::RecordingStatus;
using recording::VideoParameters;

namespace {

constexpr qint64 Origin = 7000LL * 1000000000; // a whole second of the monotonic clock
constexpr qint64 Period = 40000000;           // 25 frames a second
constexpr int Rate = 48000;
constexpr qint64 ChunkFrames = 480; // 10 ms of sound
constexpr double BeepSeconds = 0.040;

struct Offsets
{
    std::vector<double> flashes; // seconds in the file
    std::vector<double> beeps;
    /// flash − nearest beep, per flash, in milliseconds.
    std::vector<double> offsets;
};

QByteArray frameOf(const QSize &size, bool white)
{
    QByteArray frame(size.width() * size.height() * 4, char(white ? 235 : 60));
    for (int i = 3; i < frame.size(); i += 4)
        frame[i] = char(255);
    return frame;
}

/// Interleaved stereo samples `first` … `first + frames` of a card taking
/// Rate × (1 + ppm) samples per second of the monotonic clock, beeping for
/// BeepSeconds from each whole second of that clock.
std::vector<qint16> soundOf(qint64 first, qint64 frames, double ppm)
{
    std::vector<qint16> samples(size_t(frames) * 2);
    const double perSecond = Rate * (1 + ppm * 1e-6);
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(first + i) / perSecond; // seconds since Origin
        const double intoSecond = t - std::floor(t);
        const qint16 value =
            intoSecond < BeepSeconds ? qint16(8000 * std::sin(2 * M_PI * 1000.0 * intoSecond)) : qint16(0);
        samples[size_t(2 * i)] = samples[size_t(2 * i + 1)] = value;
    }
    return samples;
}

/// Records `seconds` of the made-up grabber into `path`.
RecordingStatus record(const QString &path, const QSize &size, int seconds, double ppm)
{
    VideoParameters parameters;
    parameters.size = size;
    parameters.fieldOrder = picture::FieldOrder::TopFirst;
    parameters.sampleAspect = QSize(16, 15);
    parameters.soundRate = Rate;
    parameters.soundChannels = 2;
    Recorder recorder;
    if (!recorder.start(path, Preset::Archive, parameters))
        return recorder.status();

    const QByteArray grey = frameOf(size, false);
    const QByteArray white = frameOf(size, true);
    const qint64 frames = qint64(seconds) * 1000000000 / Period;
    const qint64 end = Origin + frames * Period;
    const auto chunkTime = [&](qint64 k) {
        return Origin + qint64(double(k * ChunkFrames) * 1e9 / (Rate * (1 + ppm * 1e-6)));
    };
    qint64 frame = 0;
    qint64 chunk = 0;
    // Both in the order of their time stamps, as a grabber and its card would
    // hand them over.
    while (frame < frames || chunkTime(chunk) < end) {
        const qint64 frameStart = Origin + frame * Period;
        if (chunkTime(chunk) < end && (frame >= frames || chunkTime(chunk) <= frameStart)) {
            const std::vector<qint16> samples = soundOf(chunk * ChunkFrames, ChunkFrames, ppm);
            recorder.pushSound(samples.data(), ChunkFrames, Rate, chunkTime(chunk));
            ++chunk;
        } else {
            VideoFrameInfo info;
            info.size = size;
            info.fieldOrder = parameters.fieldOrder;
            info.framePeriod = Period;
            info.timestamp = frameStart + Period; // stamped when the buffer completes
            info.sequence = quint64(frame);
            recorder.waitForRoom();
            recorder.pushVideo(frame % 25 == 0 ? white : grey, info);
            ++frame;
        }
    }
    return recorder.stop();
}

QString ffmpegOutput(const QStringList &arguments, bool standardError)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable("ffmpeg"), arguments);
    if (!process.waitForFinished(-1))
        return QString();
    return QString::fromUtf8(standardError ? process.readAllStandardError() : process.readAllStandardOutput());
}

/// The flashes and beeps in the file, and each flash's offset from its beep.
Offsets measure(const QString &path)
{
    Offsets result;
    // signalstats: the mean luma of each frame, after its time.
    const QString video = ffmpegOutput({"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                                        "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null",
                                        "-"},
                                       false);
    static const QRegularExpression frameLine(QStringLiteral("pts_time:([0-9.]+)"));
    static const QRegularExpression lumaLine(QStringLiteral("YAVG=([0-9.]+)"));
    double time = -1;
    for (const QString &line : video.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch frame = frameLine.match(line);
        if (frame.hasMatch()) {
            time = frame.captured(1).toDouble();
            continue;
        }
        const QRegularExpressionMatch luma = lumaLine.match(line);
        // A repeated white frame is the same flash.
        if (luma.hasMatch() && luma.captured(1).toDouble() > 150 && time >= 0
            && (result.flashes.empty() || time - result.flashes.back() > 0.5))
            result.flashes.push_back(time);
    }
    // silencedetect: a beep starts where a silence ends.
    const QString audio = ffmpegOutput({"-nostdin", "-v", "info", "-i", path, "-map", "0:a:0", "-af",
                                        "silencedetect=noise=-40dB:d=0.5", "-f", "null", "-"},
                                       true);
    static const QRegularExpression silenceEnd(QStringLiteral("silence_end: ([0-9.]+)"));
    // The first beep starts the file, after no silence.
    result.beeps.push_back(0.0);
    QRegularExpressionMatchIterator ends = silenceEnd.globalMatch(audio);
    while (ends.hasNext())
        result.beeps.push_back(ends.next().captured(1).toDouble());
    for (double flash : result.flashes) {
        const auto nearest = std::min_element(result.beeps.begin(), result.beeps.end(),
                                              [flash](double a, double b) { return std::abs(a - flash) < std::abs(b - flash); });
        result.offsets.push_back((flash - *nearest) * 1000);
    }
    return result;
}

/// The largest |offset| among flashes in [from, to) seconds.
double worstIn(const Offsets &offsets, double from, double to)
{
    double worst = 0;
    for (size_t i = 0; i < offsets.flashes.size(); ++i) {
        if (offsets.flashes[i] >= from && offsets.flashes[i] < to)
            worst = std::max(worst, std::abs(offsets.offsets[i]));
    }
    return worst;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(120, atoi(argv[1])) : 3600;
    const QSize size(argc > 3 ? atoi(argv[2]) : 180, argc > 3 ? atoi(argv[3]) : 144);
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) {
        std::fprintf(stderr, "bench_sync: needs ffmpeg\n");
        return 1;
    }
    QTemporaryDir folder;
    std::printf("%d s of %d×%d at 25 fps with 48 kHz stereo sound, Archive preset; |flash − beep| in ms\n", seconds,
                size.width(), size.height());
    std::printf("%8s %10s %8s %8s %10s %10s %10s %9s %9s %8s\n", "ppm", "flashes", "beeps", "written", "repeated",
                "dropped", "first 10s", "last 10s", "worst", "took");
    bool met = true;
    for (double ppm : {0.0, 300.0, -300.0}) {
        const QString path = folder.filePath(QStringLiteral("sync%1.mkv").arg(ppm));
        QElapsedTimer took;
        took.start();
        const RecordingStatus status = record(path, size, seconds, ppm);
        if (!status.error.isEmpty()) {
            std::fprintf(stderr, "bench_sync: %s\n", qPrintable(status.error));
            return 1;
        }
        const Offsets offsets = measure(path);
        const double fileSeconds = seconds * (1 + ppm * 1e-6);
        const double first = worstIn(offsets, 0, 10);
        const double last = worstIn(offsets, fileSeconds - 10, fileSeconds + 1);
        double worst = 0;
        for (double offset : offsets.offsets)
            worst = std::max(worst, std::abs(offset));
        std::printf("%8.0f %10zu %8zu %8llu %10llu %10llu %10.1f %9.1f %9.1f %7.0fs\n", ppm, offsets.flashes.size(),
                    offsets.beeps.size(), status.framesWritten, status.framesRepeated, status.framesDropped, first,
                    last, worst, took.elapsed() / 1000.0);
        // Every second's flash and beep found, or the figures say nothing.
        if (offsets.flashes.size() + 1 < size_t(seconds) || offsets.beeps.size() + 1 < size_t(seconds)) {
            std::printf("         not every flash or beep was found\n");
            met = false;
        }
        if (ppm != 0 && (first > 20 || last > 20))
            met = false;
    }
    std::printf("goal: |sound − picture| <= 20 ms at the start and after the run, at ±300 ppm: %s\n",
                met ? "met" : "NOT met");
    return met ? 0 : 2;
}
