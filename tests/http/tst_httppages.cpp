#include "httptestsupport.h"

#include "http/httpfilesender.h"
#include "http/httppage.h"
#include "http/httpservercontext.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QtTest>

#include <memory>

using namespace httptest;

class HttpPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mimeType_data();
    void mimeType();
    void fillPlaceholders_data();
    void fillPlaceholders();

    void servedPage_data();
    void servedPage();
    void headMatchesGet();
    void setupForm_data();
    void setupForm();

    void webFiles();

private:
    std::unique_ptr<HttpServer> m_server;
    // Outlives the per-row servers, so its counters carry over from row to row until a test calls
    // reset().
    std::shared_ptr<FakeCameras> m_cameras = std::make_shared<FakeCameras>();
    // Written by startServer() through a pointer. It has to be read again after each start, as
    // servedPage() does when it starts its server twice.
    quint16 m_port = 0;
};

void HttpPagesTest::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumivane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.10"));
}

void HttpPagesTest::init()
{
    // servedPage() leaves the login on in the settings; this keeps it out of the next run.
    setLogin(false);
    m_server = std::make_unique<HttpServer>();
}

void HttpPagesTest::cleanup()
{
    // A failed check returns from cleanup() at once, so the reset below is skipped and the next
    // init() replaces the server instead.
    QVERIFY(stopServer(m_server.get()));
    m_server.reset();
}

void HttpPagesTest::mimeType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");

    QTest::newRow("html") << "/index.html"
                          << "text/html";
    QTest::newRow("htm upper") << "/A.HTM"
                               << "text/html";
    QTest::newRow("css") << "/style.css"
                         << "text/css";
    QTest::newRow("js") << "/app.js"
                        << "text/javascript";
    // The suffix is all that follows the first dot of the file name, here "min.js". That is no
    // known suffix, so the general binary type is expected.
    QTest::newRow("complete suffix") << "/jquery.min.js"
                                     << "application/octet-stream";
    QTest::newRow("text") << "/a.text"
                          << "text/plain";
    // The dot in the folder name must not count: the suffix is "txt", not "v2/a.txt".
    QTest::newRow("txt") << "/dir.v2/a.txt"
                         << "text/plain";
    QTest::newRow("jpeg") << "/a.jpeg"
                          << "image/jpeg";
    QTest::newRow("jpg") << "/a.JPG"
                         << "image/jpeg";
    QTest::newRow("png") << "/a.png"
                         << "image/png";
    QTest::newRow("gif") << "/logo.gif"
                         << "image/gif";
    QTest::newRow("ico") << "/favicon.ico"
                         << "image/x-icon";
    // For a name that begins with a dot the rest is the suffix, "access", which has no type of its
    // own.
    QTest::newRow("dot file") << "/.access"
                              << "application/octet-stream";
    QTest::newRow("no suffix") << "/README"
                               << "application/octet-stream";
}

void HttpPagesTest::mimeType()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    QCOMPARE(HttpFileSender::mimeType(path), type);
}

void HttpPagesTest::fillPlaceholders_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QByteArray>("expected");

    // Each placeholder stands on its own line. One that is replaced by nothing leaves its line
    // break behind, which is why the empty form below has four line breaks in a row.
    const QByteArray page =
        "<form>\n<!-- @CAMERA-SELECTOR -->\n<!-- @CAMERA-SUBMIT-BUTTON -->\n<!-- @LOGOUT-SUBMIT-BUTTON -->\n</form>";
    const QStringList two = {"Camera 1", "Camera 2"};
    const QByteArray changeButton = "<input type=\"submit\" name=\"change-camera\" value=\"Change camera\"/>";
    const QByteArray exitButton = "<input type=\"submit\" name=\"logout\" value=\"Exit\"/>";

    QTest::newRow("no camera") << page << 0 << -1 << QStringList() << false << QByteArray("<form>\n\n\n\n</form>");
    QTest::newRow("one camera") << page << 1 << 0 << QStringList{"Camera 1"} << false
                                << QByteArray("<form>\n\n\n\n</form>");
    // Two names are there, but with -1 as the current camera neither the selector nor its button
    // may appear.
    QTest::newRow("two cameras, none current")
        << page << 2 << -1 << two << false << QByteArray("<form>\n\n\n\n</form>");
    // Option values are indexes from 0, so current = 1 marks "Camera 2". The change button fills
    // the second line, and the logout line stays empty because auth is false.
    QTest::newRow("two cameras") << page << 2 << 1 << two << false
                                 << QByteArray(
                                        "<form>\n<select name=\"camera\"><option value=\"0\">Camera 1</option>\n"
                                        "<option selected=\"selected\" value=\"1\">Camera 2</option>\n</select>\n"
                                        + changeButton + "\n\n</form>");
    QTest::newRow("login on") << page << 1 << 0 << QStringList{"Camera 1"} << true
                              << QByteArray("<form>\n\n\n" + exitButton + "\n</form>");
    // A name is text, shown as typed: no back-references, no markup.
    QTest::newRow("names as typed") << QByteArray("<!-- @CAMERA-SELECTOR -->") << 2 << 0
                                    << QStringList{QString::fromUtf8("Gate \\1 $1 & <b>\xC3\xA9</b>"), "%2"} << false
                                    << QByteArray("<select name=\"camera\"><option selected=\"selected\" "
                                                  "value=\"0\">Gate \\1 $1 &amp; &lt;b&gt;\xC3\xA9&lt;/b&gt;</option>\n"
                                                  "<option value=\"1\">%2</option>\n</select>");
    // Blanks around the name may be missing, repeated or a tab, and letter case is ignored. With
    // no camera the selector becomes nothing, so "a" and "b" meet.
    QTest::newRow("spacing and case") << QByteArray("a<!--@camera-selector-->b<!--   @Logout-Submit-Button\t-->c") << 0
                                      << -1 << QStringList() << true << QByteArray("ab" + exitButton + "c");
    QTest::newRow("every occurrence") << QByteArray("<!-- @LOGOUT-SUBMIT-BUTTON -->|<!-- @LOGOUT-SUBMIT-BUTTON -->")
                                      << 0 << -1 << QStringList() << true << QByteArray(exitButton + "|" + exitButton);
    // "@CAMERA" is just the beginning of a known name and must stay. The UTF-8 bytes and the \r\n
    // must also come through unchanged.
    QTest::newRow("other text untouched") << QByteArray("\xC3\xA9<!-- @OTHER -->\r\n<!-- @CAMERA -->") << 2 << 0 << two
                                          << true << QByteArray("\xC3\xA9<!-- @OTHER -->\r\n<!-- @CAMERA -->");
}

