#include "http/httperror.h"
#include "http/httprequest.h"
#include "http/httprequestreader.h"
#include "http/httpresponse.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QtTest>

using StringMap = QMap<QString, QString>;

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot whose name ends in _data is run for its partner and does not count as a test itself, so the
// two names must stay in step.
class HttpMessageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parseHeaderRequestLine_data();
    void parseHeaderRequestLine();
    void parseHeaderResetsOnFailure();
    void parseHeaderFields_data();
    void parseHeaderFields();
    void parseHeaderLeavesFormAlone();
    void parseBody_data();
    void parseBody();
    void percentDecode_data();
    void percentDecode();
    void basicCredentials_data();
    void basicCredentials();
    void readerInPieces_data();
    void readerInPieces();

    void reasonPhrase_data();
    void reasonPhrase();
    void canonicalHeaderName_data();
    void canonicalHeaderName();
    void httpDateIsEnglishInAnyLocale();
    void headerBytesMinimal();
    void headerBytesOrder();
    void headerBytesCookies_data();
    void headerBytesCookies();
    void responseIsCopiedOnWrite();

    void httpErrorCarriesResponse();

private:
    static QList<QByteArray> lines(const QByteArray &bytes);
};

void HttpMessageTest::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumivane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.10"));
}

// Splits on the line feed and drops one trailing carriage return per line. Text that ends in a
// line break yields an extra empty entry: a header block ending in "\r\n\r\n" gives two empty
// strings at the end, and the size checks below count both.
QList<QByteArray> HttpMessageTest::lines(const QByteArray &bytes)
{
    QList<QByteArray> result = bytes.split('\n');
    for (QByteArray &line : result) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return result;
}

void HttpMessageTest::parseHeaderRequestLine_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("path");

    // Methods travel through the table as int, so the column needs no registration of the enum as
    // a meta type.
    const int none = HttpRequest::NoMethod;
    QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\n\r\n") << true << int(HttpRequest::Get) << "/";
    QTest::newRow("trailing slash") << QByteArray("GET /dir/ HTTP/1.0\r\n\r\n") << true << int(HttpRequest::Get)
                                    << "/dir";
    // Exactly one trailing slash goes: "/dir/" becomes "/dir" but "/dir//" becomes "/dir/". The
    // root row shows the exception, a lone "/" that stays.
    QTest::newRow("only one slash removed")
        << QByteArray("GET /dir// HTTP/1.0\r\n\r\n") << true << int(HttpRequest::Get) << "/dir/";
    QTest::newRow("query dropped") << QByteArray("GET /a%20b?x=1&&y HTTP/1.1\r\n\r\n") << true << int(HttpRequest::Get)
                                   << "/a b";
    // The escape is expected to act like a literal question mark: "/a%3Fb" decodes to "/a?b", and
    // the cut at the question mark leaves "/a". Cutting before decoding would give "/a?b" instead.
    QTest::newRow("encoded question mark")
        << QByteArray("GET /a%3Fb HTTP/1.1\r\n\r\n") << true << int(HttpRequest::Get) << "/a";
    QTest::newRow("utf-8 path") << QByteArray("GET /caf%C3%A9 HTTP/1.1\r\n\r\n") << true << int(HttpRequest::Get)
                                << QString::fromUtf8("/caf\xC3\xA9");
    QTest::newRow("head") << QByteArray("HEAD /index.html HTTP/1.1\r\n\r\n") << true << int(HttpRequest::Head)
                          << "/index.html";
    QTest::newRow("post") << QByteArray("POST /setup HTTP/1.1\r\n\r\n") << true << int(HttpRequest::Post) << "/setup";
    // The method is matched by its beginning, so "GETX" counts as GET. The match is
    // case-sensitive, as the lower-case row below shows.
    QTest::newRow("prefix counts") << QByteArray("GETX / HTTP/1.1\r\n\r\n") << true << int(HttpRequest::Get) << "/";
    QTest::newRow("extra spaces") << QByteArray("  GET   /x   HTTP/1.1  \r\n\r\n") << true << int(HttpRequest::Get)
                                  << "/x";
    // Blank lines ahead of the request line are skipped, yet a block made up of blank lines alone
    // is a failure.
    QTest::newRow("empty lines before") << QByteArray("\r\n\r\nGET /x HTTP/1.1\r\n\r\n") << true
                                        << int(HttpRequest::Get) << "/x";
    QTest::newRow("lower-case method") << QByteArray("get / HTTP/1.1\r\n\r\n") << false << none << "";
    QTest::newRow("unknown method") << QByteArray("OPTIONS / HTTP/1.1\r\n\r\n") << false << none << "";
    // The request line needs three parts; without the version it is rejected and no path is kept.
    QTest::newRow("two parts") << QByteArray("GET /\r\n\r\n") << false << none << "";
    QTest::newRow("empty block") << QByteArray("\r\n\r\n") << false << none << "";
    QTest::newRow("nothing") << QByteArray() << false << none << "";
}

