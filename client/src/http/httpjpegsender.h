#pragma once

#include "http/httpsender.h"

#include <turbojpeg.h>

class QTimer;
class VideoSink;

/// Answers "/image.jpg" with one JPEG still of the current camera's next frame.
/// A device that delivers nothing gets the answer of no device at all once the
/// frame timeout (HttpServerContext) has passed.
class HttpJpegSender : public HttpSender
{
    Q_OBJECT

public:
    explicit HttpJpegSender(HttpConnection *connection);
    ~HttpJpegSender() override;

    void start() override;

private slots:
    void frameDataAvailable();
    void noFrame();

private:
    VideoSink *m_sink;
    QTimer *m_frameTimer;
    tjhandle m_encoder;
};
