#include "httptestsupport.h"
#include "support/logcapture.h"
#include "rawclient.h"
#include "requiredtool.h"

#include "http/httplingeringclose.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"

#include "common/passwordhash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace httptest;

Q_DECLARE_METATYPE(HttpCameraStatus)

namespace {

const QByteArray kUser = "Admin";
// The colon is deliberate: user and password are also joined by one, so the header must be split
// at the first colon and not at a later one. The part "pa:ss" serves as a wrong password and as
// the text searched for in the log.
const QByteArray kPassword = "pa:ss word";

// Set in the environment of this program started as a child: it then only
// serves, on a port it prints (see main()).
const char kChildServerVariable[] = "LUMIVANE_TEST_SERVE";

/// A form post whose body reaches the request limit in the middle of
/// `firstPart` bytes; `declared` is its Content-Length.
QByteArray oversizedPost(qint64 declared, int firstPart)
{
    // `declared` may differ from what is sent. The limit of 262144 bytes covers header and body
    // together, so 270000 bytes of body pass it whatever length was declared.
    return "POST /setup HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(declared) + "\r\n\r\n" + QByteArray(firstPart, 'x');
}

} // namespace

class HttpServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_log.reset(); }
    void init();
    void cleanup();

    void accessRules_data();
    void accessRules();
    void accessRulesInstalled();
    void accessRulesMissingFileKeepsRules();

    void sessionCredentials_data();
    void sessionCredentials();
    void sessionLimitDropsOldest();
    void sessionExpiry();

    void statusPaths_data();
    void statusPaths();
    void statusReport_data();
    void statusReport();
    void statusHeadAndPost();
    void webViewersFollowStreams();
    void loginFlow();
    void headerInSegments();
    void bodyLinesInHeaderSegment();
    void requestTimeout();
    void connectionLimit();
    void refusalsReachTheClient_data();
    void refusalsReachTheClient();
    void refusalCloseIsBounded();
    void hugeContentLength();
    void ipv6();

    void hostNames_data();
    void hostNames();
    void crossSiteForms_data();
    void crossSiteForms();
    void passwordGuessing();
    void expiredSessionRefused();
    void basicCredentialsKeepTheirSession();
    void emptyLoginLetsNobodyIn_data();
    void emptyLoginLetsNobodyIn();
    void listeningAddress();

    void startTwiceAndPortOverride();
    void stopLifecycle();
    void abortWhileStopping();

private:
    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<HttpServer> m_server;
    std::shared_ptr<FakeCameras> m_cameras = std::make_shared<FakeCameras>();
    quint16 m_port = 0;
    QString m_passwordHash; ///< of kPassword
    /// A clock the tests step (milliseconds since the epoch); the server's
    /// connection threads read it instead of the real one.
    std::atomic<qint64> m_now{0};
    void useTestClock()
    {
        m_now = QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
        m_server->context()->setClock([this] { return QDateTime::fromMSecsSinceEpoch(m_now, Qt::UTC); });
    }
    void advance(int seconds) { m_now += qint64(seconds) * 1000; }
};

void HttpServerTest::initTestCase()
{
    m_log = std::make_unique<LogCapture>(LogCapture::PassOn);
    QCoreApplication::setApplicationName(QStringLiteral("Lumivane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.10"));
    m_passwordHash = utils::PasswordHash::hash(QString::fromLatin1(kPassword));
    QVERIFY(!m_passwordHash.isEmpty());
}

void HttpServerTest::init()
{
    m_log->clear();
    setLogin(false);
    // Names the requests below give as their Host, allowed as a user would.
    Settings().setHttpAllowedHosts({"h", "cam.local"});
    Settings().setHttpBindAddress(QString());
    m_server = std::make_unique<HttpServer>();
}

void HttpServerTest::cleanup()
{
    // abortWhileStopping() destroys its server itself, so there may be nothing left to stop.
    if (m_server)
        QVERIFY(stopServer(m_server.get()));
    m_server.reset();
}

void HttpServerTest::accessRules_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");

    const int pub = HttpServer::Public, restricted = HttpServer::Restricted, none = HttpServer::NoAccess;
    // A path listed before the first header has no mode to take, so it stays without access.
    QTest::newRow("before any header") << QByteArray("secret.txt\npublic:\na.css\n") << "/secret.txt" << none;
    QTest::newRow("public") << QByteArray("public:\n  a.css\n") << "/a.css" << pub;
    QTest::newRow("spaced header") << QByteArray("Public :\na.css\n") << "/a.css" << pub;
    QTest::newRow("restrict") << QByteArray("restrict:\nindex.html\n") << "/index.html" << restricted;
    QTest::newRow("restricted") << QByteArray("RESTRICTED:\nindex.html\n") << "/index.html" << restricted;
    QTest::newRow("any letter case") << QByteArray("restrict:\nIndex.HTML\n") << "/INDEX.html" << restricted;
    // "private:" is no known mode. It is reported and skipped, and b.css still falls under the
    // "public:" above it.
    QTest::newRow("invalid mode keeps previous") << QByteArray("public:\nprivate:\nb.css\n") << "/b.css" << pub;
    // The slash at the end is dropped and one is put in front, so "docs/" is the rule for "/docs".
    QTest::newRow("trailing slash") << QByteArray("public:\ndocs/\n") << "/docs" << pub;
    QTest::newRow("leading slash kept") << QByteArray("public:\n/a/b.png\n") << "/a/b.png" << pub;
    QTest::newRow("comment cut") << QByteArray("public: # all\nx.css # the style\n#y.css\n") << "/x.css" << pub;
    QTest::newRow("commented out") << QByteArray("public:\n#y.css\n") << "/y.css" << none;
    // A path listed twice takes the mode of its last entry, here restricted.
    QTest::newRow("later rule wins") << QByteArray("public:\na.css\nrestrict:\na.css\n") << "/a.css" << restricted;
    QTest::newRow("no wildcards") << QByteArray("public:\n*.css\n") << "/a.css" << none;
    // A rule for a folder says nothing about the files in it.
    QTest::newRow("whole paths only") << QByteArray("public:\ndocs\n") << "/docs/a.txt" << none;
    // The file is read as UTF-8, and the \r of a Windows line end must not become part of the
    // path.
    QTest::newRow("utf-8") << QByteArray("public:\ncaf\xC3\xA9.txt\r\n") << QString::fromUtf8("/caf\xC3\xA9.txt")
                           << pub;
}

void HttpServerTest::accessRules()
{
    QFETCH(QByteArray, rules);
    QFETCH(QString, path);
    QFETCH(int, mode);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("rules")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(rules);
    // Closing flushes the buffered bytes to disk; the server opens the file by name and could
    // otherwise find it empty.
    file.close();

    QVERIFY(m_server->loadAccessRules(file.fileName()));
    QCOMPARE(int(m_server->accessMode(path)), mode);
    // A path in no rule must come out as no access, whichever rules the row loaded.
    QCOMPARE(m_server->accessMode(QStringLiteral("/never-listed")), HttpServer::NoAccess);
    // The "(2)" in the message is the line number: "private:" is the second line of that row's
    // file.
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("invalid mode keeps previous"))
        QCOMPARE(m_log->count(QStringLiteral("HttpServer: %1(2): Invalid access mode").arg(file.fileName())), 1);
}

