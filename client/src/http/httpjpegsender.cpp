#include "http/httpjpegsender.h"

#include "device/videosink.h"
#include "http/httpcameracontrol.h"
#include "http/httpconnection.h"
#include "http/httperror.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

HttpJpegSender::HttpJpegSender(HttpConnection *connection)
    : HttpSender(connection)
    , m_sink(new VideoSink(this))
    , m_frameTimer(new QTimer(this))
    , m_encoder(tjInitCompress())
{
    if (!m_encoder)
        qFatal("HttpJpegSender: Unable to create the JPEG encoder: %s", tjGetErrorStr());
    m_sink->setSingleFrame(true);
    connect(m_sink, &VideoSink::frameDataAvailable, this, &HttpJpegSender::frameDataAvailable);
    // noFrame() sends a reply, so the timer must not repeat.
    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, &HttpJpegSender::noFrame);
}

HttpJpegSender::~HttpJpegSender()
{
    if (tjDestroy(m_encoder) != 0)
        qFatal("HttpJpegSender: Unable to release the JPEG encoder: %s", tjGetErrorStr());
}

void HttpJpegSender::start()
{
    // An inactive sink takes no frame, so it is activated before it is attached.
    m_sink->setActive(true);
    const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl();
    // Without a camera the 404 goes out at once and the timer is never started.
    if (!cameras || cameras->cameraCount() <= 0) {
        qDebug() << "HttpJpegSender: Video device is not active";
        sendResponse(HttpResponse(404), true);
        return;
    }
    cameras->addVideoSink(m_sink);
    m_frameTimer->start(server()->stillFrameTimeout());
}

void HttpJpegSender::noFrame()
{
    // Inactive, the sink takes no frame any more: a late one cannot follow this
    // reply.
    m_sink->setActive(false);
    // Logged for the first still of a silent spell only.
    if (server()->stillGotNoFrame())
        qDebug() << "HttpJpegSender: No frame from the video device, giving up";
    sendResponse(HttpResponse(404), true);
}

void HttpJpegSender::frameDataAvailable()
{
    m_frameTimer->stop();
    server()->stillGotFrame();
    try {
        QByteArray scratch;
        const VideoFrameInfo info = m_sink->frameInfo();
        const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl();
        const httpframe::Parameters parameters =
            httpframe::pictureParameters(info, cameras ? cameras->pictureOptions() : picture::PictureOptions());
        const QByteArray jpeg = server()->frameCache().encode(m_encoder, &scratch, m_sink->frameData(), info.size,
                                                              httpframe::Failure::AsHttp500, parameters);
        const int size = jpeg.size();
        HttpResponse response(200);
        response.setHeader(QStringLiteral("Expires"), 0);
        response.setHeader(QStringLiteral("Pragma"), QStringLiteral("no-cache"));
        response.setHeader(QStringLiteral("Content-Type"), QStringLiteral("image/jpeg"));
        response.setHeader(QStringLiteral("Content-Length"), size);
        sendResponse(response, size, jpeg.constData(), true);
    } catch (const HttpError &error) {
        qDebug() << "HttpJpegSender: Error processing frame data" << error;
        sendResponse(error.response(), true);
    } catch (const Error &error) {
        qDebug() << "HttpJpegSender: Error processing frame data" << error;
        socket()->abort();
    }
}
