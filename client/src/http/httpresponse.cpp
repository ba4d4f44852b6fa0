#include "http/httpresponse.h"

#include "common/version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QSharedData>

// The header only declares this type. QSharedDataPointer needs the full definition to copy and
// delete it, which is why the special members are defaulted below and not in the class.
class HttpResponseData : public QSharedData
{
public:
    qint32 statusCode = 0;
    QMap<QString, QVariant> headers;
    QMap<QString, HttpCookie> cookies;
};

namespace {

// Byte arrays go out unchanged, since a detour through QString would damage bytes that are not
// valid UTF-8. Other values take their text form, so the number 1024 becomes "1024".
QByteArray valueBytes(const QVariant &value)
{
    if (value.type() == QVariant::ByteArray)
        return value.toByteArray();
    return value.toString().toUtf8();
}

QByteArray serverName()
{
    const utils::Version version = utils::versionFromString(QCoreApplication::applicationVersion());
    return QCoreApplication::applicationName().toLatin1() + ' ' + utils::versionToString(version, true).toLatin1();
}

} // namespace

HttpResponse::HttpResponse(int statusCode) : d(new HttpResponseData)
{
    d->statusCode = statusCode;
}

HttpResponse::HttpResponse(const HttpResponse &other) = default;
HttpResponse &HttpResponse::operator=(const HttpResponse &other) = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::statusCode() const
{
    return d->statusCode;
}

void HttpResponse::setHeader(const QString &name, const QVariant &value)
{
    // The non-const access detaches the data first, so copies made earlier keep their own headers.
    d->headers.insert(name.toCaseFolded(), value);
}

QVariant HttpResponse::header(const QString &name) const
{
    return d->headers.value(name.toCaseFolded());
}

void HttpResponse::addCookie(const HttpCookie &cookie)
{
    d->cookies.insert(cookie.name, cookie);
}

void HttpResponse::addCookies(const QList<HttpCookie> &cookies)
{
    for (const HttpCookie &cookie : cookies)
        addCookie(cookie);
}

QList<HttpCookie> HttpResponse::cookies() const
{
    return d->cookies.values();
}

QByteArray HttpResponse::headerBytes() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();

    QByteArray bytes;
    bytes.reserve(512);
    bytes += "HTTP/1.1 " + QByteArray::number(d->statusCode) + ' ' + reasonPhrase(d->statusCode) + "\r\n";
    bytes += "Date: " + httpDate(now) + "\r\n";
    bytes += "Server: " + serverName() + "\r\n";
    bytes += "Accept-Ranges: none\r\n";
    bytes += "Connection: close\r\n";

    for (auto it = d->cookies.cbegin(); it != d->cookies.cend(); ++it) {
        const HttpCookie &cookie = it.value();
        bytes += "Set-Cookie: " + cookie.name.toUtf8() + '=' + cookie.value.toString().toUtf8().toPercentEncoding();
        if (cookie.lifetime > 0)
            bytes += "; Expires=" + httpDate(now.addSecs(cookie.lifetime));
        // Out of reach of the page's scripts, and never sent along with a
        // request another site makes the browser send.
        bytes += "; HttpOnly; SameSite=Strict\r\n";
    }

    for (auto it = d->headers.cbegin(); it != d->headers.cend(); ++it)
        bytes += canonicalHeaderName(it.key()) + ": " + valueBytes(it.value()) + "\r\n";

    bytes += "\r\n";
    return bytes;
}

QByteArray HttpResponse::httpDate(const QDateTime &utc)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    // GMT is quoted literal text in the format, so the time has to be converted to UTC first.
    return english.toString(utc.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

QByteArray HttpResponse::canonicalHeaderName(const QString &name)
{
    // Lower-casing everything first means only word starts need work: "x-FRAME-options" becomes
    // "X-Frame-Options".
    QString text = name.toLower();
    for (int i = 0; i < text.size(); ++i) {
        if (i == 0 || text.at(i - 1) == QLatin1Char('-'))
            text[i] = text.at(i).toUpper();
    }
    QByteArray bytes(text.size(), '\0');
    for (int i = 0; i < text.size(); ++i) {
        const ushort code = text.at(i).unicode();
        bytes[i] = code < 256 ? char(code) : '\0';
    }
    return bytes;
}

QByteArray HttpResponse::reasonPhrase(int statusCode)
{
    switch (statusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Time-out";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown Status";
    }
}