void HttpServerTest::accessRulesInstalled()
{
    // No rules are loaded in this test, so the answers come from those the constructor installed.
    QCOMPARE(m_server->accessMode(QStringLiteral("/style.css")), HttpServer::Public);
    QCOMPARE(m_server->accessMode(QStringLiteral("/logo.gif")), HttpServer::Public);
    QCOMPARE(m_server->accessMode(QStringLiteral("/favicon.ico")), HttpServer::Public);
    QCOMPARE(m_server->accessMode(QStringLiteral("/index.html")), HttpServer::Restricted);
    // The rules file itself must not be served.
    QCOMPARE(m_server->accessMode(QStringLiteral("/.access")), HttpServer::NoAccess);
    QCOMPARE(m_log->count(QStringLiteral("Unable to load access rules")), 0);
}

void HttpServerTest::accessRulesMissingFileKeepsRules()
{
    // A failed load reports the file and returns false, but leaves the earlier rules in force, as
    // the check on /style.css shows.
    QVERIFY(!m_server->loadAccessRules(QStringLiteral("/nonexistent/rules")));
    QCOMPARE(m_log->count(QStringLiteral("HttpServer: Couldn't open file: \"/nonexistent/rules\"")), 1);
    QCOMPARE(m_server->accessMode(QStringLiteral("/style.css")), HttpServer::Public);
}

void HttpServerTest::sessionCredentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("exact") << "Admin"
                           << "pa:ss word" << true;
    // The user name is compared without regard to case, the password exactly.
    QTest::newRow("user in other case") << "aDMIN"
                                        << "pa:ss word" << true;
    QTest::newRow("password in other case") << "Admin"
                                            << "PA:SS WORD" << false;
    QTest::newRow("password prefix") << "Admin"
                                     << "pa:ss" << false;
    // The space at the end counts: passwords aren't trimmed before they are compared.
    QTest::newRow("password longer") << "Admin"
                                     << "pa:ss word " << false;
    QTest::newRow("wrong user") << "root"
                                << "pa:ss word" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void HttpServerTest::sessionCredentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    m_server->context()->configure(true, QString::fromLatin1(kUser), m_passwordHash);
    const QString id = m_server->createSession(user, password);
    QCOMPARE(!id.isEmpty(), accepted);
    QCOMPARE(m_server->hasSession(id), accepted);
    if (accepted) {
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
        m_server->removeSession(id);
        QVERIFY(!m_server->hasSession(id));
    }
    for (const QString &message : m_log->messages())
        QVERIFY2(!message.contains(QStringLiteral("pa:ss")), qPrintable(message));
}

void HttpServerTest::sessionLimitDropsOldest()
{
    HttpServerContext &context = *m_server->context();
    context.configure(true, QStringLiteral("u"), utils::PasswordHash::hash(QStringLiteral("p")));
    // One session per client: each login here comes from another address.
    const auto peer = [](int i) { return QHostAddress(QStringLiteral("10.0.0.%1").arg(i + 1)); };
    QStringList ids;
    for (int i = 0; i < HttpServerContext::SessionLimit; ++i)
        ids.append(context.createSession(QStringLiteral("u"), QStringLiteral("p"), peer(i)));
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), HttpServerContext::SessionLimit);
    QCOMPARE(context.sessionCount(), 16);

    const QString newest = context.createSession(QStringLiteral("u"), QStringLiteral("p"), peer(100));
    QCOMPARE(context.sessionCount(), 16);
    QVERIFY(!context.hasSession(ids.first()));
    for (int i = 1; i < ids.size(); ++i)
        QVERIFY(context.hasSession(ids.at(i)));
    QVERIFY(context.hasSession(newest));
}

void HttpServerTest::sessionExpiry()
{
    HttpServerContext &context = *m_server->context();
    context.configure(true, QStringLiteral("u"), utils::PasswordHash::hash(QStringLiteral("p")));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QString id = context.createSession(QStringLiteral("u"), QStringLiteral("p"));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QCOMPARE(m_server->sessionLifetime(), 720);
    QVERIFY(context.expireSessions(before.addSecs(720 * 60 - 1)));
    QVERIFY(context.hasSession(id));
    QVERIFY(!context.expireSessions(after.addSecs(720 * 60)));
    QVERIFY(!context.hasSession(id));
}

