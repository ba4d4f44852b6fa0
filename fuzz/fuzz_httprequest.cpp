// One client's bytes, read by the connection's own request reader as they
// arrive in pieces, within the connection's size limit; then what the login
// check and the senders read of the request.
//
// The first input byte sets the size of the pieces (1 to 256 bytes), so the
// reader meets lines and bodies cut at every place a socket may cut them.

#include "common/error.h"
#include "http/httpconnection.h"
#include "http/httperror.h"
#include "http/httprequest.h"
#include "http/httprequestreader.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void touch(const QMap<QString, QString> &fields)
{
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        (void)(it.key().size() + it.value().size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int piece = 1 + data[0];
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), int(size - 1));

    QByteArray arrived;
    QBuffer device(&arrived);
    device.open(QIODevice::ReadOnly);
    HttpRequestReader reader(HttpConnection::RequestSizeLimit);
    bool complete = false;
    try {
        for (int at = 0; at < input.size() && !complete; at += piece) {
            arrived += input.mid(at, piece);
            complete = reader.read(&device);
        }
    } catch (const HttpError &error) {
        const int status = error.response().statusCode();
        if (status != 411 && status != 413 && status != 501)
            abort(); // the reader answers nothing else
        return 0;
    } catch (const Error &) {
        return 0; // a header block that does not parse: the connection aborts
    }
    if (!complete)
        return 0; // the request timer would end it

    // What the login check and the senders read of a request.
    HttpRequest &request = reader.request();
    (void)request.path().size();
    touch(request.headers());
    touch(request.cookies());
    touch(request.form());
    (void)request.cookie(QStringLiteral("session-id"));
    (void)request.formValue(QStringLiteral("password"));
    (void)HttpRequest::percentDecode(request.header(QStringLiteral("referer")));
    QString user;
    QString password;
    if (request.basicCredentials(&user, &password))
        (void)(user.size() + password.size());

    // A copy shares the data until it is written to; releasing the fields of one
    // leaves the other whole.
    HttpRequest copy = request;
    copy.releaseFields();
    touch(request.headers());
    return 0;
}
