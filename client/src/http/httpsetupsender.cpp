#include "http/httpsetupsender.h"

#include "http/httpcameracontrol.h"
#include "http/httpconnection.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"

HttpSetupSender::HttpSetupSender(HttpConnection *connection) : HttpSender(connection)
{}

void HttpSetupSender::start()
{
    const HttpRequest &req = request();
    if (req.hasFormValue(QStringLiteral("logout"))) {
        server()->removeSession(req.cookie(QStringLiteral("session-id")));
    } else if (req.hasFormValue(QStringLiteral("change-camera")) && req.hasFormValue(QStringLiteral("camera"))) {
        bool ok = false;
        int index = req.formValue(QStringLiteral("camera")).toInt(&ok);
        if (!ok)
            index = 0;
        if (const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl())
            cameras->setCurrentCameraIndex(index);
    }

    // The host goes into a reply header: one carrying a line break (a lone LF
    // passes the header parser) would let the client write headers of its own.
    const QString host = req.header(QStringLiteral("host"));
    if (!host.isEmpty() && !host.contains(QLatin1Char('\n')) && !host.contains(QLatin1Char('\r'))) {
        HttpResponse response(302);
        response.setHeader(QStringLiteral("Location"), QStringLiteral("http://") + host + QLatin1Char('/'));
        sendResponse(response, true);
    } else {
        sendResponse(HttpResponse(400), true);
    }
}