void HttpServerTest::statusPaths_data()
{
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");

    const QByteArray login = basicAuthorization(kUser, kPassword);
    const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";

    QTest::newRow("public file without login")
        << true << QByteArray("GET /style.css HTTP/1.1\r\n\r\n") << 200 << QByteArray("text/css");
    QTest::newRow("logo") << true << QByteArray("GET /logo.gif HTTP/1.1\r\n\r\n") << 200 << QByteArray("image/gif");
    QTest::newRow("icon") << true << QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n") << 200
                          << QByteArray("image/x-icon");
    QTest::newRow("page needs login") << true << QByteArray("GET /index.html HTTP/1.1\r\n\r\n") << 401 << QByteArray();
    QTest::newRow("root needs login") << true << QByteArray("GET / HTTP/1.1\r\n\r\n") << 401 << QByteArray();
    QTest::newRow("setup needs login") << true << QByteArray("GET /setup HTTP/1.1\r\nHost: h\r\n\r\n") << 401
                                       << QByteArray();
    QTest::newRow("wrong password") << true
                                    << QByteArray("GET / HTTP/1.1\r\n" + basicAuthorization(kUser, "pa:ss") + "\r\n")
                                    << 401 << QByteArray();
    QTest::newRow("not basic") << true
                               << QByteArray("GET / HTTP/1.1\r\nAuthorization: Digest "
                                             + (kUser + ':' + kPassword).toBase64() + "\r\n\r\n")
                               << 401 << QByteArray();
    QTest::newRow("login") << true << QByteArray("GET / HTTP/1.1\r\n" + login + "\r\n") << 200
                           << QByteArray("text/html");
    QTest::newRow("rules file") << true << QByteArray("GET /.access HTTP/1.1\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("unlisted file") << true << QByteArray("GET /missing.png HTTP/1.1\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("rule case, resource name case")
        << true << QByteArray("GET /Style.CSS HTTP/1.1\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("route case") << true << QByteArray("GET /MJPEG HTTP/1.1\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("escaped out of the folder")
        << false << QByteArray("GET /%2E%2E/www/style.css HTTP/1.1\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("stream without camera")
        << false << QByteArray("GET /mjpeg/ HTTP/1.1\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("still without camera")
        << false << QByteArray("GET /image.jpg HTTP/1.1\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("form with charset")
        << false
        << QByteArray("POST /setup HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded; "
                      "charset=UTF-8\r\nContent-Length: 5\r\n\r\nabcde")
        << 501 << QByteArray();
    QTest::newRow("multipart form")
        << false
        << QByteArray(
               "POST /setup HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data\r\nContent-Length: 5\r\n\r\nabcde")
        << 501 << QByteArray();
    QTest::newRow("form without length") << false << QByteArray("POST /setup HTTP/1.1\r\nHost: h\r\n" + form + "\r\n")
                                         << 411 << QByteArray();
    QTest::newRow("form with length") << false
                                      << QByteArray("POST /setup HTTP/1.1\r\nHost: h\r\n" + form
                                                    + "Content-Length: 5\r\n\r\nx=abc")
                                      << 302 << QByteArray();
    QTest::newRow("form type in other case")
        << false
        << QByteArray("POST /setup HTTP/1.1\r\nHost: h\r\nContent-Type: "
                      "Application/X-WWW-Form-Urlencoded\r\nContent-Length: 0\r\n\r\n")
        << 302 << QByteArray();
    // Exactly 256 KiB is sent, so the server has read everything when it answers
    // (a close with unread input would reset the connection).
    const QByteArray postHeader = "POST /setup HTTP/1.1\r\n" + form + "Content-Length: 300000\r\n\r\n";
    QTest::newRow("body reaching the limit")
        << false << QByteArray(postHeader + QByteArray(262144 - postHeader.size(), 'x')) << 413 << QByteArray();
    QTest::newRow("body below the limit") << false
                                          << QByteArray("POST /setup HTTP/1.1\r\nHost: h\r\n" + form
                                                        + "Content-Length: 200000\r\n\r\n" + QByteArray(200000, 'x'))
                                          << 302 << QByteArray();
    QByteArray bigHeader = "GET / HTTP/1.1\r\n";
    while (bigHeader.size() < 262144)
        bigHeader += "X-Filler: " + QByteArray(qBound(0, 262144 - bigHeader.size() - 12, 1000), 'y') + "\r\n";
    QTest::newRow("header reaching the limit") << false << bigHeader << 413 << QByteArray();
    // Refused as it arrives, not when its end comes (or the request times out).
    QTest::newRow("header line past the limit without its end")
        << false << QByteArray("GET / HTTP/1.1\r\nCookie: a=" + QByteArray(270000, 'y')) << 413 << QByteArray();
    QTest::newRow("no login needed when off")
        << false << QByteArray("GET / HTTP/1.1\r\n\r\n") << 200 << QByteArray("text/html");
    QTest::newRow("restricted file when off")
        << false << QByteArray("GET /index.html HTTP/1.1\r\n\r\n") << 200 << QByteArray("text/html");

    // The status route takes the login of the stream it describes.
    const QByteArray json = "application/json; charset=utf-8";
    QTest::newRow("status needs login") << true << QByteArray("GET /status.json HTTP/1.1\r\n\r\n") << 401
                                        << QByteArray();
    QTest::newRow("status with login") << true << QByteArray("GET /status.json HTTP/1.1\r\n" + login + "\r\n") << 200
                                       << json;
    QTest::newRow("status when off") << false << QByteArray("GET /status.json?t=1 HTTP/1.1\r\n\r\n") << 200 << json;
    QTest::newRow("status form needs login first")
        << true << QByteArray("POST /status.json HTTP/1.1\r\n" + form + "Content-Length: 0\r\n\r\n") << 401
        << QByteArray();
    QTest::newRow("status refuses a form")
        << false << QByteArray("POST /status.json HTTP/1.1\r\n" + form + "Content-Length: 0\r\n\r\n") << 405
        << QByteArray();
}

void HttpServerTest::statusPaths()
{
    QFETCH(bool, auth);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);

    setLogin(auth, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));
    QCOMPARE(m_server->authEnabled(), auth);

    const Reply reply = exchange(m_port, request);
    QVERIFY(reply.closed);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.headerLines.mid(1, 3),
             (QList<QByteArray>{"Server: Lumivane 1.0.10.0", "Accept-Ranges: none", "Connection: close"}));
    QCOMPARE(reply.header("Content-Type"), contentType);

    if (status == 200) {
        QCOMPARE(reply.header("Content-Length").toInt(), reply.body.size());
        QVERIFY(!reply.body.isEmpty());
    } else {
        // Error replies and redirects are bare header blocks.
        QVERIFY2(reply.body.isEmpty(), reply.raw.constData());
        QVERIFY(!reply.hasHeader("Content-Length"));
    }
    if (status == 401)
        QCOMPARE(reply.header("WWW-Authenticate"), QByteArray("Basic realm=\"Server requires authorization\""));
    else
        QVERIFY(!reply.hasHeader("WWW-Authenticate"));

    const bool loggedIn = auth && status == 200 && request.contains("\r\nAuthorization: Basic ");
    QCOMPARE(reply.cookies.size(), loggedIn ? 1 : 0);
}

void HttpServerTest::statusReport_data()
{
    QTest::addColumn<HttpCameraStatus>("camera");
    QTest::addColumn<QJsonObject>("expected"); // without the uptime

    HttpCameraStatus found;
    found.deviceName = QStringLiteral("USB2.0 Grabber");
    found.cameraIndex = 0;
    found.device.playing = true;
    found.device.signal = true;
    found.device.size = QSize(720, 576);
    found.device.pixelFormat = QStringLiteral("YUYV");
    found.device.framesPerSecond = 24.96;
    found.device.standard = QStringLiteral("PAL");
    found.device.standardDetected = true;
    found.device.fieldOrder = picture::FieldOrder::TopFirst;
    found.device.droppedFrames = 3;
    found.shownFramesPerSecond = 12.44;
    QTest::newRow("signal, standard found") << found
                                            << QJsonObject{{"device", "USB2.0 Grabber"},
                                                           {"camera", 1},
                                                           {"cameraName", "Camera 1"},
                                                           {"playing", true},
                                                           {"signal", true},
                                                           {"width", 720},
                                                           {"height", 576},
                                                           {"pixelFormat", "YUYV"},
                                                           {"standard", "PAL"},
                                                           {"standardDetected", true},
                                                           {"fieldOrder", "top"},
                                                           {"capturedFps", 25},
                                                           {"shownFps", 12.4},
                                                           {"droppedFrames", 3},
                                                           {"webViewers", 0}};

    // The second camera has a name of its own in the settings (see below).
    HttpCameraStatus lost = found;
    lost.cameraIndex = 1;
    lost.device.signal = false;
    lost.device.size = QSize(720, 480);
    lost.device.standard = QStringLiteral("PAL-M");
    lost.device.fieldOrder = picture::FieldOrder::BottomFirst;
    lost.device.framesPerSecond = 29.97;
    lost.device.droppedFrames = 5000000000;
    lost.shownFramesPerSecond = 0;
    QTest::newRow("signal lost") << lost
                                 << QJsonObject{{"device", "USB2.0 Grabber"},
                                                {"camera", 2},
                                                {"cameraName", "Yard \"east\" <gate>"},
                                                {"playing", true},
                                                {"signal", false},
                                                {"width", 720},
                                                {"height", 480},
                                                {"pixelFormat", "YUYV"},
                                                {"standard", "PAL-M"},
                                                {"standardDetected", true},
                                                {"fieldOrder", "bottom"},
                                                {"capturedFps", 30},
                                                {"shownFps", 0},
                                                {"droppedFrames", 5000000000LL},
                                                {"webViewers", 0}};

    HttpCameraStatus fixed = found;
    fixed.device.size = QSize(640, 480);
    fixed.device.standard = QStringLiteral("NTSC");
    fixed.device.standardDetected = false;
    fixed.device.framesPerSecond = 29.96;
    fixed.shownFramesPerSecond = 29.94;
    QTest::newRow("standard fixed by the user") << fixed
                                                << QJsonObject{{"device", "USB2.0 Grabber"},
                                                               {"camera", 1},
                                                               {"cameraName", "Camera 1"},
                                                               {"playing", true},
                                                               {"signal", true},
                                                               {"width", 640},
                                                               {"height", 480},
                                                               {"pixelFormat", "YUYV"},
                                                               {"standard", "NTSC"},
                                                               {"standardDetected", false},
                                                               {"fieldOrder", "top"},
                                                               {"capturedFps", 30},
                                                               {"shownFps", 29.9},
                                                               {"droppedFrames", 3},
                                                               {"webViewers", 0}};

    HttpCameraStatus webcam;
    webcam.deviceName = QStringLiteral("HD Webcam");
    webcam.cameraIndex = 0;
    webcam.device.playing = true;
    webcam.device.signal = true;
    webcam.device.size = QSize(1280, 720);
    webcam.device.pixelFormat = QStringLiteral("MJPG");
    webcam.device.framesPerSecond = 30;
    webcam.shownFramesPerSecond = 30;
    QTest::newRow("source without standards") << webcam
                                              << QJsonObject{{"device", "HD Webcam"},
                                                             {"camera", 1},
                                                             {"cameraName", "Camera 1"},
                                                             {"playing", true},
                                                             {"signal", true},
                                                             {"width", 1280},
                                                             {"height", 720},
                                                             {"pixelFormat", "MJPG"},
                                                             {"standard", ""},
                                                             {"standardDetected", false},
                                                             {"fieldOrder", "progressive"},
                                                             {"capturedFps", 30},
                                                             {"shownFps", 30},
                                                             {"droppedFrames", 0},
                                                             {"webViewers", 0}};

    // No camera: no number and no name.
    QTest::newRow("no device") << HttpCameraStatus()
                               << QJsonObject{{"device", ""},
                                              {"camera", QJsonValue::Null},
                                              {"playing", false},
                                              {"signal", false},
                                              {"width", 0},
                                              {"height", 0},
                                              {"pixelFormat", ""},
                                              {"standard", ""},
                                              {"standardDetected", false},
                                              {"fieldOrder", "progressive"},
                                              {"capturedFps", 0},
                                              {"shownFps", 0},
                                              {"droppedFrames", 0},
                                              {"webViewers", 0}};
}

void HttpServerTest::statusReport()
{
    QFETCH(HttpCameraStatus, camera);
    QFETCH(QJsonObject, expected);

    Settings().setCameraName(1, QStringLiteral("Yard \"east\" <gate>"));
    m_cameras->setStatus(camera);
    m_server->setCameraControl(m_cameras);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(startServer(m_server.get(), true, &m_port));

    const Reply reply = exchange(m_port, "GET /status.json HTTP/1.1\r\n\r\n");
    const qint64 elapsed = sinceStart.elapsed() / 1000;
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
    QCOMPARE(reply.header("Content-Length").toInt(), reply.body.size());

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, reply.body.constData());
    QVERIFY(document.isObject());
    QJsonObject status = document.object();
    const QJsonValue uptime = status.take(QStringLiteral("uptime"));
    QVERIFY2(uptime.isDouble() && uptime.toDouble() == std::floor(uptime.toDouble()), reply.body.constData());
    QVERIFY2(uptime.toInt() >= 0 && uptime.toInt() <= elapsed, reply.body.constData());
    QCOMPARE(status, expected);
    // Counts are written as integers, however large.
    QVERIFY2(reply.body.contains("\"droppedFrames\":"
                                 + QByteArray::number(expected.value("droppedFrames").toDouble(), 'f', 0)),
             reply.body.constData());
}

void HttpServerTest::statusHeadAndPost()
{
    HttpCameraStatus camera;
    camera.deviceName = QStringLiteral("USB2.0 Grabber");
    m_cameras->setStatus(camera);
    m_server->setCameraControl(m_cameras);
    QVERIFY(startServer(m_server.get(), true, &m_port));

    const Reply get = exchange(m_port, "GET /status.json HTTP/1.1\r\n\r\n");
    const Reply head = exchange(m_port, "HEAD /status.json HTTP/1.1\r\n\r\n");
    QCOMPARE(head.status, 200);
    QVERIFY(head.closed);
    QVERIFY2(head.body.isEmpty(), head.raw.constData());
    for (const char *name : {"Content-Type", "Cache-Control", "Content-Length"})
        QCOMPARE(head.header(name), get.header(name));

    const Reply post = exchange(m_port,
                                "POST /status.json HTTP/1.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b");
    QCOMPARE(post.status, 405);
    QCOMPARE(post.header("Allow"), QByteArray("GET, HEAD"));
    QVERIFY(post.body.isEmpty());
}

void HttpServerTest::webViewersFollowStreams()
{
    m_cameras->reset(1, 0); // a camera without frames: the streams stay open
    m_server->setCameraControl(m_cameras);
    QVERIFY(startServer(m_server.get(), true, &m_port));
    auto viewers = [this] {
        const Reply reply = exchange(m_port, "GET /status.json HTTP/1.1\r\n\r\n");
        return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("webViewers")).toInt(-1);
    };
    QCOMPARE(viewers(), 0);

    RawClient first, second;
    for (RawClient *client : {&first, &second}) {
        QVERIFY(client->connectTo(m_port));
        client->queue("GET /mjpeg HTTP/1.1\r\n\r\n");
        QVERIFY(client->sendPending());
    }
    QTRY_VERIFY(first.receive() || first.hasHeaderBlock());
    QTRY_VERIFY(second.receive() || second.hasHeaderBlock());
    QVERIFY2(first.received().startsWith("HTTP/1.1 200 "), first.received().constData());
    QVERIFY2(second.received().startsWith("HTTP/1.1 200 "), second.received().constData());
    // Counted once the header is on its way: a moment after the client may see it.
    QTRY_COMPARE(viewers(), 2);
    QCOMPARE(m_server->context()->streamCount(), 2);

    first.close();
    QTRY_COMPARE(viewers(), 1);
    second.close();
    QTRY_COMPARE(viewers(), 0);

    // A stream refused for want of a camera never counted.
    m_cameras->reset(0, -1);
    QCOMPARE(exchange(m_port, "GET /mjpeg HTTP/1.1\r\n\r\n").status, 404);
    QCOMPARE(viewers(), 0);
}