void HttpMessageTest::parseHeaderRequestLine()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, ok);
    QFETCH(int, method);
    QFETCH(QString, path);

    HttpRequest request;
    // A new request has no method, which is also the value expected after a failed parse. The
    // failing rows therefore cannot show that old data is cleared; parseHeaderResetsOnFailure does
    // that with a reused object.
    QCOMPARE(request.method(), HttpRequest::NoMethod);
    QCOMPARE(request.parseHeader(block), ok);
    QCOMPARE(int(request.method()), method);
    QCOMPARE(request.path(), path);
}

// Parses twice with one object. The first block fills method, path, headers and cookies, so the
// failing second parse has something to clear. The Accept line of the rejected block must not show
// up either.
void HttpMessageTest::parseHeaderResetsOnFailure()
{
    HttpRequest request;
    QVERIFY(request.parseHeader("GET /x HTTP/1.1\r\nHost: a\r\nCookie: k=v\r\n\r\n"));
    QVERIFY(request.hasHeader("host"));

    QVERIFY(!request.parseHeader("BREW /pot HTTP/1.1\r\nAccept: tea\r\n\r\n"));
    QCOMPARE(request.method(), HttpRequest::NoMethod);
    QCOMPARE(request.path(), QString());
    QVERIFY(request.headers().isEmpty());
    QVERIFY(request.cookies().isEmpty());
}

void HttpMessageTest::parseHeaderFields_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<StringMap>("headers");
    QTest::addColumn<StringMap>("cookies");

    // Header names are stored in lower case and values lose their surrounding spaces, so
    // "Content-Length:  12 " is kept as "content-length" with "12".
    QTest::newRow("trimmed and case-folded")
        << QByteArray("Content-Length:  12 \r\n") << StringMap{{"content-length", "12"}} << StringMap{};
    QTest::newRow("later header replaces") << QByteArray("Content-Length: 12\r\ncontent-length: 7\r\n")
                                           << StringMap{{"content-length", "7"}} << StringMap{};
    // Only the first colon separates name from value, which keeps the port in "example.org:8080".
    QTest::newRow("value keeps later colons")
        << QByteArray("Host: example.org:8080\r\n") << StringMap{{"host", "example.org:8080"}} << StringMap{};
    // A line without a colon is not an error: the whole line becomes the name, with an empty
    // value.
    QTest::newRow("line without colon") << QByteArray("Weird Line\r\n") << StringMap{{"weird line", ""}} << StringMap{};
    QTest::newRow("cookies") << QByteArray("Cookie: session-id=ab%2Dcd; theme=dark\r\n") << StringMap{}
                             << StringMap{{"session-id", "ab-cd"}, {"theme", "dark"}};
    // Splitting "Cookie: ;Session-ID=x;;flag" at the semicolons leaves two parts that are not
    // empty. "flag" has no equals sign and gets an empty value.
    QTest::newRow("cookie name case-folded, empty parts dropped")
        << QByteArray("Cookie: ;Session-ID=x;;flag\r\n") << StringMap{} << StringMap{{"session-id", "x"}, {"flag", ""}};
    // Cookie lines are merged rather than replaced as a whole: the second line changes a to 3,
    // while b from the first line survives.
    QTest::newRow("second cookie line replaces value")
        << QByteArray("Cookie: a=1; b=2\r\nCOOKIE: a=3\r\n") << StringMap{} << StringMap{{"a", "3"}, {"b", "2"}};
}

