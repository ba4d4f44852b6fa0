#include "http/httpstatussender.h"

#include "http/httpcameracontrol.h"
#include "http/httpconnection.h"
#include "http/httperror.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"
#include "settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

QString fieldOrderName(picture::FieldOrder order)
{
    switch (order) {
    case picture::FieldOrder::TopFirst: return QStringLiteral("top");
    case picture::FieldOrder::BottomFirst: return QStringLiteral("bottom");
    case picture::FieldOrder::Progressive: break;
    }
    return QStringLiteral("progressive");
}

double oneDecimal(double value)
{
    return std::round(value * 10) / 10;
}

/// The reply's object; `cameraName` is left out when null.
QJsonObject statusObject(const HttpCameraStatus &camera, const QString &cameraName, int webViewers, qint64 uptime)
{
    const VideoDeviceStatus &device = camera.device;
    QJsonObject status;
    status.insert(QStringLiteral("device"), camera.deviceName);
    status.insert(QStringLiteral("camera"),
                  camera.cameraIndex >= 0 ? QJsonValue(camera.cameraIndex + 1) : QJsonValue(QJsonValue::Null));
    if (!cameraName.isNull())
        status.insert(QStringLiteral("cameraName"), cameraName);
    status.insert(QStringLiteral("playing"), device.playing);
    status.insert(QStringLiteral("signal"), device.signal);
    status.insert(QStringLiteral("width"), qMax(0, device.size.width()));
    status.insert(QStringLiteral("height"), qMax(0, device.size.height()));
    status.insert(QStringLiteral("pixelFormat"), device.pixelFormat);
    status.insert(QStringLiteral("standard"), device.standard);
    status.insert(QStringLiteral("standardDetected"), device.standardDetected);
    status.insert(QStringLiteral("fieldOrder"), fieldOrderName(device.fieldOrder));
    status.insert(QStringLiteral("capturedFps"), oneDecimal(device.framesPerSecond));
    status.insert(QStringLiteral("shownFps"), oneDecimal(camera.shownFramesPerSecond));
    status.insert(QStringLiteral("droppedFrames"), qint64(device.droppedFrames));
    status.insert(QStringLiteral("webViewers"), webViewers);
    status.insert(QStringLiteral("uptime"), uptime);
    return status;
}

} // namespace

HttpStatusSender::HttpStatusSender(HttpConnection *connection) : HttpSender(connection)
{}

void HttpStatusSender::start()
{
    if (request().method() == HttpRequest::Post) {
        HttpResponse refusal(405);
        refusal.setHeader(QStringLiteral("Allow"), QStringLiteral("GET, HEAD"));
        throw HttpError(refusal);
    }

    const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl();
    const HttpCameraStatus camera = cameras ? cameras->status() : HttpCameraStatus();
    // The name the page's camera selector shows for it.
    const QString cameraName = camera.cameraIndex >= 0 ? Settings().cameraName(camera.cameraIndex) : QString();
    const QByteArray body =
        QJsonDocument(statusObject(camera, cameraName, server()->streamCount(), server()->uptimeSeconds()))
            .toJson(QJsonDocument::Compact);

    HttpResponse response(200);
    response.setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    response.setHeader(QStringLiteral("Cache-Control"), QStringLiteral("no-store"));
    response.setHeader(QStringLiteral("Content-Length"), body.size());
    sendResponse(response, body.size(), body.constData(), true);
}