void HttpServerTest::loginFlow()
{
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));
    const QByteArray login = basicAuthorization("ADMIN", kPassword);

    // Credentials open a session; the cookie lasts twelve hours from the Date.
    Reply reply = exchange(m_port, "GET / HTTP/1.1\r\n" + login + "\r\n");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.cookies.size(), 1);
    const QByteArray id = sessionCookieValue(reply.cookies.first());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(id)).hasMatch());
    const QDateTime date =
        QLocale(QLocale::English)
            .toDateTime(QString::fromLatin1(reply.header("Date")), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    QVERIFY(date.isValid());
    QCOMPARE(reply.cookies.first(),
             "session-id=" + id + "; Expires="
                 + HttpResponse::httpDate(QDateTime(date.date(), date.time(), Qt::UTC).addSecs(12 * 3600))
                 + "; HttpOnly; SameSite=Strict");

    // The cookie alone is enough, and no new cookie is set.
    const QByteArray cookie = "Cookie: session-id=" + id + "\r\n";
    reply = exchange(m_port, "GET /index.html HTTP/1.1\r\n" + cookie + "\r\n");
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.cookies.isEmpty());

    // "invalid" counts as no cookie: the credentials log in again, into the
    // session they opened from this address.
    reply = exchange(m_port, "GET / HTTP/1.1\r\nCookie: session-id=INVALID\r\n" + login + "\r\n");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.cookies.size(), 1);
    QCOMPARE(sessionCookieValue(reply.cookies.first()), id);

    // A stale identifier is refused even with the right credentials.
    const QByteArray stale = "Cookie: session-id=0123456789abcdef0123456789abcdef\r\n";
    reply = exchange(m_port, "GET / HTTP/1.1\r\n" + stale + login + "\r\n");
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.cookies, QList<QByteArray>{"session-id=invalid; HttpOnly; SameSite=Strict"});
    QVERIFY(reply.hasHeader("WWW-Authenticate"));

    // Logging out removes the session: the same cookie then gets 401 and "invalid".
    const QByteArray logout = "logout=Exit";
    reply = exchange(m_port,
                     "POST /setup HTTP/1.1\r\nHost: cam.local:8080\r\n" + cookie
                         + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                         + QByteArray::number(logout.size()) + "\r\n\r\n" + logout);
    QCOMPARE(reply.status, 302);
    QCOMPARE(reply.header("Location"), QByteArray("http://cam.local:8080/"));
    QVERIFY(!m_server->hasSession(QString::fromLatin1(id)));
    reply = exchange(m_port, "GET / HTTP/1.1\r\n" + cookie + "\r\n");
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.cookies, QList<QByteArray>{"session-id=invalid; HttpOnly; SameSite=Strict"});

    // Public files never look at the login.
    reply = exchange(m_port, "GET /style.css HTTP/1.1\r\n" + stale + "\r\n");
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.cookies.isEmpty());

    for (const QString &message : m_log->messages())
        QVERIFY2(!message.contains(QStringLiteral("pa:ss")) && !message.contains(QString::fromLatin1(login.trimmed())),
                 qPrintable(message));
}

