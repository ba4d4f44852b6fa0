#pragma once

#include "common/error.h"
#include "http/httpresponse.h"

/// An error met while handling a request, carrying the reply to send back
/// (header block only). Its code is the reply's status code and its message
/// "HTTP error".
class HttpError : public Error
{
public:
    explicit HttpError(const HttpResponse &response, const QString &details = QString());

    const HttpResponse &response() const { return m_response; }

private:
    HttpResponse m_response;
};
