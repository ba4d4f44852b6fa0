#pragma once

#include "http/httpcookie.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

class QDateTime;
class HttpResponseData;

/// An HTTP reply's status, headers and cookies, serialised by headerBytes().
///
/// Every reply carries the fixed lines Date, Server, "Accept-Ranges: none" and
/// "Connection: close", then the cookies by name, then the headers by case-folded
/// name. The data is implicitly shared and copied on the first write.
class HttpResponse
{
public:
    explicit HttpResponse(int statusCode);
    HttpResponse(const HttpResponse &other);
    HttpResponse &operator=(const HttpResponse &other);
    ~HttpResponse();

    int statusCode() const;

    /// Stores the value (text or number) under the case-folded name.
    void setHeader(const QString &name, const QVariant &value);
    QVariant header(const QString &name) const;

    /// Stores each cookie under its name, replacing an earlier one of that name.
    void addCookie(const HttpCookie &cookie);
    void addCookies(const QList<HttpCookie> &cookies);
    QList<HttpCookie> cookies() const;

    /// The status line, the header lines and the empty line that ends them.
    QByteArray headerBytes() const;

    static QByteArray reasonPhrase(int statusCode);

    /// 'Tue, 05 Mar 2013 14:07:09 GMT': English names whatever the locale.
    static QByteArray httpDate(const QDateTime &utc);

    /// 'content-type' → "Content-Type"; characters above Latin-1 become zero bytes.
    static QByteArray canonicalHeaderName(const QString &name);

private:
    QSharedDataPointer<HttpResponseData> d;
};