void HttpPagesTest::fillPlaceholders()
{
    QFETCH(QByteArray, html);
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(QStringList, names);
    QFETCH(bool, auth);
    QFETCH(QByteArray, expected);
    QCOMPARE(httppage::fillPlaceholders(html, count, current, names, auth), expected);
}

void HttpPagesTest::servedPage_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("withControl");
    QTest::addColumn<bool>("selector");

    // This row starts the server without any camera control; the page must still be served, just
    // without a selector.
    QTest::newRow("no camera control") << 0 << -1 << false << false;
    QTest::newRow("one camera") << 1 << 0 << true << false;
    QTest::newRow("two cameras") << 2 << 1 << true << true;
}

void HttpPagesTest::servedPage()
{
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(bool, withControl);
    QFETCH(bool, selector);

    m_cameras->reset(count, current);
    if (withControl)
        m_server->setCameraControl(m_cameras);
    {
        Settings settings;
        settings.setCameraName(0, QStringLiteral("Front door"));
        // Camera index 1 is stored under number 2. With its name removed, the page is expected to
        // show the default "Camera 2" next to the stored "Front door".
        settings.remove(QStringLiteral("Camera/2/Name"));
    }
    // With false the server runs without login, so the first reply must not contain a logout
    // button.
    QVERIFY(startServer(m_server.get(), false, &m_port));

    const Reply reply = exchange(m_port, "GET / HTTP/1.1\r\n\r\n");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), QByteArray("text/html"));
    QCOMPARE(reply.header("Content-Length").toInt(), reply.body.size());
    // No placeholder may reach the browser, not even one that was filled with nothing.
    QVERIFY(!reply.body.contains("@CAMERA") && !reply.body.contains("@LOGOUT"));
    QVERIFY(!reply.body.contains("name=\"logout\""));
    QVERIFY(reply.body.contains("<title>Lumivane</title>"));
    QCOMPARE(reply.body.contains("<select name=\"camera\">"), selector);
    QCOMPARE(reply.body.contains("name=\"change-camera\" value=\"Change camera\""), selector);
    if (selector) {
        QVERIFY(reply.body.contains("<option value=\"0\">Front door</option>\n"
                                    "<option selected=\"selected\" value=\"1\">Camera 2</option>\n</select>"));
    }

    // The same page behind the login has the logout button.
    QVERIFY(stopServer(m_server.get()));
    setLogin(true, QStringLiteral("u"), QStringLiteral("p"));
    // With true the login settings written just above take effect. The stop has to come first,
    // because starting a running server changes nothing.
    QVERIFY(startServer(m_server.get(), true, &m_port));
    const Reply withLogin = exchange(m_port, "GET /index.html HTTP/1.1\r\n" + basicAuthorization("u", "p") + "\r\n");
    QCOMPARE(withLogin.status, 200);
    QVERIFY(withLogin.body.contains("<input type=\"submit\" name=\"logout\" value=\"Exit\"/>"));
    QCOMPARE(withLogin.body.contains("<select name=\"camera\">"), selector);
}

// The page is the harder case: its length after the placeholders are filled differs from that of
// the stored file, and HEAD has to announce the length that GET really sends.
void HttpPagesTest::headMatchesGet()
{
    QVERIFY(startServer(m_server.get(), false, &m_port));
    for (const QByteArray &path : {QByteArray("/index.html"), QByteArray("/logo.gif")}) {
        const Reply get = exchange(m_port, "GET " + path + " HTTP/1.1\r\n\r\n");
        const Reply head = exchange(m_port, "HEAD " + path + " HTTP/1.1\r\n\r\n");
        QCOMPARE(head.status, 200);
        QVERIFY(head.closed);
        QVERIFY(head.body.isEmpty());
        // Without this check, an empty GET reply would match a HEAD length of 0 and the test would
        // prove nothing.
        QVERIFY(!get.body.isEmpty());
        QCOMPARE(head.header("Content-Length"), QByteArray::number(get.body.size()));
        QCOMPARE(head.header("Content-Type"), get.header("Content-Type"));
    }
}

