#pragma once

#include <QString>
#include <QMetaType>
#include <QVariant>

/// A cookie to set in a reply. The value is written as its text form; a lifetime
/// above 0 (seconds) gives the cookie an expiry date, 0 or less gives none.
struct HttpCookie
{
    HttpCookie() = default;
    HttpCookie(const QString &name, const QVariant &value, int lifetime = 0)
        : name(name)
        , value(value)
        , lifetime(lifetime)
    {}

    QString name;
    QVariant value;
    qint32 lifetime = 0;
};

Q_DECLARE_METATYPE(HttpCookie)
