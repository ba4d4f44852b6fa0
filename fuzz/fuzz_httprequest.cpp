// Feeds one client's bytes to HttpRequest as a connection would: the header
// block line by line up to the empty line, within the connection's size limit,
// then for a form POST the body that arrived, up to its Content-Length.
//
// HttpConnection reads from its QTcpSocket on a thread of its own, so its loop
// cannot run here; the steps below follow HttpConnection::readRequest().

#include "http/httpconnection.h"
#include "http/httprequest.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kSizeLimit = HttpConnection::RequestSizeLimit;

void touch(const QMap<QString, QString> &fields)
{
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        (void)(it.key().size() + it.value().size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));

    // The header block: whole lines (ending at '\n') until the buffer ends with
    // an empty line, refused once the size limit is reached.
    QByteArray buffer;
    int at = 0;
    while (!buffer.endsWith("\r\n\r\n")) {
        const int end = input.indexOf('\n', at);
        if (end < 0)
            return 0; // no complete line left: the request timer would end it
        buffer += input.mid(at, end + 1 - at);
        at = end + 1;
        if (buffer.size() >= kSizeLimit)
            return 0; // 413
    }

    HttpRequest request;
    if (!request.parseHeader(buffer))
        return 0;

    if (request.method() == HttpRequest::Post) {
        if (request.header(QStringLiteral("content-type")).toCaseFolded()
            != QLatin1String("application/x-www-form-urlencoded"))
            return 0; // 501
        if (!request.hasHeader(QStringLiteral("content-length")))
            return 0; // 411
        bool ok = false;
        int remaining = request.header(QStringLiteral("content-length")).toInt(&ok);
        if (!ok)
            remaining = 0;
        if (remaining > 0) {
            // The connection parses a complete body before it checks the total
            // against the limit (413).
            const QByteArray body = input.mid(at, qMin(remaining, input.size() - at));
            if (body.size() == remaining)
                request.parseBody(body);
        }
    }

    // What the senders read of a request.
    (void)request.path().size();
    touch(request.headers());
    touch(request.cookies());
    touch(request.form());
    (void)request.cookie(QStringLiteral("session-id"));
    (void)request.formValue(QStringLiteral("password"));
    (void)HttpRequest::percentDecode(request.header(QStringLiteral("referer")));

    // A copy shares the data until it is written to; releasing the fields of one
    // leaves the other whole.
    HttpRequest copy = request;
    copy.releaseFields();
    touch(request.headers());
    return 0;
}