void HttpServerTest::headerInSegments()
{
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));

    // Had the request been handled before its empty line, the credentials of the
    // later segments would be missing and the answer would be 401.
    const QList<QByteArray> segments = {
        "GET /index", ".html HTTP/1.1\r\n", "Authoriz", basicAuthorization(kUser, kPassword).mid(8), "\r", "\n"};
    QTcpSocket socket;
    QByteArray data;
    // Collects what arrives at any time, so a reply that comes too early is noticed inside the
    // loop below.
    connect(&socket, &QIODevice::readyRead, [&] { data += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(5000));
    // Waits until the server has the connection, so the first segments don't pile up before it is
    // accepted.
    QTRY_COMPARE(m_server->connectionCount(), 1);
    // The cuts fall inside the path, after the first 8 characters of "Authorization", and between
    // the \r and \n of the empty line that ends the header.
    for (const QByteArray &segment : segments) {
        socket.write(segment);
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(data.isEmpty());
    }
    // The server closes after its reply, so the disconnected state means that the reply is
    // complete.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(parseReply(data).status, 200);
}

void HttpServerTest::bodyLinesInHeaderSegment()
{
    m_cameras->reset(2, 0);
    m_server->setCameraControl(m_cameras);
    QVERIFY(startServer(m_server.get(), false, &m_port));

    // Header and a body with line breaks in one write: the body must not be read
    // as header lines.
    const QByteArray body = "camera=1\r\n&change-camera=Change+camera\r\n";
    const Reply reply =
        exchange(m_port,
                 "POST /setup HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                 5000);
    QCOMPARE(reply.status, 302);
    QCOMPARE(m_cameras->changes.load(), 1);
    // The camera field arrives as "1" followed by a line break, and must still be read as 1.
    QCOMPARE(m_cameras->requested.load(), 1);
}

void HttpServerTest::requestTimeout()
{
    QVERIFY(startServer(m_server.get(), false, &m_port));

    // Two ways to stall: one client sends nothing at all, the other a full header and 4 of the 10
    // bytes it declared.
    QTcpSocket silent;
    QTcpSocket slowBody;
    // The spies are set up before connecting so that no disconnect can be missed.
    QSignalSpy silentClosed(&silent, &QAbstractSocket::disconnected);
    QSignalSpy slowBodyClosed(&slowBody, &QAbstractSocket::disconnected);
    QElapsedTimer elapsed;
    elapsed.start();
    silent.connectToHost(QHostAddress::LocalHost, m_port);
    slowBody.connectToHost(QHostAddress::LocalHost, m_port);
    slowBody.write("POST /setup HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: 10\r\n\r\nx=12");

    QTRY_VERIFY_WITH_TIMEOUT(silentClosed.size() == 1 && slowBodyClosed.size() == 1, 20000);
    // Together with the wait above, this places the timeout between 9.5 and 20 seconds. The clock
    // starts before the connections, so it can't read less than the server waited.
    QVERIFY2(elapsed.elapsed() >= 9500, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(m_log->count(QStringLiteral("HttpConnection: Request timed out")), 2);
    // A request that times out gets no error reply; the connection is just closed.
    QVERIFY(silent.readAll().isEmpty());
    QVERIFY(slowBody.readAll().isEmpty());
    QTRY_COMPARE(m_server->connectionCount(), 0);
}

void HttpServerTest::connectionLimit()
{
    QVERIFY(startServer(m_server.get(), false, &m_port));

    // Unfinished requests hold their connections open.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < HttpServer::ConnectionLimit; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, m_port);
        // The request line alone, without the empty line that ends a header, keeps the server
        // waiting. The socket buffers the bytes until it is connected.
        clients.back()->write("GET /style.css HTTP/1.1\r\n");
    }
    // The limit must really be reached before the next client comes, or that client would be
    // served.
    QTRY_COMPARE(m_server->connectionCount(), HttpServer::ConnectionLimit);

    const Reply refused = exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n", 5000);
    QVERIFY(refused.closed);
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.raw.left(refused.raw.indexOf("\r\n")), QByteArray("HTTP/1.1 503 Service Unavailable"));
    // The refusal consists of four header lines and nothing else.
    QCOMPARE(refused.headerLines.size(), 4);
    QVERIFY(refused.body.isEmpty());
    QCOMPARE(m_log->count(QStringLiteral("HttpServer: Connections limit exceeded")), 1);
    // The refused client doesn't count as a connection, so the number stays at the limit.
    QCOMPARE(m_server->connectionCount(), HttpServer::ConnectionLimit);

    // One client finishes its request; then there is room again.
    QSignalSpy firstClosed(clients.front().get(), &QAbstractSocket::disconnected);
    // This is the missing empty line; it completes the request, and the server answers and closes.
    clients.front()->write("\r\n");
    QVERIFY(firstClosed.wait(5000));
    // The client can see the close before the server has dropped the connection from its count,
    // hence the wait.
    QTRY_COMPARE(m_server->connectionCount(), HttpServer::ConnectionLimit - 1);
    const Reply served = exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n", 5000);
    QCOMPARE(served.status, 200);
}

