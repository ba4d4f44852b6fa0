// A recording's file, through FFmpeg's encoders and muxer (see the header).
#include "mediawriter.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <vector>

namespace recording {

namespace {

/// H.264's frame threads each hold a frame back; four keep the encoder's delay
/// (with its look-ahead) well under a second, so a killed recording loses little.
constexpr int X264Threads = 4;

AVFieldOrder fieldOrderOf(picture::FieldOrder order)
{
    // A frame that weaves both fields, the top one taken first, is "top coded
    // first, top displayed first" to FFmpeg (what its idet filter and ffprobe
    // call tt); bottom first is bb.
    switch (order) {
    case picture::FieldOrder::TopFirst: return AV_FIELD_TT;
    case picture::FieldOrder::BottomFirst: return AV_FIELD_BB;
    case picture::FieldOrder::Progressive: break;
    }
    return AV_FIELD_PROGRESSIVE;
}

} // namespace

QString ffmpegErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

MediaWriter::MediaWriter() = default;

MediaWriter::~MediaWriter()
{
    close();
}

int MediaWriter::open(const QString &path, Preset preset, const VideoParameters &parameters, QString *errorText)
{
    close();
    m_parameters = parameters;
    const bool mp4 = preset == Preset::Share && isMp4Path(path);
    const QByteArray fileName = QFile::encodeName(path);
    m_fileName = fileName;
    m_wholeSize = 0;
    int error = avformat_alloc_output_context2(&m_format, nullptr, mp4 ? "mp4" : "matroska", fileName.constData());
    if (error < 0) {
        *errorText = QStringLiteral("Cannot make a %1 file: %2").arg(mp4 ? "MP4" : "Matroska", ffmpegErrorText(error));
        return error;
    }
    if ((error = addVideoStream(preset, errorText)) < 0 || (error = addSoundStream(preset, errorText)) < 0) {
        close();
        return error;
    }
    if ((error = avio_open(&m_format->pb, fileName.constData(), AVIO_FLAG_WRITE)) < 0) {
        *errorText = QStringLiteral("Cannot create %1: %2").arg(path, ffmpegErrorText(error));
        close();
        return error;
    }
    AVDictionary *options = nullptr;
    // Every packet goes to the file as soon as the muxer lets it go (it holds
    // one stream's packets until the other's catch up). Its limit on that wait
    // is left at ten seconds: a shorter one made the MP4 muxer write a second
    // picture without its time.
    av_dict_set(&options, "flush_packets", "1", 0);
    if (mp4) {
        // An index written only at the end is lost with a killed program:
        // fragments of at most a second (a key frame starts each), behind an
        // empty index at the start, so the file also plays while it is written.
        av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", "1000000", 0);
    } else {
        // A cluster reaches the disk when it closes; close one every second.
        av_dict_set(&options, "cluster_time_limit", "1000", 0);
    }
    error = avformat_write_header(m_format, &options);
    for (const AVDictionaryEntry *left = nullptr; (left = av_dict_get(options, "", left, AV_DICT_IGNORE_SUFFIX));)
        qWarning("Recording: the muxer did not take the option %s", left->key);
    av_dict_free(&options);
    if (error < 0) {
        *errorText = QStringLiteral("Cannot write to %1: %2").arg(path, ffmpegErrorText(error));
        abandon();
        return error;
    }
    m_headerWritten = true;
    m_wholeSize = avio_tell(m_format->pb);
    m_packet = av_packet_alloc();
    return 0;
}

int MediaWriter::addVideoStream(Preset preset, QString *errorText)
{
    const VideoParameters &p = m_parameters;
    const bool archive = preset == Preset::Archive;
    const AVCodec *codec = archive ? avcodec_find_encoder(AV_CODEC_ID_FFV1) : avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *errorText = QStringLiteral("No %1 encoder").arg(archive ? "FFV1" : "H.264");
        return AVERROR_ENCODER_NOT_FOUND;
    }
    m_videoStream = avformat_new_stream(m_format, nullptr);
    m_video = avcodec_alloc_context3(codec);
    if (!m_videoStream || !m_video)
        return AVERROR(ENOMEM);
    const bool interlaced = p.fieldOrder != picture::FieldOrder::Progressive;
    m_video->width = p.size.width();
    m_video->height = p.size.height();
    m_video->time_base = AVRational{p.frameRateDenominator, p.frameRateNumerator};
    m_video->framerate = AVRational{p.frameRateNumerator, p.frameRateDenominator};
    m_video->sample_aspect_ratio = AVRational{p.sampleAspect.width(), p.sampleAspect.height()};
    m_video->field_order = fieldOrderOf(p.fieldOrder);
    m_video->color_range = AVCOL_RANGE_MPEG;
    m_video->colorspace = p.size.height() == 576 ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (archive) {
        // 4:2:2 keeps the chroma the grabbers deliver (YUYV).
        m_video->pix_fmt = AV_PIX_FMT_YUV422P;
        m_video->level = 3;
        m_video->gop_size = 1;
        // One thread (the recording thread) encodes at about three times real
        // time here. FFmpeg 5.1's slice threads for FFV1 share a buffer between
        // workers that ThreadSanitizer reports as a race.
        m_video->thread_count = 1;
        av_opt_set_int(m_video->priv_data, "slicecrc", 1, 0);
    } else {
        m_video->pix_fmt = AV_PIX_FMT_YUV420P;
        // A key frame every second: each MP4 fragment starts with one.
        m_video->gop_size = std::max(1, int(std::lround(double(p.frameRateNumerator) / p.frameRateDenominator)));
        m_video->thread_count = X264Threads;
        av_opt_set(m_video->priv_data, "preset", "veryfast", 0);
        if (interlaced)
            m_video->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    int error = avcodec_open2(m_video, codec, nullptr);
    if (error < 0) {
        *errorText = QStringLiteral("Cannot start the picture's encoder: %1").arg(ffmpegErrorText(error));
        return error;
    }
    if ((error = avcodec_parameters_from_context(m_videoStream->codecpar, m_video)) < 0)
        return error;
    m_videoStream->time_base = m_video->time_base;
    m_videoStream->avg_frame_rate = m_video->framerate;
    m_videoStream->sample_aspect_ratio = m_video->sample_aspect_ratio;

    m_picture = av_frame_alloc();
    if (!m_picture)
        return AVERROR(ENOMEM);
    m_picture->format = m_video->pix_fmt;
    m_picture->width = m_video->width;
    m_picture->height = m_video->height;
    m_picture->sample_aspect_ratio = m_video->sample_aspect_ratio;
    m_picture->interlaced_frame = interlaced ? 1 : 0;
    m_picture->top_field_first = p.fieldOrder == picture::FieldOrder::TopFirst ? 1 : 0;
    if ((error = av_frame_get_buffer(m_picture, 0)) < 0)
        return error;
    // 4:2:0 halves the chroma's lines: an interlaced picture is converted a
    // field at a time, so no chroma line mixes the two fields.
    m_fieldWise = interlaced && m_video->pix_fmt == AV_PIX_FMT_YUV420P;
    const int lines = m_fieldWise ? p.size.height() / 2 : p.size.height();
    m_scale = sws_getContext(p.size.width(), lines, AV_PIX_FMT_BGRA, p.size.width(), lines, m_video->pix_fmt,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    return m_scale ? 0 : AVERROR(EINVAL);
}

int MediaWriter::addSoundStream(Preset preset, QString *errorText)
{
    const VideoParameters &p = m_parameters;
    if (!p.hasSound())
        return 0;
    const bool archive = preset == Preset::Archive;
    const AVCodec *codec = avcodec_find_encoder(archive ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
    if (!codec) {
        *errorText = QStringLiteral("No %1 encoder").arg(archive ? "FLAC" : "AAC");
        return AVERROR_ENCODER_NOT_FOUND;
    }
    m_soundStream = avformat_new_stream(m_format, nullptr);
    m_sound = avcodec_alloc_context3(codec);
    if (!m_soundStream || !m_sound)
        return AVERROR(ENOMEM);
    m_sound->sample_rate = p.soundRate;
    av_channel_layout_default(&m_sound->ch_layout, p.soundChannels);
    m_sound->sample_fmt = archive ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    m_sound->time_base = AVRational{1, p.soundRate};
    if (!archive)
        m_sound->bit_rate = 160000;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int error = avcodec_open2(m_sound, codec, nullptr);
    if (error < 0) {
        *errorText = QStringLiteral("Cannot start the sound's encoder: %1").arg(ffmpegErrorText(error));
        return error;
    }
    if ((error = avcodec_parameters_from_context(m_soundStream->codecpar, m_sound)) < 0)
        return error;
    m_soundStream->time_base = m_sound->time_base;

    AVChannelLayout layout;
    av_channel_layout_default(&layout, p.soundChannels);
    error = swr_alloc_set_opts2(&m_resample, &m_sound->ch_layout, m_sound->sample_fmt, p.soundRate, &layout,
                                AV_SAMPLE_FMT_S16, p.soundRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (error < 0 || (error = swr_init(m_resample)) < 0)
        return error;
    m_fifo = av_audio_fifo_alloc(m_sound->sample_fmt, p.soundChannels, p.soundRate);
    m_soundFrame = av_frame_alloc();
    if (!m_fifo || !m_soundFrame)
        return AVERROR(ENOMEM);
    m_soundFrame->format = m_sound->sample_fmt;
    m_soundFrame->sample_rate = p.soundRate;
    av_channel_layout_copy(&m_soundFrame->ch_layout, &m_sound->ch_layout);
    m_soundFrame->nb_samples = m_sound->frame_size > 0 ? m_sound->frame_size : 1024;
    return av_frame_get_buffer(m_soundFrame, 0);
}

int MediaWriter::convertFrame(const uchar *bgraBottomUp)
{
    int error = av_frame_make_writable(m_picture);
    if (error < 0)
        return error;
    const int width = m_parameters.size.width();
    const int height = m_parameters.size.height();
    const int stride = width * 4;
    // The frame's rows are bottom-up: start at its last row (the top) and step back.
    const uchar *top = bgraBottomUp + qsizetype(height - 1) * stride;
    if (!m_fieldWise) {
        const int strides[1] = {-stride};
        sws_scale(m_scale, &top, strides, 0, height, m_picture->data, m_picture->linesize);
        return 0;
    }
    for (int field = 0; field < 2; ++field) {
        const uchar *source = top - qsizetype(field) * stride;
        const int strides[1] = {-2 * stride};
        uint8_t *planes[3];
        int lineSizes[3];
        for (int plane = 0; plane < 3; ++plane) {
            planes[plane] = m_picture->data[plane] + field * m_picture->linesize[plane];
            lineSizes[plane] = 2 * m_picture->linesize[plane];
        }
        sws_scale(m_scale, &source, strides, 0, height / 2, planes, lineSizes);
    }
    return 0;
}

int MediaWriter::writeVideo(const uchar *bgraBottomUp, qint64 slot)
{
    int error = convertFrame(bgraBottomUp);
    if (error < 0)
        return error;
    m_havePicture = true;
    m_picture->pts = slot;
    return sendVideo();
}

int MediaWriter::repeatVideo(qint64 slot)
{
    if (!m_havePicture)
        return 0;
    m_picture->pts = slot;
    return sendVideo();
}

int MediaWriter::sendVideo()
{
    const int error = avcodec_send_frame(m_video, m_picture);
    if (error < 0)
        return error;
    ++m_videoFrames;
    return drain(m_video, m_videoStream);
}

int MediaWriter::writeSound(const qint16 *samples, qint64 frames)
{
    if (!m_sound || frames <= 0)
        return 0;
    while (frames > 0) {
        const int count = int(std::min<qint64>(frames, m_parameters.soundRate));
        const int room = av_audio_fifo_space(m_fifo);
        if (room < count && av_audio_fifo_realloc(m_fifo, av_audio_fifo_size(m_fifo) + count) < 0)
            return AVERROR(ENOMEM);
        uint8_t **converted = nullptr;
        int error = av_samples_alloc_array_and_samples(&converted, nullptr, m_parameters.soundChannels, count,
                                                       m_sound->sample_fmt, 0);
        if (error < 0)
            return error;
        const uint8_t *in = reinterpret_cast<const uint8_t *>(samples);
        error = swr_convert(m_resample, converted, count, &in, count);
        if (error >= 0)
            error = av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(converted), error);
        av_freep(&converted[0]);
        av_freep(&converted);
        if (error < 0)
            return error;
        samples += qsizetype(count) * m_parameters.soundChannels;
        frames -= count;
        if ((error = encodeSound(false)) < 0)
            return error;
    }
    return 0;
}

int MediaWriter::writeSilence(qint64 frames)
{
    const std::vector<qint16> silence(
        size_t(std::min<qint64>(frames, m_parameters.soundRate)) * size_t(std::max(m_parameters.soundChannels, 1)), 0);
    while (frames > 0) {
        const qint64 count = std::min<qint64>(frames, m_parameters.soundRate);
        const int error = writeSound(silence.data(), count);
        if (error < 0)
            return error;
        frames -= count;
    }
    return 0;
}

int MediaWriter::encodeSound(bool final)
{
    const int frameSize = m_soundFrame->nb_samples;
    while (av_audio_fifo_size(m_fifo) >= frameSize || (final && av_audio_fifo_size(m_fifo) > 0)) {
        AVFrame *frame = m_soundFrame;
        int error = av_frame_make_writable(frame);
        if (error < 0)
            return error;
        const int count = std::min(frameSize, av_audio_fifo_size(m_fifo));
        if (av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(frame->data), count) < count)
            return AVERROR(EIO);
        frame->nb_samples = count;
        frame->pts = m_soundSamples;
        error = avcodec_send_frame(m_sound, frame);
        frame->nb_samples = frameSize;
        if (error < 0)
            return error;
        m_soundSamples += count;
        if ((error = drain(m_sound, m_soundStream)) < 0)
            return error;
    }
    return 0;
}

int MediaWriter::drain(AVCodecContext *codec, AVStream *stream)
{
    for (;;) {
        int error = avcodec_receive_packet(codec, m_packet);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return 0;
        if (error < 0)
            return error;
        av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
        m_packet->stream_index = stream->index;
        error = av_interleaved_write_frame(m_format, m_packet);
        if (error < 0)
            return error;
        // With flush_packets the muxer has handed all it let go of to the
        // system: Matroska whole clusters, MP4 whole fragments.
        if (m_format->pb->error == 0)
            m_wholeSize = avio_tell(m_format->pb);
    }
}

int MediaWriter::finish()
{
    if (!m_format)
        return 0;
    int error = 0;
    if (m_sound) {
        error = encodeSound(true);
        if (error >= 0 && (error = avcodec_send_frame(m_sound, nullptr)) >= 0)
            error = drain(m_sound, m_soundStream);
    }
    if (error >= 0 && (error = avcodec_send_frame(m_video, nullptr)) >= 0)
        error = drain(m_video, m_videoStream);
    if (error >= 0)
        error = av_write_trailer(m_format);
    if (error >= 0 && m_format->pb && m_format->pb->error < 0)
        error = m_format->pb->error;
    if (error >= 0 && m_format->pb)
        error = avio_closep(&m_format->pb); // the last flush can fail too
    if (error < 0) {
        abandon(); // cut back to the last whole part, as a failure while recording is
        return error;
    }
    close();
    return 0;
}

void MediaWriter::abandon()
{
    if (!m_format)
        return;
    if (m_format->pb)
        avio_closep(&m_format->pb);
    // A failed write may leave half a cluster or fragment behind, which
    // players report as damage: cut it off (this also gives its room back).
    if (m_headerWritten && m_wholeSize > 0 && ::truncate(m_fileName.constData(), m_wholeSize) != 0)
        qWarning("Recording: cannot cut %s back to its last whole part: %s", m_fileName.constData(),
                 std::strerror(errno));
    close();
}

void MediaWriter::close()
{
    if (m_format && m_format->pb)
        avio_closep(&m_format->pb);
    avformat_free_context(m_format);
    m_format = nullptr;
    m_videoStream = m_soundStream = nullptr;
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_sound);
    sws_freeContext(m_scale);
    m_scale = nullptr;
    swr_free(&m_resample);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
    m_fifo = nullptr;
    av_frame_free(&m_picture);
    av_frame_free(&m_soundFrame);
    av_packet_free(&m_packet);
    m_havePicture = false;
    m_headerWritten = false;
}

} // namespace recording