void HttpMessageTest::parseHeaderFields()
{
    QFETCH(QByteArray, lines);
    QFETCH(StringMap, headers);
    QFETCH(StringMap, cookies);

    HttpRequest request;
    // The request line and the closing blank line are added here, so a row supplies only header
    // lines, each ending in its own "\r\n".
    QVERIFY(request.parseHeader("GET / HTTP/1.1\r\n" + lines + "\r\n"));
    QCOMPARE(request.headers(), headers);
    QCOMPARE(request.cookies(), cookies);
    // Keys are stored in lower case; asking in upper case proves that lookup folds case too.
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it) {
        QVERIFY(request.hasCookie(it.key().toUpper()));
        QCOMPARE(request.cookie(it.key().toUpper()), it.value());
    }
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        QCOMPARE(request.header(it.key().toUpper()), it.value());
    // Cookie lines go into the cookie map only, even in rows that send them.
    QVERIFY(!request.hasHeader("cookie"));
    QVERIFY(!request.hasHeader("absent"));
    QCOMPARE(request.header("absent"), QString());
}

// The reset in parseHeader covers method, path, headers and cookies but not the form, so a form
// parsed earlier survives a new header.
void HttpMessageTest::parseHeaderLeavesFormAlone()
{
    HttpRequest request;
    request.parseBody("a=1");
    QVERIFY(request.parseHeader("GET / HTTP/1.1\r\n\r\n"));
    QCOMPARE(request.formValue("a"), QStringLiteral("1"));
}

void HttpMessageTest::parseBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<StringMap>("form");

    // A plus sign is not turned into a space, so "Change+camera" arrives with its plus. Code that
    // compares submitted button texts has to expect this.
    QTest::newRow("plus stays") << QByteArray("camera=1&change-camera=Change+camera")
                                << StringMap{{"camera", "1"}, {"change-camera", "Change+camera"}};
    QTest::newRow("later key replaces") << QByteArray("A=1&a=2") << StringMap{{"a", "2"}};
    // The body is split at "&" and "=" before decoding. "a%26b%3Dc" therefore stays one value,
    // "a&b=c"; decoding first would break it into two fields.
    QTest::newRow("decoded name and value") << QByteArray("na%6De=a%26b%3Dc") << StringMap{{"name", "a&b=c"}};
    QTest::newRow("no value and empty parts") << QByteArray("&&logout&&") << StringMap{{"logout", ""}};
    // Whitespace around the whole body is removed first, otherwise the name would start with
    // spaces and the value would end in a line break.
    QTest::newRow("trimmed body") << QByteArray("  x=1\r\n") << StringMap{{"x", "1"}};
    QTest::newRow("empty") << QByteArray() << StringMap{};
}

void HttpMessageTest::parseBody()
{
    QFETCH(QByteArray, body);
    QFETCH(StringMap, form);

    HttpRequest request;
    // A leftover field from an earlier body shows that parseBody replaces the form instead of
    // adding to it. In the "empty" row this also proves that an empty body succeeds and clears the
    // form.
    request.parseBody("stale=1");
    QVERIFY(request.parseBody(body));
    QCOMPARE(request.form(), form);
    for (auto it = form.cbegin(); it != form.cend(); ++it) {
        QVERIFY(request.hasFormValue(it.key().toUpper()));
        QCOMPARE(request.formValue(it.key().toUpper()), it.value());
    }
}