void HttpServerTest::refusalsReachTheClient_data()
{
    QTest::addColumn<bool>("atLimit");
    QTest::addColumn<QByteArray>("request");
    // Sent after the header of the reply has arrived. In the second row 270000 and 130000 bytes
    // add up to the declared 400000.
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<int>("status");

    // The refused client's request is in the server's socket before the server
    // takes the connection: it is never read.
    QTest::newRow("503 at the connection limit")
        << true << QByteArray("GET /style.css HTTP/1.1\r\nHost: h\r\n\r\n") << QByteArray() << 503;
    // The client is still sending its body when the reply comes, and goes on.
    QTest::newRow("413 while the body arrives")
        << false << oversizedPost(400000, 270000) << QByteArray(130000, 'x') << 413;
}

void HttpServerTest::refusalsReachTheClient()
{
    QFETCH(bool, atLimit);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, rest);
    QFETCH(int, status);

    QVERIFY(startServer(m_server.get(), false, &m_port));
    std::vector<std::unique_ptr<QTcpSocket>> holders; // unfinished requests
    if (atLimit) {
        for (int i = 0; i < HttpServer::ConnectionLimit; ++i) {
            holders.push_back(std::make_unique<QTcpSocket>());
            holders.back()->connectToHost(QHostAddress::LocalHost, m_port);
            holders.back()->write("GET /style.css HTTP/1.1\r\n");
        }
        QTRY_COMPARE(m_server->connectionCount(), HttpServer::ConnectionLimit);
    }

    RawClient client;
    QVERIFY(client.connectTo(m_port));
    client.queue(request);
    client.sendPending();
    // Each try sends what the socket accepts and reads once everything is out. The result of
    // receive() is dropped because the header block is what counts here, not the end of the
    // stream.
    QTRY_VERIFY(client.sendPending() && (client.receive(), client.hasHeaderBlock()));
    QCOMPARE(parseReply(client.received()).status, status);

    // The rest of the request goes through, and the reply ends with a clean close,
    // not a reset.
    client.queue(rest);
    // Stops on an error too, so a broken connection shows up in the next check at once instead of
    // as a timeout.
    QTRY_VERIFY(client.sendPending() || client.sendError() != 0);
    QCOMPARE(client.sendError(), 0);
    // Closes the sending side only: the server sees the end of the input while the client can
    // still read the end of the reply.
    QVERIFY(client.shutdownSending());
    QTRY_VERIFY(client.receive());
    QCOMPARE(client.receiveError(), 0);
    QVERIFY(client.endedCleanly());
    QCOMPARE(client.pendingError(), 0);
    const Reply reply = parseReply(client.received());
    QCOMPARE(reply.status, status);
    QVERIFY(reply.body.isEmpty());
    // In the other row the waiting clients still hold their connections, so the count can't reach
    // zero there.
    if (!atLimit)
        QTRY_COMPARE(m_server->connectionCount(), 0);
}

void HttpServerTest::refusalCloseIsBounded()
{
    QVERIFY(startServer(m_server.get(), false, &m_port));

    // A client that gets its 413 and then neither sends nor closes.
    RawClient client;
    QVERIFY(client.connectTo(m_port));
    client.queue(oversizedPost(400000, 270000));
    QTRY_VERIFY(client.sendPending() && (client.receive(), client.hasHeaderBlock()));
    QCOMPARE(parseReply(client.received()).status, 413);
    // The refused connection still counts while the server waits for the client to finish.
    QCOMPARE(m_server->connectionCount(), 1);
    // The client keeps its socket open until the end of the test, so only the server's own timeout
    // can bring the count down. Four times that timeout leaves room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 4 * HttpLingeringClose::Timeout);
}

void HttpServerTest::hugeContentLength()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("A sanitizer reserves more address space than the limit leaves");
#endif
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    LV_REQUIRE_TOOL(!prlimit.isEmpty(), "prlimit");

    // A server with 1 GiB of address space: room to run, none for a 2 GiB buffer.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child is this same program; the variable makes its main() serve instead of running the
    // tests.
    environment.insert(QString::fromLatin1(kChildServerVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Log messages go to the error output. Kept apart, they can't get in front of the port line
    // that is parsed below.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // Declared after the child, the guard runs before the child is destroyed, and also when a
    // failed check leaves the function early.
    auto stop = qScopeGuard([&] {
        child.kill();
        child.waitForFinished(10000);
    });
    // 1073741824 bytes are 1 GiB. The "--" ends the options of prlimit, and the program to run
    // follows.
    child.start(prlimit,
                {QStringLiteral("--as=1073741824"), QStringLiteral("--"), QCoreApplication::applicationFilePath()});
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QByteArray output;
    // The condition itself reads, so pieces of the line add up from one try to the next. It also
    // ends when the child has exited, and the check on the port line then fails with the output
    // shown.
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += child.readAllStandardOutput()).contains('\n') || child.state() == QProcess::NotRunning, 20000);
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("^port (\\d+)\n")).match(QString::fromLatin1(output));
    QVERIFY2(port.hasMatch(), output.constData());

    // The body arrives in pieces; each read used to ask for the claimed length.
    const Reply reply = exchange(quint16(port.captured(1).toUInt()), oversizedPost(2147483647, 300000));
    // The declared length, 2147483647, is the largest 32-bit signed int. The 300000 bytes really
    // sent pass the 262144 limit, so the normal refusal is expected.
    QCOMPARE(reply.status, 413);
    // The reply alone isn't enough: the server must also have survived the request.
    QCOMPARE(child.state(), QProcess::Running);
}

void HttpServerTest::ipv6()
{
    bool hasIpv6Loopback = false;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        hasIpv6Loopback |= address == QHostAddress(QHostAddress::LocalHostIPv6);
    if (!hasIpv6Loopback)
        QSKIP("No IPv6 loopback address on this machine");

    // One start must serve both address families on the same port.
    QVERIFY(startServer(m_server.get(), false, &m_port));
    const Reply over6 =
        exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n", 5000, QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(over6.status, 200);
    const Reply over4 =
        exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n", 5000, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(over4.status, 200);
}

void HttpServerTest::hostNames_data()
{
    QTest::addColumn<QByteArray>("host"); // "%P" stands for the port; empty: no Host line
    QTest::addColumn<int>("status");

    QTest::newRow("another site's name") << QByteArray("rebind.example") << 421;
    QTest::newRow("another site's name, with port") << QByteArray("REBIND.example:%P") << 421;
    QTest::newRow("a name ending in an allowed one") << QByteArray("evil-h") << 421;
    QTest::newRow("not a port") << QByteArray("localhost:http") << 421;
    QTest::newRow("localhost") << QByteArray("localhost:%P") << 200;
    QTest::newRow("localhost, final dot") << QByteArray("LocalHost.:%P") << 200;
    QTest::newRow("IPv4 literal") << QByteArray("127.0.0.1:%P") << 200;
    QTest::newRow("IPv6 literal") << QByteArray("[::1]:%P") << 200;
    QTest::newRow("LAN address") << QByteArray("192.168.1.20") << 200;
    QTest::newRow("this machine") << QHostInfo::localHostName().toUtf8() << 200;
    QTest::newRow("this machine, .local") << QHostInfo::localHostName().toUtf8() + ".local:%P" << 200;
    QTest::newRow("allowed by the setting") << QByteArray("CAM.local:%P") << 200;
    QTest::newRow("no Host at all") << QByteArray() << 200;
}

