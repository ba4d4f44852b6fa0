/*
 * Answers a request with a file from the application's resources: the path selects the resource,
 * which is read whole, filled in if it is HTML, and sent with its header in one call. A file that
 * cannot be opened raises the error before anything is written, so the connection can still send
 * the 404 reply.
 */
#include "http/httpfilesender.h"

#include "http/httpcameracontrol.h"
#include "http/httpconnection.h"
#include "http/httperror.h"
#include "http/httppage.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"
#include "settings.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

HttpFileSender::HttpFileSender(const QString &path, HttpConnection *connection) : HttpSender(connection), m_path(path)
{}

QString HttpFileSender::mimeType(const QString &path)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("htm"), QStringLiteral("text/html")},
        {QStringLiteral("css"), QStringLiteral("text/css")},
        {QStringLiteral("js"), QStringLiteral("text/javascript")},
        {QStringLiteral("text"), QStringLiteral("text/plain")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("ico"), QStringLiteral("image/x-icon")},
    };
    // Everything after the first dot counts: "INDEX.HTML" gives "html", while "a.min.js" gives
    // "min.js", which is not in the table and gets the default type.
    const QString suffix = QFileInfo(path).completeSuffix().toCaseFolded();
    return types.value(suffix, QStringLiteral("application/octet-stream"));
}

void HttpFileSender::start()
{
    const QString path = m_path == QLatin1String("/") ? QStringLiteral("/index.html") : m_path;
    QFile file(QStringLiteral(":/www") + path);
    if (!file.open(QIODevice::ReadOnly))
        throw HttpError(HttpResponse(404));
    QByteArray content = file.readAll();
    file.close();

    const QString type = mimeType(path);
    if (type == QLatin1String("text/html")) {
        // The local shared pointer keeps the control alive across both calls.
        const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl();
        const int count = cameras ? cameras->cameraCount() : 0;
        const int current = cameras ? cameras->currentCameraIndex() : -1;
        QStringList names;
        // With one camera or none selected the name list stays empty and the settings are not
        // opened.
        if (count > 1 && current != -1) {
            Settings settings;
            for (int i = 0; i < count; ++i)
                names.append(settings.cameraName(i));
        }
        content = httppage::fillPlaceholders(content, count, current, names, server()->authEnabled());
    }

    HttpResponse response(200);
    response.setHeader(QStringLiteral("Content-Type"), type);
    // Measured after filling, since the placeholders change the length.
    response.setHeader(QStringLiteral("Content-Length"), content.size());
    sendResponse(response, content.size(), content.constData(), true);
}