void HttpMessageTest::percentDecode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("plain") << "abc"
                           << "abc";
    QTest::newRow("plus") << "a+b"
                          << "a+b";
    QTest::newRow("lower-case hex") << "%2f%2F"
                                    << "//";
    // Escapes are collected as bytes and read as UTF-8: C3 and A9 together give one character, not
    // two.
    QTest::newRow("utf-8") << "%C3%A9" << QString::fromUtf8("\xC3\xA9");
    // Malformed escapes are copied unchanged rather than dropped or reported, whether the digits
    // are not hexadecimal or one is absent.
    QTest::newRow("not hex") << "%zz%4"
                             << "%zz%4";
    QTest::newRow("percent at end") << "100%"
                                    << "100%";
    // Decoding makes a single pass: "%25" gives "%", and the "41" after it is left as text. A
    // second pass would turn the result into "A".
    QTest::newRow("encoded percent") << "%2541"
                                     << "%41";
}

void HttpMessageTest::percentDecode()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(HttpRequest::percentDecode(text), decoded);
}

void HttpMessageTest::basicCredentials_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const auto authorization = [](const QByteArray &value) { return "Authorization: " + value + "\r\n"; };
    QTest::newRow("plain") << authorization("Basic " + QByteArray("admin:secret").toBase64()) << true << "admin"
                           << "secret";
    QTest::newRow("scheme in any case, extra spaces")
        << authorization("  bAsIc   " + QByteArray("a:b").toBase64()) << true << "a"
        << "b";
    // The split is at the first colon: "u::p:q" gives the user "u" and the password ":p:q". A user
    // name can thus not contain a colon, but a password can.
    QTest::newRow("password keeps its colons")
        << authorization("Basic " + QByteArray("u::p:q").toBase64()) << true << "u"
        << ":p:q";
    QTest::newRow("empty user and password") << authorization("Basic " + QByteArray(":").toBase64()) << true << ""
                                             << "";
    // The decoded bytes are read as Latin-1, one character per byte. E9 and FF would not form
    // valid text here if read as UTF-8.
    QTest::newRow("Latin-1 bytes") << authorization("Basic " + QByteArray("\xE9t\xE9:\xFF").toBase64()) << true
                                   << QString::fromLatin1("\xE9t\xE9") << QString::fromLatin1("\xFF");
    // Decoded text without a colon counts as no credentials, unlike a lone ":", which gives an
    // empty user and an empty password.
    QTest::newRow("no colon") << authorization("Basic " + QByteArray("admin").toBase64()) << false << ""
                              << "";
    QTest::newRow("other scheme") << authorization("Bearer " + QByteArray("a:b").toBase64()) << false << ""
                                  << "";
    QTest::newRow("scheme only") << authorization("Basic") << false << ""
                                 << "";
    QTest::newRow("no header") << QByteArray() << false << ""
                               << "";
}

void HttpMessageTest::basicCredentials()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, found);
    QFETCH(QString, user);
    QFETCH(QString, password);

    HttpRequest request;
    QVERIFY(request.parseHeader("GET / HTTP/1.1\r\n" + header + "\r\n"));
    // The marker text shows whether the output arguments were written: on failure the user must
    // still hold it.
    QString readUser = QStringLiteral("untouched");
    QString readPassword = QStringLiteral("untouched");
    QCOMPARE(request.basicCredentials(&readUser, &readPassword), found);
    if (found) {
        QCOMPARE(readUser, user);
        QCOMPARE(readPassword, password);
    } else {
        QCOMPARE(readUser, QStringLiteral("untouched"));
    }
}