void HttpServerTest::hostNames()
{
    // A page elsewhere that points its own name at this machine (DNS
    // rebinding) is refused, whatever the login: the browser names that site.
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    QVERIFY(startServer(m_server.get(), true, &m_port));
    host.replace("%P", QByteArray::number(m_port));
    const QByteArray hostLine = host.isEmpty() ? QByteArray() : "Host: " + host + "\r\n";
    const Reply reply = exchange(m_port, "GET /style.css HTTP/1.1\r\n" + hostLine + "\r\n");
    QCOMPARE(reply.status, status);
    QCOMPARE(m_log->contains("HttpConnection: Refused a request for host"), status == 421);
}

void HttpServerTest::crossSiteForms_data()
{
    QTest::addColumn<QByteArray>("headers"); // "%P" stands for the port
    QTest::addColumn<int>("status");

    QTest::newRow("same origin") << QByteArray("Origin: http://localhost:%P\r\n") << 302;
    QTest::newRow("same origin, other letter case") << QByteArray("Origin: http://LOCALHOST:%P\r\n") << 302;
    QTest::newRow("another site") << QByteArray("Origin: http://evil.example\r\n") << 403;
    QTest::newRow("same host, other port") << QByteArray("Origin: http://localhost:1\r\n") << 403;
    QTest::newRow("same host, other scheme") << QByteArray("Origin: https://localhost:%P\r\n") << 403;
    QTest::newRow("opaque origin") << QByteArray("Origin: null\r\n") << 403;
    QTest::newRow("referer only, another site") << QByteArray("Referer: http://evil.example/page.html\r\n") << 403;
    QTest::newRow("referer only, same origin") << QByteArray("Referer: http://localhost:%P/index.html\r\n") << 302;
    QTest::newRow("neither: not a browser") << QByteArray() << 302;
}

void HttpServerTest::crossSiteForms()
{
    // Logging out (and switching cameras) is a form: another site's page must
    // not be able to send it through the visitor's browser.
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));
    headers.replace("%P", QByteArray::number(m_port));
    Reply reply = exchange(m_port, "GET / HTTP/1.1\r\n" + basicAuthorization(kUser, kPassword) + "\r\n");
    QCOMPARE(reply.status, 200);
    const QByteArray id = sessionCookieValue(reply.cookies.value(0));

    const QByteArray logout = "logout=Exit";
    reply = exchange(m_port,
                     "POST /setup HTTP/1.1\r\nHost: localhost:" + QByteArray::number(m_port) + "\r\n" + headers
                         + "Cookie: session-id=" + id
                         + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                         + QByteArray::number(logout.size()) + "\r\n\r\n" + logout);
    QCOMPARE(reply.status, status);
    QCOMPARE(m_server->hasSession(QString::fromLatin1(id)), status == 403); // logged out only by its own page
}

void HttpServerTest::passwordGuessing()
{
    // Five wrong passwords within a minute: then 429 for a minute, even for the
    // right one. Each failure after a wait doubles it, up to fifteen minutes.
    // Every failure is logged with the address. A success starts afresh.
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));
    useTestClock();
    const QByteArray wrong = "GET / HTTP/1.1\r\n" + basicAuthorization(kUser, "guess") + "\r\n";
    const QByteArray right = "GET / HTTP/1.1\r\n" + basicAuthorization(kUser, kPassword) + "\r\n";

    // Four failures, then a quiet minute: the window forgets them.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(exchange(m_port, wrong).status, 401);
    advance(61);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(exchange(m_port, wrong).status, 401);
    QCOMPARE(m_log->count("HttpConnection: Failed login from 127.0.0.1"), 8);
    QCOMPARE(exchange(m_port, wrong).status, 401); // the fifth within the minute
    QCOMPARE(m_log->count("HttpConnection: Failed login from 127.0.0.1; no more tries for 60 s"), 1);

    Reply reply = exchange(m_port, right);
    QCOMPARE(reply.status, 429);
    QCOMPARE(reply.header("Retry-After"), QByteArray("60"));
    QVERIFY(reply.cookies.isEmpty());
    advance(59);
    QCOMPARE(exchange(m_port, right).header("Retry-After"), QByteArray("1"));
    advance(1);

    // Each failure after a wait: 120, 240, 480, 900, 900 seconds.
    for (const int wait : {120, 240, 480, 900, 900}) {
        QCOMPARE(exchange(m_port, wrong).status, 401);
        reply = exchange(m_port, wrong);
        QCOMPARE(reply.status, 429);
        QCOMPARE(reply.header("Retry-After"), QByteArray::number(wait));
        advance(wait);
    }

    QCOMPARE(exchange(m_port, right).status, 200);
    QCOMPARE(exchange(m_port, wrong).status, 401); // counting from zero again
    QCOMPARE(exchange(m_port, wrong).status, 401);
    QVERIFY(m_log->contains("HttpConnection: Login refused, too many failures from 127.0.0.1"));
}

void HttpServerTest::expiredSessionRefused()
{
    // The expiry timer stops while nobody is connected: a session past its
    // lifetime is refused when it is looked up.
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));
    useTestClock();
    const Reply login = exchange(m_port, "GET / HTTP/1.1\r\n" + basicAuthorization(kUser, kPassword) + "\r\n");
    QCOMPARE(login.status, 200);
    const QByteArray cookie = "Cookie: session-id=" + sessionCookieValue(login.cookies.value(0)) + "\r\n";

    advance(720 * 60 - 1);
    QCOMPARE(exchange(m_port, "GET / HTTP/1.1\r\n" + cookie + "\r\n").status, 200);
    advance(1);
    const Reply expired = exchange(m_port, "GET / HTTP/1.1\r\n" + cookie + "\r\n");
    QCOMPARE(expired.status, 401);
    QCOMPARE(expired.cookies, QList<QByteArray>{"session-id=invalid; HttpOnly; SameSite=Strict"});
    QCOMPARE(m_server->context()->sessionCount(), 0);
}

void HttpServerTest::basicCredentialsKeepTheirSession()
{
    // A client that sends its credentials with every request and never the
    // cookie (a stream player, curl) gets one session, not one per request.
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));
    QSet<QByteArray> ids;
    for (int i = 0; i < 3; ++i) {
        const Reply reply = exchange(m_port, "GET / HTTP/1.1\r\n" + basicAuthorization(kUser, kPassword) + "\r\n");
        QCOMPARE(reply.status, 200);
        ids.insert(sessionCookieValue(reply.cookies.value(0)));
    }
    QCOMPARE(ids.size(), 1);
    QCOMPARE(m_server->context()->sessionCount(), 1);
}

void HttpServerTest::emptyLoginLetsNobodyIn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("credentials");

    QTest::newRow("no user, empty credentials") << ""
                                                << "pw" << QByteArray(":");
    QTest::newRow("no user, the password") << ""
                                           << "pw" << QByteArray(":pw");
    QTest::newRow("no password, empty credentials") << "u"
                                                    << "" << QByteArray(":");
    QTest::newRow("no password, the user") << "u"
                                           << "" << QByteArray("u:");
}

void HttpServerTest::emptyLoginLetsNobodyIn()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, credentials);
    setLogin(true, user, password);
    QVERIFY(startServer(m_server.get(), true, &m_port));
    const Reply reply =
        exchange(m_port, "GET / HTTP/1.1\r\nAuthorization: Basic " + credentials.toBase64() + "\r\n\r\n");
    QCOMPARE(reply.status, 401);
    QCOMPARE(m_server->context()->sessionCount(), 0);
}

