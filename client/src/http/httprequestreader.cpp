#include "http/httprequestreader.h"

#include "http/httperror.h"
#include "http/httpresponse.h"

#include <QIODevice>

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");

} // namespace

HttpRequestReader::HttpRequestReader(int sizeLimit) : m_sizeLimit(sizeLimit)
{}

bool HttpRequestReader::read(QIODevice *device)
{
    if (!m_headerRead && !readHeader(device))
        return false;
    return readBody(device);
}

bool HttpRequestReader::readHeader(QIODevice *device)
{
    // Lines after the empty one belong to the body and stay in the device. The
    // size is checked line by line, and against a line still missing its end, so
    // an oversized block is refused before it is all in memory, let alone parsed.
    while (device->canReadLine() && !m_buffer.endsWith(kHeaderEnd)) {
        const QByteArray line = device->readLine();
        m_buffer += line;
        m_total += line.size();
        if (m_total >= m_sizeLimit)
            throw HttpError(HttpResponse(413));
    }
    if (!m_buffer.endsWith(kHeaderEnd)) {
        if (m_total + device->bytesAvailable() >= m_sizeLimit)
            throw HttpError(HttpResponse(413));
        return false;
    }

    if (!m_request.parseHeader(m_buffer))
        throw Error(QStringLiteral("Invalid request header"));
    m_buffer.clear();
    m_headerRead = true;

    if (m_request.method() == HttpRequest::Post) {
        if (m_request.header(QStringLiteral("content-type")).toCaseFolded()
            != QLatin1String("application/x-www-form-urlencoded"))
            throw HttpError(HttpResponse(501));
        if (!m_request.hasHeader(QStringLiteral("content-length")))
            throw HttpError(HttpResponse(411));
        bool ok = false;
        m_remaining = m_request.header(QStringLiteral("content-length")).toInt(&ok);
        if (!ok)
            m_remaining = 0;
    }
    return true;
}

bool HttpRequestReader::readBody(QIODevice *device)
{
    if (m_remaining == 0)
        return true;
    // A negative length never completes; the connection's request timer ends
    // such a request.
    if (m_remaining < 0)
        return false;

    // What has arrived, never the claimed length: reading asks for a buffer of
    // the size requested.
    const QByteArray data = device->read(qMin<qint64>(m_remaining, device->bytesAvailable()));
    m_buffer += data;
    m_total += data.size();
    m_remaining -= data.size();
    if (m_total >= m_sizeLimit)
        throw HttpError(HttpResponse(413));
    if (m_remaining > 0)
        return false;
    m_request.parseBody(m_buffer);
    m_buffer.clear();
    return true;
}
