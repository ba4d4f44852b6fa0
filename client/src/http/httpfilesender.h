#pragma once

#include "http/httpsender.h"

#include <QString>

/// Serves a web file from the resources (":/www"), "/" being "/index.html".
/// HTML files get their placeholders filled: the camera selector, the camera
/// change button and the logout button (httppage::fillPlaceholders).
class HttpFileSender : public HttpSender
{
    Q_OBJECT

public:
    HttpFileSender(const QString &path, HttpConnection *connection);

    /// Throws HttpError 404 when the file is not in the resources.
    void start() override;

    /// The content type for the case-folded complete suffix of the file name.
    static QString mimeType(const QString &path);

private:
    QString m_path;
};