void HttpMessageTest::readerInPieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("outcome"); // 0: incomplete, 1: complete, -1: invalid header, else the status thrown
    QTest::addColumn<QString>("path");
    QTest::addColumn<StringMap>("form");

    const QByteArray post = "POST /setup HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    QTest::newRow("get") << QByteArray("GET /a HTTP/1.1\r\nHost: x\r\n\r\n") << 1000 << 1 << "/a" << StringMap{};
    // The announced 9 bytes include the final "&", whose empty part adds no field to the form.
    QTest::newRow("form post") << post + "Content-Length: 9\r\n\r\ncamera=1&" << 1000 << 1 << "/setup"
                               << StringMap{{"camera", "1"}};
    // Only 8 of 20 announced bytes arrive, so the reader keeps asking for more. Path and form are
    // compared for outcome 1 only, so their values in other rows have no effect.
    QTest::newRow("body still coming") << post + "Content-Length: 20\r\n\r\ncamera=1" << 1000 << 0 << "/setup"
                                       << StringMap{};
    // Content-Length bounds the body: 3 bytes give "a=1", and the "&b=2" behind them stays out of
    // the form even when it arrives in the same piece.
    QTest::newRow("only its length of the body")
        << post + "Content-Length: 3\r\n\r\na=1&b=2" << 1000 << 1 << "/setup" << StringMap{{"a", "1"}};
    // A length that is not a number behaves like zero: the request is complete at the end of the
    // header, with an empty form.
    QTest::newRow("length not a number") << post + "Content-Length: many\r\n\r\na=1" << 1000 << 1 << "/setup"
                                         << StringMap{};
    // A negative length neither completes the request nor raises an error; the reader goes on
    // reporting it as incomplete.
    QTest::newRow("negative length waits")
        << post + "Content-Length: -5\r\n\r\na=1" << 1000 << 0 << "/setup" << StringMap{};
    QTest::newRow("header without its end")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << 1000 << 0 << "" << StringMap{};
    QTest::newRow("bad request line") << QByteArray("BREW / HTTP/1.1\r\n\r\n") << 1000 << -1 << "" << StringMap{};
    QTest::newRow("post not a form") << QByteArray(
        "POST /setup HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx")
                                     << 1000 << 501 << "" << StringMap{};
    QTest::newRow("post without length") << post + "\r\na=1" << 1000 << 411 << "" << StringMap{};
    // The header is 73 bytes long against a limit of 64: 16 for the request line, 55 for the X
    // line and 2 for the blank line.
    QTest::newRow("header past the limit")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(50, 'y') + "\r\n\r\n") << 64 << 413 << "" << StringMap{};
    // The limit also holds while a line has no end yet. Otherwise a sender that never ends its
    // line could make the reader buffer without bound.
    QTest::newRow("unfinished line past the limit")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(100, 'y')) << 64 << 413 << "" << StringMap{};
    // The limit covers header and body together. The header takes 93 bytes and fits in 120; the 40
    // bytes of body fit on their own too, but the sum of 133 does not.
    QTest::newRow("body past the limit") << post + "Content-Length: 40\r\n\r\n" + QByteArray(40, 'z') << 120 << 413
                                         << "" << StringMap{};
}

// The bytes reach the reader in pieces of every size from one byte to all of
// them at once, as a socket may deliver them; the outcome never depends on how.
void HttpMessageTest::readerInPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, limit);
    QFETCH(int, outcome);
    QFETCH(QString, path);
    QFETCH(StringMap, form);

    // Each piece size gets its own buffer and reader, since a reader keeps its progress between
    // calls. A row with empty bytes would skip this loop and check nothing.
    for (int piece = 1; piece <= bytes.size(); ++piece) {
        QByteArray arrived;
        // The buffer works directly on the array, so bytes appended below become readable while
        // the device is open. The array is declared first and so outlives the device.
        QBuffer device(&arrived);
        QVERIFY(device.open(QIODevice::ReadOnly));
        HttpRequestReader reader(limit);
        int result = 0;
        try {
            // Feeding stops as soon as the request is complete, so later pieces are not delivered.
            // mid() shortens the last piece: 9 bytes in pieces of 4 arrive as 4, 4 and 1.
            for (int at = 0; at < bytes.size() && result == 0; at += piece) {
                arrived += bytes.mid(at, piece);
                result = reader.read(&device) ? 1 : 0;
            }
        } catch (const HttpError &error) {
            result = error.response().statusCode();
        } catch (const Error &) {
            result = -1;
        }
        // One row covers many piece sizes, so the message names the size that failed.
        QVERIFY2(result == outcome, qPrintable(QStringLiteral("pieces of %1: %2").arg(piece).arg(result)));
        if (outcome == 1) {
            QCOMPARE(reader.request().path(), path);
            QCOMPARE(reader.request().form(), form);
        }
    }
}

