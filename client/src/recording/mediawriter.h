#pragma once

// One recording's file: FFmpeg's encoders and muxer behind four calls. Used by
// one thread at a time (the recording thread).

#include "recordingpreset.h"
#include "videoparameters.h"

#include <QString>

#include <memory>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace recording {

/// Encodes BGRA frames (rows bottom-up, no padding) and interleaved 16-bit sound
/// into a file that stays readable when the program dies: Matroska clusters and
/// MP4 fragments of at most a second, each flushed to disk as it closes. Every
/// call returns 0 or a negative FFmpeg error (AVERROR(ENOSPC) for a full disk);
/// after an error the writer only closes.
class MediaWriter
{
public:
    MediaWriter();
    ~MediaWriter();
    MediaWriter(const MediaWriter &) = delete;
    MediaWriter &operator=(const MediaWriter &) = delete;

    /// Creates `path` and writes its header. `errorText` says what failed.
    int open(const QString &path, Preset preset, const VideoParameters &parameters, QString *errorText);
    /// Encodes a frame at `slot` of the frame grid (slots only grow).
    int writeVideo(const uchar *bgraBottomUp, qint64 slot);
    /// Encodes the last frame again at `slot`.
    int repeatVideo(qint64 slot);
    /// Adds `frames` interleaved samples (one per channel each) to the sound.
    int writeSound(const qint16 *samples, qint64 frames);
    /// Adds `frames` samples of silence.
    int writeSilence(qint64 frames);
    /// Drains the encoders and writes the file's end.
    int finish();
    /// Closes the file after an error, cut back to the end of the last cluster
    /// or fragment written whole: what reached the disk stays and plays.
    void abandon();

    qint64 videoFramesEncoded() const { return m_videoFrames; }
    qint64 soundSamplesEncoded() const { return m_soundSamples; }

private:
    int addVideoStream(Preset preset, QString *errorText);
    int addSoundStream(Preset preset, QString *errorText);
    int convertFrame(const uchar *bgraBottomUp);
    int sendVideo();
    int encodeSound(bool final);
    int drain(AVCodecContext *codec, AVStream *stream);
    void close();

    VideoParameters m_parameters;
    QByteArray m_fileName;
    qint64 m_wholeSize = 0; // the file's size after the last packet written without an error
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_video = nullptr;
    AVCodecContext *m_sound = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_soundStream = nullptr;
    SwsContext *m_scale = nullptr;
    bool m_fieldWise = false; // 4:2:0 of an interlaced picture: each field on its own
    SwrContext *m_resample = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    AVFrame *m_picture = nullptr;
    AVFrame *m_soundFrame = nullptr;
    AVPacket *m_packet = nullptr;
    bool m_havePicture = false;
    bool m_headerWritten = false;
    qint64 m_videoFrames = 0;
    qint64 m_soundSamples = 0;
};

/// FFmpeg's text for an error code.
QString ffmpegErrorText(int error);

} // namespace recording
