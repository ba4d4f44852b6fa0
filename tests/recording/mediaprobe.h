#pragma once

// Reads recordings back with the real peer: ffprobe and ffmpeg.

#include "syntheticsource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace recordingtest {

inline bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable("ffprobe").isEmpty() && !QStandardPaths::findExecutable("ffmpeg").isEmpty();
}

/// The standard output of a tool; `errors` gets its standard error.
inline QByteArray run(const QString &tool, const QStringList &arguments, QByteArray *errors = nullptr)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(tool), arguments);
    if (!process.waitForFinished(120000))
        return QByteArray();
    if (errors)
        *errors = process.readAllStandardError();
    return process.readAllStandardOutput();
}

/// ffprobe's streams (with their packets counted) and format, as JSON.
inline QJsonObject probe(const QString &path)
{
    return QJsonDocument::fromJson(
               run("ffprobe", {"-v", "error", "-count_packets", "-show_streams", "-show_format", "-of", "json", path}))
        .object();
}

/// The first stream of `type` ("video", "audio") in a probe.
inline QJsonObject streamOf(const QJsonObject &probed, const QString &type)
{
    for (const QJsonValue &stream : probed.value("streams").toArray()) {
        if (stream.toObject().value("codec_type").toString() == type)
            return stream.toObject();
    }
    return QJsonObject();
}

/// A stream's length in seconds: its duration, or (Matroska) its DURATION tag.
inline double streamSeconds(const QJsonObject &stream)
{
    if (stream.contains("duration"))
        return stream.value("duration").toString().toDouble();
    const QStringList parts = stream.value("tags").toObject().value("DURATION").toString().split(':');
    if (parts.size() != 3)
        return -1;
    return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
}

/// How the decoded pictures say they are woven, each distinct answer once:
/// "interlaced,top first" as ffprobe prints them ("1,1", "1,0", "0,0").
inline QStringList pictureFields(const QString &path)
{
    QStringList kinds;
    const QString text = QString::fromLatin1(run("ffprobe",
                                                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", path}));
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        const QString kind = line.trimmed().section(',', 0, 1);
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    return kinds;
}

/// What `ffmpeg -v error -i path -f null -` prints: empty for a file without faults.
inline QString decodeErrors(const QString &path)
{
    QByteArray errors;
    run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &errors);
    return QString::fromUtf8(errors).trimmed();
}

/// The lines of decodeErrors() that are not what FFmpeg prints for a file
/// whose last cluster or fragment is cut short: a Matroska file cut anywhere
/// gives "[matroska,webm @ …] File ended prematurely"; a fragmented MP4 cut in
/// a fragment gives "stream 0, offset 0x…: partial file" for each missing
/// sample and a decoding error for the picture cut in two. Everything before
/// the cut decodes.
inline QStringList faultsBesidesTruncation(const QString &errors)
{
    static const char *const truncation[] = {"File ended prematurely",
                                             ": partial file",
                                             "Invalid NAL unit size",
                                             "missing picture in access unit",
                                             "Error splitting the input into NAL units",
                                             "Invalid data found when processing input"};
    QStringList faults;
    for (const QString &line : errors.split('\n', Qt::SkipEmptyParts)) {
        bool known = false;
        for (const char *text : truncation)
            known = known || line.contains(QLatin1String(text));
        if (!known)
            faults.append(line);
    }
    return faults;
}

/// The presentation times (seconds) of the video packets, in file order.
inline std::vector<double> videoPacketTimes(const QString &path)
{
    std::vector<double> times;
    const QJsonObject probed = QJsonDocument::fromJson(run("ffprobe",
                                                           {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "packet=pts_time", "-of", "json", path}))
                                   .object();
    for (const QJsonValue &packet : probed.value("packets").toArray())
        times.push_back(packet.toObject().value("pts_time").toString().toDouble());
    return times;
}

/// The end of the last packet of any stream, in seconds: the length of a file
/// that was never finished (a killed Matroska recording has no duration).
inline double contentSeconds(const QString &path)
{
    double end = 0;
    const QJsonObject probed =
        QJsonDocument::fromJson(
            run("ffprobe", {"-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of", "json", path}))
            .object();
    for (const QJsonValue &value : probed.value("packets").toArray()) {
        const QJsonObject packet = value.toObject();
        end = std::max(
            end, packet.value("pts_time").toString().toDouble() + packet.value("duration_time").toString().toDouble());
    }
    return end;
}

/// The number in each decoded frame's strip (see syntheticFrame), in order.
inline std::vector<int> frameNumbers(const QString &path)
{
    const int width = NumberBits * Block;
    const QByteArray raw =
        run("ffmpeg",
            {"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
             QString("crop=%1:%2:0:0").arg(width).arg(Block), "-pix_fmt", "gray", "-f", "rawvideo", "-"});
    std::vector<int> numbers;
    const int frameBytes = width * Block;
    for (int offset = 0; offset + frameBytes <= raw.size(); offset += frameBytes) {
        int number = 0;
        for (int bit = 0; bit < NumberBits; ++bit) {
            const uchar value = uchar(raw[offset + (Block / 2) * width + bit * Block + Block / 2]);
            if (value > 128)
                number |= 1 << bit;
        }
        numbers.push_back(number);
    }
    return numbers;
}

} // namespace recordingtest
