#pragma once

#include "http/httprequest.h"

#include <QByteArray>

class QIODevice;

/// Reads one request from a device as its bytes arrive: the header block line
/// by line up to the empty line, then a form body of the length it announces,
/// all within a size limit. The connection feeds it its socket; nothing here
/// waits or owns the device.
class HttpRequestReader
{
public:
    explicit HttpRequestReader(int sizeLimit);

    /// Reads what `device` has for the request so far. True once the request is
    /// complete; then request() holds it and nothing more is read. Throws an
    /// HttpError carrying the reply for a request that is too large (413), a POST
    /// that is not a form (501) or has no length (411), and an Error for a header
    /// block that does not parse.
    bool read(QIODevice *device);

    /// The request read; complete once read() has returned true.
    const HttpRequest &request() const { return m_request; }
    HttpRequest &request() { return m_request; }

private:
    bool readHeader(QIODevice *device);
    bool readBody(QIODevice *device);

    const int m_sizeLimit;
    HttpRequest m_request;
    QByteArray m_buffer;
    qint32 m_total = 0;     ///< bytes taken from the device so far
    qint32 m_remaining = 0; ///< body bytes still to come; negative never completes
    bool m_headerRead = false;
};