void HttpPagesTest::setupForm_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("requested"); // -100: no camera change

    auto post = [](const QByteArray &headers, const QByteArray &body) {
        return "POST /setup HTTP/1.1\r\n" + headers
            + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    };
    const QByteArray host = "Host: 192.168.1.20:8080\r\n";
    const QByteArray root = "http://192.168.1.20:8080/";

    QTest::newRow("change camera") << post(host, "camera=1&change-camera=Change+camera") << 302 << root << 1;
    QTest::newRow("field names in any case") << post(host, "CAMERA=0&Change-Camera=x") << 302 << root << 0;
    QTest::newRow("not a number") << post(host, "camera=two&change-camera=x") << 302 << root << 0;
    QTest::newRow("out of range passed on") << post(host, "camera=7&change-camera=x") << 302 << root << 7;
    QTest::newRow("camera without button") << post(host, "camera=1") << 302 << root << -100;
    QTest::newRow("button without camera") << post(host, "change-camera=x") << 302 << root << -100;
    QTest::newRow("logout wins") << post(host, "logout=Exit&camera=1&change-camera=x") << 302 << root << -100;
    QTest::newRow("get without form") << QByteArray("GET /setup HTTP/1.1\r\n" + host + "\r\n") << 302 << root << -100;
    QTest::newRow("get ignores query") << QByteArray("GET /setup?camera=1&change-camera=x HTTP/1.1\r\n" + host + "\r\n")
                                       << 302 << root << -100;
    QTest::newRow("no host, action still done")
        << post(QByteArray(), "camera=1&change-camera=x") << 400 << QByteArray() << 1;
    // Not a name this server answers, so nothing of it reaches a reply header.
    QTest::newRow("host with a line break")
        << QByteArray("GET /setup HTTP/1.1\r\nHost: a\nSet-Cookie: x=y\r\n\r\n") << 421 << QByteArray() << -100;
}

void HttpPagesTest::setupForm()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(int, requested);

    m_cameras->reset(2, 0);
    m_server->setCameraControl(m_cameras);
    QVERIFY(startServer(m_server.get(), false, &m_port));

    const Reply reply = exchange(m_port, request);
    QVERIFY(reply.closed);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("Location"), location);
    QVERIFY(reply.body.isEmpty());
    QVERIFY(reply.cookies.isEmpty());
    // After reset() `requested` reads -100 until a change is asked for, so -100 in a row stands
    // for zero calls and any other value for exactly one.
    QCOMPARE(m_cameras->changes.load(), requested == -100 ? 0 : 1);
    QCOMPARE(m_cameras->requested.load(), requested);
}

void HttpPagesTest::webFiles()
{
    const QImage logo(QStringLiteral(":/www/logo.gif"));
    QCOMPARE(logo.size(), QSize(145, 80));
    const QImage icon(QStringLiteral(":/www/favicon.ico"));
    QCOMPARE(icon.size(), QSize(16, 16));

    QFile page(QStringLiteral(":/www/index.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    QVERIFY(html.contains("XHTML 1.1"));
    QVERIFY(html.contains("<title>Lumivane</title>"));
    QVERIFY(html.contains("href=\"style.css\""));
    QVERIFY(!html.contains("[if IE"));
    // One script of its own (no file of it is served), which writes the status
    // line as text only: nothing from the server ever becomes markup.
    QCOMPARE(html.count("<script"), 1);
    QVERIFY(html.contains("<script type=\"text/javascript\">"));
    QVERIFY(html.contains(".textContent = "));
    for (const char *markupSink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"})
        QVERIFY2(!html.contains(markupSink), markupSink);
    const int head = html.indexOf("id=\"head\"");
    const int view = html.indexOf("<img id=\"view\" src=\"mjpeg\"");
    const int signal = html.indexOf("<p id=\"signal\"></p>");
    const int form = html.indexOf("<form id=\"setup\" action=\"setup\" method=\"post\">");
    QVERIFY(head > 0 && view > head && signal > view && form > signal);
    QVERIFY(html.indexOf("logo.gif") > head);
    QVERIFY(
        html.contains("\n<!-- @CAMERA-SELECTOR -->\n<!-- @CAMERA-SUBMIT-BUTTON -->\n<!-- @LOGOUT-SUBMIT-BUTTON -->\n"));

    QFile style(QStringLiteral(":/www/style.css"));
    QVERIFY(style.open(QIODevice::ReadOnly));
    const QByteArray css = style.readAll();
    QVERIFY(css.contains("Verdana, Helvetica, Arial, serif"));
    QVERIFY(css.contains("3px ridge silver"));
}

// Creates a QCoreApplication without a GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(HttpPagesTest)
#include "tst_httppages.moc"
