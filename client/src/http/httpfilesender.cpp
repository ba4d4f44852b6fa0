#include "http/httpfilesender.h"

#include "http/httpcameracontrol.h"
#include "http/httpconnection.h"
#include "http/httperror.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"
#include "settings.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

/// Replaces every match of the pattern by the text as it stands (no
/// back-references: camera names may contain anything).
void replaceAll(QString *text, const QRegularExpression &pattern, const QString &replacement)
{
    QString result;
    int last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(*text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text->midRef(last, match.capturedStart() - last);
        result += replacement;
        last = match.capturedEnd();
    }
    result += text->midRef(last);
    *text = result;
}

} // namespace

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
    const QString suffix = QFileInfo(path).completeSuffix().toCaseFolded();
    return types.value(suffix, QStringLiteral("application/octet-stream"));
}

QByteArray HttpFileSender::fillPlaceholders(const QByteArray &html, int cameraCount, int currentCamera,
                                            const QStringList &cameraNames, bool authEnabled)
{
    static const QRegularExpression selectorPattern(QStringLiteral("<!--\\s*@CAMERA-SELECTOR\\s*-->"),
                                                    QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cameraButtonPattern(QStringLiteral("<!--\\s*@CAMERA-SUBMIT-BUTTON\\s*-->"),
                                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression logoutButtonPattern(QStringLiteral("<!--\\s*@LOGOUT-SUBMIT-BUTTON\\s*-->"),
                                                        QRegularExpression::CaseInsensitiveOption);

    QString text = QString::fromUtf8(html);
    const bool selectable = cameraCount > 1 && currentCamera != -1;

    if (text.contains(selectorPattern)) {
        QString selector;
        if (selectable) {
            QString options;
            for (int i = 0; i < cameraCount; ++i) {
                const QString option = i == currentCamera
                    ? QStringLiteral("<option selected=\"selected\" value=\"%1\">%2</option>")
                    : QStringLiteral("<option value=\"%1\">%2</option>");
                options += option.arg(QString::number(i), cameraNames.value(i)) + QLatin1Char('\n');
            }
            selector = QStringLiteral("<select name=\"camera\">%1</select>").arg(options);
        }
        replaceAll(&text, selectorPattern, selector);
    }

    const QString cameraButton = selectable
        ? QStringLiteral("<input type=\"submit\" name=\"change-camera\" value=\"%1\"/>").arg(tr("Change camera"))
        : QString();
    replaceAll(&text, cameraButtonPattern, cameraButton);

    const QString logoutButton = authEnabled
        ? QStringLiteral("<input type=\"submit\" name=\"logout\" value=\"%1\"/>").arg(tr("Exit"))
        : QString();
    replaceAll(&text, logoutButtonPattern, logoutButton);

    return text.toUtf8();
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
        const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl();
        const int count = cameras ? cameras->cameraCount() : 0;
        const int current = cameras ? cameras->currentCameraIndex() : -1;
        QStringList names;
        if (count > 1 && current != -1) {
            Settings settings;
            for (int i = 0; i < count; ++i)
                names.append(settings.cameraName(i));
        }
        content = fillPlaceholders(content, count, current, names, server()->authEnabled());
    }

    HttpResponse response(200);
    response.setHeader(QStringLiteral("Content-Type"), type);
    response.setHeader(QStringLiteral("Content-Length"), content.size());
    sendResponse(response, content.size(), content.constData(), true);
}