void HttpMessageTest::reasonPhrase_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("phrase");

    QTest::newRow("200") << 200 << QByteArray("OK");
    QTest::newRow("302") << 302 << QByteArray("Found");
    QTest::newRow("401") << 401 << QByteArray("Unauthorized");
    QTest::newRow("408") << 408 << QByteArray("Request Time-out");
    QTest::newRow("411") << 411 << QByteArray("Length Required");
    QTest::newRow("413") << 413 << QByteArray("Request Entity Too Large");
    QTest::newRow("501") << 501 << QByteArray("Not Implemented");
    QTest::newRow("503") << 503 << QByteArray("Service Unavailable");
    QTest::newRow("505") << 505 << QByteArray("HTTP Version Not Supported");
    // Codes without a phrase of their own get a fallback text instead of an empty one, so the
    // status line keeps its three parts.
    QTest::newRow("306 unknown") << 306 << QByteArray("Unknown Status");
    QTest::newRow("299 unknown") << 299 << QByteArray("Unknown Status");
}

void HttpMessageTest::reasonPhrase()
{
    QFETCH(int, code);
    QFETCH(QByteArray, phrase);
    QCOMPARE(HttpResponse::reasonPhrase(code), phrase);
    // The phrase is checked a second time in the status line, which ties the static lookup to what
    // headerBytes writes.
    QCOMPARE(lines(HttpResponse(code).headerBytes()).first(), "HTTP/1.1 " + QByteArray::number(code) + ' ' + phrase);
}

void HttpMessageTest::canonicalHeaderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("canonical");

    QTest::newRow("content-type") << "content-type" << QByteArray("Content-Type");
    // Letters that do not start a part are lowered, so an all-capitals name comes out as
    // "Www-Authenticate". headerBytesCookies relies on that spelling.
    QTest::newRow("www-authenticate") << "WWW-AUTHENTICATE" << QByteArray("Www-Authenticate");
    QTest::newRow("double dash") << "x--y" << QByteArray("X--Y");
    // Names are written as Latin-1, one byte per character: the leading E9 is raised to C9, while
    // the last one stays E9.
    QTest::newRow("latin-1") << QString::fromUtf8("\xC3\xA9t\xC3\xA9") << QByteArray("\xC9t\xE9");
    // A character outside Latin-1 becomes a zero byte. The length 2 is given explicitly because
    // the constructor would otherwise stop at that byte and compare with "A" alone.
    QTest::newRow("beyond latin-1") << QString::fromUtf8("a\xE2\x82\xAC") << QByteArray("A\0", 2);
}

void HttpMessageTest::canonicalHeaderName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, canonical);
    QCOMPARE(HttpResponse::canonicalHeaderName(name), canonical);
}

void HttpMessageTest::httpDateIsEnglishInAnyLocale()
{
    // A default-constructed QLocale takes on the current default, so this keeps the locale to be
    // restored.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime instant(QDate(2013, 3, 5), QTime(14, 7, 9), Qt::UTC);
    const QByteArray date = HttpResponse::httpDate(instant);
    // The same instant, written as 15:07:09 at one hour east of UTC, must still print as 14:07:09
    // GMT.
    const QByteArray fromOffset = HttpResponse::httpDate(instant.toOffsetFromUtc(3600));
    const QByteArray bytes = HttpResponse(200).headerBytes();
    // Restored before the first check, since a failing QCOMPARE returns from the function and
    // would leave the German locale set for later tests.
    QLocale::setDefault(saved);

    QCOMPARE(date, QByteArray("Tue, 05 Mar 2013 14:07:09 GMT"));
    QCOMPARE(fromOffset, date);
    const QRegularExpression pattern(
        QStringLiteral("^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT$"));
    QVERIFY2(pattern.match(QString::fromLatin1(lines(bytes).at(1))).hasMatch(), bytes.constData());
}

