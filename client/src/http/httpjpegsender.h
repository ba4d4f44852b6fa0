#pragma once

#include "http/httpsender.h"

#include <turbojpeg.h>

class VideoSink;

/// Answers "/image.jpg" with one JPEG still of the current camera's next frame.
class HttpJpegSender : public HttpSender
{
    Q_OBJECT

public:
    explicit HttpJpegSender(HttpConnection *connection);
    ~HttpJpegSender() override;

    void start() override;

private slots:
    void frameDataAvailable();

private:
    VideoSink *m_sink;
    tjhandle m_encoder;
};