void HttpServerTest::listeningAddress()
{
    // Served on loopback only: another address of this machine gets no answer.
    QHostAddress other;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            other = address;
    }
    Settings().setHttpBindAddress("127.0.0.1");
    QVERIFY(startServer(m_server.get(), true, &m_port));
    QCOMPARE(m_server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n").status, 200);
    if (!other.isNull()) {
        QTcpSocket socket;
        socket.connectToHost(other, m_port);
        QVERIFY(!socket.waitForConnected(5000));
    }
    QVERIFY(stopServer(m_server.get()));

    Settings().setHttpBindAddress("not-an-address");
    LogCapture log;
    QVERIFY(!m_server->start(m_port));
    QVERIFY(log.contains("HttpServer: Invalid listening address: \"not-an-address\""));
}

void HttpServerTest::startTwiceAndPortOverride()
{
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), true, &m_port));
    QVERIFY(m_server->authEnabled());
    const QString id = m_server->createSession(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(!id.isEmpty());

    // A second start changes nothing, whatever the settings say now.
    setLogin(false);
    QVERIFY(m_server->start());
    QCOMPARE(m_log->count(QStringLiteral("HttpServer: Server already started")), 1);
    QVERIFY(m_server->authEnabled());
    QVERIFY(m_server->hasSession(id));

    // An explicit port (the settings dialog's test of a port not stored yet)
    // keeps the login as configured, and empties the sessions.
    QVERIFY(stopServer(m_server.get()));
    setLogin(true, QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QVERIFY(startServer(m_server.get(), false, &m_port));
    QVERIFY(m_server->authEnabled());
    QVERIFY(!m_server->hasSession(id));
    QCOMPARE(exchange(m_port, "GET / HTTP/1.1\r\n\r\n").status, 401);

    // Taken port: the start fails and the server stays stopped.
    HttpServer second;
    QVERIFY(!second.start(m_port));
    QVERIFY(!second.isActive());
    QCOMPARE(m_log->count(QStringLiteral("HttpServer: Couldn't start listening on port %1").arg(m_port)), 1);
}

void HttpServerTest::stopLifecycle()
{
    // The spy stays for the whole test, so its size adds up: 1 after the stop without connections,
    // 2 after the one with them. The first stop(), on a server that isn't running, must add
    // nothing.
    QSignalSpy stopped(m_server.get(), &HttpServer::stopped);
    m_server->stop();
    QCOMPARE(m_log->count(QStringLiteral("HttpServer: Server is not started")), 1);
    QVERIFY(!m_server->isActive());

    // No connection: stopped() at once.
    QVERIFY(startServer(m_server.get(), false, &m_port));
    QVERIFY(m_server->isActive());
    m_server->stop();
    // No event loop runs between stop() and this check, so the signal must come from within stop()
    // itself.
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!m_server->isActive());

    // With connections: stopped() once, after the last one has gone.
    QVERIFY(startServer(m_server.get(), false, &m_port));
    QTcpSocket a, b;
    QSignalSpy aClosed(&a, &QAbstractSocket::disconnected), bClosed(&b, &QAbstractSocket::disconnected);
    a.connectToHost(QHostAddress::LocalHost, m_port);
    b.connectToHost(QHostAddress::LocalHost, m_port);
    // Both connections must be registered before the stop, or the message below would name fewer
    // than 2.
    QTRY_COMPARE(m_server->connectionCount(), 2);
    m_server->stop();
    QCOMPARE(m_log->count(QStringLiteral("HttpServer: Aborting 2 connection(s)")), 1);
    // While connections are still ending, the server is active but takes no new clients.
    QVERIFY(m_server->isActive());
    QVERIFY(!m_server->isListening());
    // A second stop() during this phase logs a message and must not cause a second signal.
    m_server->stop();
    QCOMPARE(m_log->count(QStringLiteral("HttpServer: Server is already being stopped")), 1);
    QVERIFY(stopped.wait(5000));
    QCOMPARE(stopped.size(), 2);
    QVERIFY(!m_server->isActive());
    QTRY_VERIFY(aClosed.size() == 1 && bClosed.size() == 1);
    QCOMPARE(m_log->count(QStringLiteral("HttpConnection: Aborting...")), 2);
    // Threads still running are children of the server. Once they are gone, no late signal can
    // follow from them, and the count is checked one last time.
    QTRY_VERIFY(m_server->findChildren<QThread *>().isEmpty());
    QCOMPARE(stopped.size(), 2);
}

void HttpServerTest::abortWhileStopping()
{
    QSignalSpy stopped(m_server.get(), &HttpServer::stopped);
    QVERIFY(startServer(m_server.get(), false, &m_port));
    QTcpSocket client;
    QSignalSpy closed(&client, &QAbstractSocket::disconnected);
    client.connectToHost(QHostAddress::LocalHost, m_port);
    QTRY_COMPARE(m_server->connectionCount(), 1);

    m_server->stop();
    QVERIFY(m_server->isActive());
    // abort() doesn't wait: the server is inactive and its count is 0 at once, although the client
    // sees its connection close later.
    m_server->abort();
    QVERIFY(!m_server->isActive());
    QCOMPARE(m_server->connectionCount(), 0);

    // Started again at once; the old connection ends without stopped().
    QVERIFY(startServer(m_server.get(), false, &m_port));
    // The client of the first run is cut off while the second run is already listening.
    QVERIFY(closed.wait(5000));
    QTRY_VERIFY(m_server->findChildren<QThread *>().isEmpty());
    QCOMPARE(exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n").status, 200);
    // stop() was called, but the abort() after it cancels the signal, even when the old connection
    // ends later.
    QCOMPARE(stopped.size(), 0);

    // abort() with a live connection, then the server is destroyed at once.
    QTRY_COMPARE(m_server->connectionCount(), 0);
    QTcpSocket late;
    QSignalSpy lateClosed(&late, &QAbstractSocket::disconnected);
    late.connectToHost(QHostAddress::LocalHost, m_port);
    QTRY_COMPARE(m_server->connectionCount(), 1);
    // The client must also know that it is connected, otherwise it would have no disconnect to
    // report below.
    QTRY_COMPARE(late.state(), QAbstractSocket::ConnectedState);
    m_server->abort();
    // Destroys the server while the connection is still ending; the client must see it close all
    // the same. cleanup() then finds no server.
    m_server.reset();
    QVERIFY(lateClosed.wait(5000));
    QCOMPARE(stopped.size(), 0);
}

namespace {

/// The child of hugeContentLength(): a server without login on a free port,
/// printed as "port <number>", until the parent ends it.
int serveForParent(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    HttpServer server;
    quint16 port = 0;
    // Leaving with 1 ends the child, so the parent stops waiting for a port line that won't come.
    if (!startServer(&server, false, &port))
        return 1;
    std::printf("port %u\n", unsigned(port));
    // Output to a pipe is buffered. Without the flush the line would stay in the child, since
    // exec() doesn't return, and the parent would wait until its time runs out.
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before the application object is created, because serveForParent() makes its own and
    // a process may have just one.
    if (qEnvironmentVariableIsSet(kChildServerVariable))
        return serveForParent(argc, argv);
    QCoreApplication app(argc, argv);
    HttpServerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_httpserver.moc"