void HttpMessageTest::headerBytesMinimal()
{
    const QByteArray bytes = HttpResponse(299).headerBytes();
    const QList<QByteArray> parts = lines(bytes);
    QVERIFY(bytes.endsWith("\r\n\r\n"));
    // Six line ends belong to the status line, Date, Server, Accept-Ranges, Connection and the
    // blank line. Counting "\r\n" here matters because lines() would also accept a bare line feed.
    QCOMPARE(bytes.count("\r\n"), 6);
    QCOMPARE(parts.size(), 7);
    QCOMPARE(parts.at(0), QByteArray("HTTP/1.1 299 Unknown Status"));
    QVERIFY(parts.at(1).startsWith("Date: "));
    QCOMPARE(parts.at(2), QByteArray("Server: Lumivane 1.0.10.0"));
    QCOMPARE(parts.at(3), QByteArray("Accept-Ranges: none"));
    QCOMPARE(parts.at(4), QByteArray("Connection: close"));
    QCOMPARE(parts.at(5), QByteArray());
}

void HttpMessageTest::headerBytesOrder()
{
    HttpResponse response(200);
    response.setHeader("Pragma", "no-cache");
    response.setHeader("Content-Type", "image/jpeg");
    response.setHeader("expires", 0);
    response.setHeader("CONTENT-LENGTH", 123);
    response.setHeader("content-length", 4567);
    response.setHeader("X-Name", QString::fromUtf8("caf\xC3\xA9"));
    response.addCookie(HttpCookie("session-id", "abc"));

    const QList<QByteArray> parts = lines(response.headerBytes());
    QCOMPARE(parts.mid(5),
             (QList<QByteArray>{
                 "Set-Cookie: session-id=abc; HttpOnly; SameSite=Strict",
                 "Content-Length: 4567",
                 "Content-Type: image/jpeg",
                 "Expires: 0",
                 "Pragma: no-cache",
                 "X-Name: caf\xC3\xA9",
                 "",
                 "",
             }));
}

void HttpMessageTest::headerBytesCookies_data()
{
    QTest::addColumn<QList<HttpCookie>>("cookies");
    QTest::addColumn<QList<QByteArray>>("expected");
    // A lifetime of 0 means that the expected text is the whole line. Otherwise it is only the
    // beginning, and the expiry date after it is computed from the number of seconds.
    QTest::addColumn<QList<int>>("lifetimes");

    QTest::newRow("no lifetime") << QList<HttpCookie>{HttpCookie("session-id", "invalid", 0)}
                                 << QList<QByteArray>{"Set-Cookie: session-id=invalid"} << QList<int>{0};
    // A cookie with a negative lifetime is written without Expires, just like one with zero, hence
    // the 0 in the last column.
    QTest::newRow("negative lifetime") << QList<HttpCookie>{HttpCookie("a", 1, -5)}
                                       << QList<QByteArray>{"Set-Cookie: a=1"} << QList<int>{0};
    // Space, semicolon, equals sign and the UTF-8 bytes of other characters are percent-encoded,
    // so a value cannot end early or start a new attribute. The characters "-._~" stay as they
    // are.
    QTest::newRow("encoded value") << QList<HttpCookie>{HttpCookie("a", "a b;c=\xC3\xA9-._~", 0)}
                                   << QList<QByteArray>{"Set-Cookie: a=a%20b%3Bc%3D%C3%A9-._~"} << QList<int>{0};
    QTest::newRow("twelve hours") << QList<HttpCookie>{HttpCookie("session-id", "0123abcd", 43200)}
                                  << QList<QByteArray>{"Set-Cookie: session-id=0123abcd; Expires="}
                                  << QList<int>{43200};
    // A cookie added under an existing name replaces the earlier one, so b=1 vanishes, and the
    // output follows the names rather than the order of adding.
    QTest::newRow("sorted by name, replaced by name")
        << QList<HttpCookie>{HttpCookie("b", "1"), HttpCookie("a", "2", 60), HttpCookie("b", "3")}
        << QList<QByteArray>{"Set-Cookie: a=2; Expires=", "Set-Cookie: b=3"} << QList<int>{60, 0};
}

