#pragma once

#include <QMap>
#include <QSharedDataPointer>
#include <QString>

class HttpRequestData;

/// A parsed HTTP request: method, path, headers, cookies and form fields.
///
/// Header, cookie and form field names are stored case-folded; the lookups
/// case-fold the name they are given. The data is implicitly shared and copied on
/// the first write. Values are not guarded and stay on one thread.
class HttpRequest
{
public:
    enum Method { Head = 0, Get = 1, Post = 2, NoMethod = 3 };

    HttpRequest();
    HttpRequest(const HttpRequest &other);
    HttpRequest &operator=(const HttpRequest &other);
    ~HttpRequest();

    /// Parses a complete header block (request line and header lines with their
    /// CR LF endings). Replaces method, path, headers and cookies; the form is left
    /// alone. On false the request is reset (method NoMethod).
    bool parseHeader(const QByteArray &block);

    /// Parses an application/x-www-form-urlencoded body into the form fields.
    /// Always succeeds.
    bool parseBody(const QByteArray &body);

    /// Frees the headers, cookies and form fields; method and path stay. For a
    /// request that has been answered but whose connection lives on (a stream).
    void releaseFields();

    Method method() const;
    QString path() const;

    QString header(const QString &name) const;
    bool hasHeader(const QString &name) const;
    QString cookie(const QString &name) const;
    bool hasCookie(const QString &name) const;
    QString formValue(const QString &name) const;
    bool hasFormValue(const QString &name) const;

    const QMap<QString, QString> &headers() const;
    const QMap<QString, QString> &cookies() const;
    const QMap<QString, QString> &form() const;

    /// The user name and password of an "Authorization: Basic" header: the
    /// Base64 text decoded and split at its first colon, read as Latin-1. False
    /// when there is no such header or no colon.
    bool basicCredentials(QString *user, QString *password) const;

    /// Replaces every "%" followed by two hexadecimal digits of the text's Latin-1
    /// bytes by that byte and reads the result as UTF-8. "+" stays as it is.
    static QString percentDecode(const QString &text);

private:
    QSharedDataPointer<HttpRequestData> d;
};
