/*
 * Keeps its own copy of the reply, which outlives the throwing scope.
 */
#include "http/httperror.h"

HttpError::HttpError(const HttpResponse &response, const QString &details)
    : Error(response.statusCode(), QStringLiteral("HTTP error"), details)
    , m_response(response)
{}