void HttpMessageTest::headerBytesCookies()
{
    QFETCH(QList<HttpCookie>, cookies);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QList<int>, lifetimes);

    HttpResponse response(401);
    response.addCookies(cookies);
    response.setHeader("WWW-Authenticate", "Basic realm=\"x\"");
    const QList<QByteArray> parts = lines(response.headerBytes());
    QCOMPARE(parts.size(), 7 + expected.size() + 1);
    const QDateTime date =
        QLocale(QLocale::English)
            .toDateTime(QString::fromLatin1(parts.at(1).mid(6)), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    QVERIFY(date.isValid());

    // Every cookie is kept from the page's scripts and from other sites' requests.
    const QByteArray attributes = "; HttpOnly; SameSite=Strict";
    for (int i = 0; i < expected.size(); ++i) {
        QByteArray line = parts.at(5 + i);
        QVERIFY2(line.endsWith(attributes), line.constData());
        line.chop(attributes.size());
        if (lifetimes.at(i) == 0) {
            QCOMPARE(line, expected.at(i));
            continue;
        }
        QVERIFY2(line.startsWith(expected.at(i)), line.constData());
        const QByteArray expires = line.mid(expected.at(i).size());
        QCOMPARE(expires,
                 HttpResponse::httpDate(QDateTime(date.date(), date.time(), Qt::UTC).addSecs(lifetimes.at(i))));
    }
    QCOMPARE(parts.at(5 + expected.size()), QByteArray("Www-Authenticate: Basic realm=\"x\""));
}

// Changing a copy must leave the source alone, for headers as well as cookies, while the status
// code carries over.
void HttpMessageTest::responseIsCopiedOnWrite()
{
    HttpResponse original(200);
    original.setHeader("A", "1");
    HttpResponse copy = original;
    copy.setHeader("A", "2");
    copy.addCookie(HttpCookie("c", "v"));
    QCOMPARE(original.header("a").toString(), QStringLiteral("1"));
    QVERIFY(original.cookies().isEmpty());
    QCOMPARE(copy.header("a").toString(), QStringLiteral("2"));
    QCOMPARE(copy.statusCode(), 200);
}

void HttpMessageTest::httpErrorCarriesResponse()
{
    HttpResponse response(404);
    response.setHeader("X", "y");
    const HttpError error(response, QStringLiteral("detail"));
    QVERIFY(error.hasCode());
    QCOMPARE(error.code(), 404);
    // The message is a fixed text; what differs between errors is in the code, taken from the
    // response, and in the details.
    QCOMPARE(error.message(), QStringLiteral("HTTP error"));
    QCOMPARE(error.details(), QStringLiteral("detail"));
    QCOMPARE(error.response().statusCode(), 404);
    QCOMPARE(error.response().header("x").toString(), QStringLiteral("y"));
    // The details are optional and empty when left out.
    QCOMPARE(HttpError(HttpResponse(413)).details(), QString());
}

// Generates a main() with a QCoreApplication only, so the tests run without a display. The moc
// output is included below because the class with Q_OBJECT is defined in a source file rather than
// a header.
QTEST_GUILESS_MAIN(HttpMessageTest)
#include "tst_httpmessage.moc"
