/*
 * Parses an HTTP request in two independent steps, parseHeader() for the request line and headers
 * and parseBody() for form fields, and answers lookups from the resulting maps. Names are
 * case-folded both when stored and when looked up, so lookups ignore letter case. When a name is
 * repeated the last value wins. Text is read as Latin-1, one character per byte, so that
 * percentDecode() can get the original bytes back and read them as UTF-8.
 */
#include "http/httprequest.h"

#include <QSharedData>
#include <QStringList>

// The defaults describe a request that has not been parsed. The reference count from QSharedData
// lets several HttpRequest objects hold one instance.
class HttpRequestData : public QSharedData
{
public:
    HttpRequest::Method method = HttpRequest::NoMethod;
    QString path;
    QMap<QString, QString> headers;
    QMap<QString, QString> cookies;
    QMap<QString, QString> form;
};

namespace {

/// Splits at the first separator into a trimmed name and a trimmed value; without
/// the separator the whole text is the name and the value is empty.
QPair<QString, QString> splitAtFirst(const QString &text, QChar separator)
{
    // Only the first separator counts, so "Host: name:80" gives "Host" and "name:80".
    const int at = text.indexOf(separator);
    if (at < 0)
        return qMakePair(text.trimmed(), QString());
    return qMakePair(text.left(at).trimmed(), text.mid(at + 1).trimmed());
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString HttpRequest::percentDecode(const QString &text)
{
    // Decoding works on bytes, because one character may take several escapes: "%C3%A9" becomes a
    // single letter once the bytes are read as UTF-8.
    const QByteArray in = text.toLatin1();
    QByteArray out;
    out.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        // An escape needs two more characters after the percent sign. A cut-off or non-hex one,
        // such as "%4" at the end or "%zz", is kept as it stands.
        if (c == '%' && i + 2 < in.size()) {
            const int high = hexValue(in.at(i + 1));
            const int low = hexValue(in.at(i + 2));
            if (high >= 0 && low >= 0) {
                // For "%2F" this is 2 << 4 | 15 = 47, the slash.
                out.append(char(high << 4 | low));
                // Skips the digits, so output is not decoded twice: "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

HttpRequest::HttpRequest() : d(new HttpRequestData)
{}

// Defaulted here, where HttpRequestData is a complete type.
HttpRequest::HttpRequest(const HttpRequest &other) = default;
HttpRequest &HttpRequest::operator=(const HttpRequest &other) = default;
HttpRequest::~HttpRequest() = default;

// Returns false for an empty block, another method or a request line of fewer than three parts.
// The form is not touched here; parseBody() resets it.
bool HttpRequest::parseHeader(const QByteArray &block)
{
    d->method = NoMethod;
    d->path.clear();
    d->headers.clear();
    d->cookies.clear();

    const QStringList lines = QString::fromLatin1(block).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return false;

    const QString requestLine = lines.first().trimmed();
    // Kept local until all checks have passed, so a refused request is left with NoMethod and an
    // empty path.
    Method method;
    if (requestLine.startsWith(QLatin1String("HEAD")))
        method = Head;
    else if (requestLine.startsWith(QLatin1String("GET")))
        method = Get;
    else if (requestLine.startsWith(QLatin1String("POST")))
        method = Post;
    else
        return false;

    const QStringList parts = requestLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return false;

    // Decoding comes first, so an encoded "?" ends the path as well.
    const QString target = percentDecode(parts.at(1));
    const int query = target.indexOf(QLatin1Char('?'));
    QString path = query < 0 ? target : target.left(query);
    // "/live/" and "/live" become the same path, while the root "/" is kept.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);

    d->method = method;
    d->path = path;

    for (int i = 1; i < lines.size(); ++i) {
        // A line without a colon becomes a header with an empty value.
        const auto header = splitAtFirst(lines.at(i), QLatin1Char(':'));
        const QString name = header.first.toCaseFolded();
        // Cookies go into their own map only, so header("cookie") finds nothing.
        if (name == QLatin1String("cookie")) {
            const QStringList cookies = header.second.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString &cookie : cookies) {
                const auto pair = splitAtFirst(cookie, QLatin1Char('='));
                d->cookies.insert(pair.first.toCaseFolded(), percentDecode(pair.second));
            }
        } else {
            d->headers.insert(name, header.second);
        }
    }
    return true;
}

bool HttpRequest::parseBody(const QByteArray &body)
{
    d->form.clear();
    // Fields are split before they are decoded, so an encoded "&" or "=" stays part of its name or
    // value.
    const QStringList fields = QString::fromLatin1(body).trimmed().split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &field : fields) {
        const auto pair = splitAtFirst(field, QLatin1Char('='));
        d->form.insert(percentDecode(pair.first).toCaseFolded(), percentDecode(pair.second));
    }
    return true;
}

// Drops the maps but keeps the method and path. Lookups made afterwards behave as if no field had
// been sent.
void HttpRequest::releaseFields()
{
    d->headers = QMap<QString, QString>();
    d->cookies = QMap<QString, QString>();
    d->form = QMap<QString, QString>();
}

HttpRequest::Method HttpRequest::method() const
{
    return d->method;
}

QString HttpRequest::path() const
{
    return d->path;
}

QString HttpRequest::header(const QString &name) const
{
    // A missing header and an empty one both give an empty string; hasHeader() tells them apart.
    // Cookies and form values work the same way.
    return d->headers.value(name.toCaseFolded());
}

bool HttpRequest::hasHeader(const QString &name) const
{
    return d->headers.contains(name.toCaseFolded());
}

QString HttpRequest::cookie(const QString &name) const
{
    return d->cookies.value(name.toCaseFolded());
}

bool HttpRequest::hasCookie(const QString &name) const
{
    return d->cookies.contains(name.toCaseFolded());
}

QString HttpRequest::formValue(const QString &name) const
{
    return d->form.value(name.toCaseFolded());
}

bool HttpRequest::hasFormValue(const QString &name) const
{
    return d->form.contains(name.toCaseFolded());
}

// The reference points into the request's data, so a later parse or releaseFields() changes what
// it shows.
const QMap<QString, QString> &HttpRequest::headers() const
{
    return d->headers;
}

const QMap<QString, QString> &HttpRequest::cookies() const
{
    return d->cookies;
}

const QMap<QString, QString> &HttpRequest::form() const
{
    return d->form;
}

// Writes the outputs only on success. A missing header yields no parts and so returns false.
bool HttpRequest::basicCredentials(QString *user, QString *password) const
{
    const QStringList parts = header(QStringLiteral("authorization")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.first().toCaseFolded() != QLatin1String("basic"))
        return false;
    const QByteArray decoded = QByteArray::fromBase64(parts.last().toLatin1());
    // The first colon ends the user name, so a password may contain colons: "u:p:q" gives "u" and
    // "p:q".
    const int colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    *user = QString::fromLatin1(decoded.left(colon));
    *password = QString::fromLatin1(decoded.mid(colon + 1));
    return true;
}
