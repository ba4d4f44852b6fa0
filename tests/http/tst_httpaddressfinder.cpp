// The address finder over real loopback sockets: the echo query and what is
// taken from its reply, the proof of each candidate against the finder's own
// server, foreign servers and garbage on the port, the time limit, restarts.
#include "addressechoserver.h"
#include "httptestsupport.h"
#include "support/logcapture.h"

#include <memory>

#include "http/httpaddressfinder.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using httptest::AddressEchoServer;

namespace {

/// A port on 127.0.0.1 that was free a moment ago.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

/// Starts the finder on a free port; 0 when no port could be had.
quint16 startFinder(HttpAddressFinder *finder)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freePort();
        if (port && finder->start(port))
            return port;
    }
    return 0;
}

/// A server of someone else on a port: answers every line it gets with `answer`,
/// or echoes the line back when `answer` is empty.
class ForeignServer : public QTcpServer
{
public:
    explicit ForeignServer(const QByteArray &answer) : m_answer(answer)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->canReadLine())
                        return;
                    const QByteArray line = socket->readLine();
                    ++lines;
                    socket->write(m_answer.isEmpty() ? line : m_answer);
                });
            }
        });
    }
    int lines = 0;

private:
    QByteArray m_answer;
};

} // namespace

class TestHttpAddressFinder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void cleanupTestCase() { m_log.reset(); }
    void init();
    void provesLoopbackAndLocalAddresses();
    void echoReplies_data();
    void echoReplies();
    void echoServiceTimesOut_data();
    void echoServiceTimesOut();
    void foreignServerRejected_data();
    void foreignServerRejected();
    void provingServerRefusesGarbage_data();
    void provingServerRefusesGarbage();
    void portInUse();
    void restartAbandonsRun();
    void abortClearsResults();

private:
    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
};

void TestHttpAddressFinder::init()
{
    m_log->clear();
}

void TestHttpAddressFinder::provesLoopbackAndLocalAddresses()
{
    AddressEchoServer echo(httptest::echoReply("127.0.0.1\n"));
    QVERIFY(echo.listen());
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", echo.port());
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);

    const quint16 port = startFinder(&finder);
    QVERIFY(port);
    QCOMPARE(finder.state(), HttpAddressFinder::Querying);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finder.state(), HttpAddressFinder::Idle);

    // The echo query: the root path, a Host line with the port (not 80), and
    // a request to close so the reply counts as soon as it has come.
    QCOMPARE(echo.requests.size(), 1);
    QCOMPARE(echo.requests.first(),
             QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(echo.port())
                        + "\r\nConnection: close\r\n\r\n"));

    QCOMPARE(finder.externalAddresses(), QStringList{"127.0.0.1"});
    // Every IPv4 address of the machine answers on the finder's own server
    // (it listens on all of them), in the order the system lists them, with
    // the loopback address once.
    QStringList expected;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            expected << address.toString();
    }
    expected << "127.0.0.1";
    expected.removeDuplicates();
    QCOMPARE(finder.localAddresses(), expected);

    // The proving server has gone: the port can be taken again.
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::Any, port));
}

void TestHttpAddressFinder::echoReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("external");
    QTest::addColumn<QString>("logged");

    QTest::newRow("address in a sentence")
        << httptest::echoReply("Your address is 127.0.0.1.") << QStringList{"127.0.0.1"} << QString();
    // 127.0.0.2 is loopback too, so the first address is proven; the second
    // would have been as well, had it been taken.
    QTest::newRow("several addresses, first taken")
        << httptest::echoReply("127.0.0.2 127.0.0.1") << QStringList{"127.0.0.2"} << QString();
    QTest::newRow("no address") << httptest::echoReply("unknown") << QStringList() << QString();
    QTest::newRow("address only in the header")
        << httptest::echoReply("", "X-Address: 127.0.0.1\r\n") << QStringList() << QString();
    QTest::newRow("header never ends") << QByteArray("HTTP/1.1 200 OK\r\nX-Address: 127.0.0.1") << QStringList()
                                       << QString();
    QTest::newRow("header line without end") << "HTTP/1.1 200 OK\r\n" + QByteArray(4096, 'x') + "127.0.0.1"
                                             << QStringList() << QString("Response header line too long");
    QTest::newRow("reply too long") << httptest::echoReply(QByteArray(100 * 1024, ' ') + "127.0.0.1") << QStringList()
                                    << QString("Response too long");
}

void TestHttpAddressFinder::echoReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, external);
    QFETCH(QString, logged);

    AddressEchoServer echo(reply);
    QVERIFY(echo.listen());
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", echo.port());
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);
    QVERIFY(startFinder(&finder));
    QVERIFY(finished.wait(30000));

    QCOMPARE(finder.externalAddresses(), external);
    // Whatever the echo service did, the run went on with the local candidates.
    QVERIFY(finder.localAddresses().contains("127.0.0.1"));
    if (!logged.isEmpty())
        QCOMPARE(m_log->count(logged), 1);
}

void TestHttpAddressFinder::echoServiceTimesOut_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("silent") << QByteArray();
    // A complete reply does not count while the service keeps the line open.
    QTest::newRow("reply that never ends") << httptest::echoReply("127.0.0.1");
}

void TestHttpAddressFinder::echoServiceTimesOut()
{
    QFETCH(QByteArray, reply);
    AddressEchoServer echo(reply, AddressEchoServer::KeepOpen);
    QVERIFY(echo.listen());
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", echo.port());
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);
    QVERIFY(startFinder(&finder));

    // The connection is up and the service has done all it will do; the
    // finder is waiting on its connection limit, armed for 12 s.
    QTRY_COMPARE(echo.requests.size(), 1);
    QTRY_VERIFY(echo.requests.first().endsWith("\r\n\r\n"));
    QTRY_COMPARE(echo.answered, reply.isEmpty() ? 0 : 1);
    auto *limit = finder.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(limit);
    QCOMPARE(limit->interval(), 12000);
    QVERIFY(limit->isActive());
    QCOMPARE(finder.state(), HttpAddressFinder::Querying);

    // The limit expires.
    QVERIFY(QMetaObject::invokeMethod(&finder, "clientConnectionTimeout"));
    QCOMPARE(m_log->count("HttpAddressFinder: Connection timed out: \"127.0.0.1\""), 1);
    QCOMPARE(finder.state(), HttpAddressFinder::Testing);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finder.externalAddresses(), QStringList());
    QVERIFY(finder.localAddresses().contains("127.0.0.1"));
}

void TestHttpAddressFinder::foreignServerRejected_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("a different program") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n");
    QTest::newRow("an echo of the request") << QByteArray();
    QTest::newRow("the bare application name") << QByteArray("Lumivane\n");
}

void TestHttpAddressFinder::foreignServerRejected()
{
    QFETCH(QByteArray, answer);
    // The finder's server holds 127.0.0.1 only; someone else answers on the
    // same port at 127.0.0.2, the address the echo service reports.
    ForeignServer foreign(answer);
    AddressEchoServer echo(httptest::echoReply("127.0.0.2"));
    QVERIFY(echo.listen());
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", echo.port());
    finder.setListenAddress(QHostAddress::LocalHost);
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        foreign.close();
        QVERIFY(foreign.listen(QHostAddress("127.0.0.2"), 0));
        started = finder.start(foreign.serverPort()); // the same port may be taken on 127.0.0.1
    }
    QVERIFY(started);
    QVERIFY(finished.wait(30000));

    QCOMPARE(foreign.lines, 1);
    QCOMPARE(finder.externalAddresses(), QStringList());
    QCOMPARE(finder.localAddresses(), QStringList{"127.0.0.1"});
    QCOMPARE(m_log->count("HttpAddressFinder: \"Error: Unexpected response data\""), 1);
}

void TestHttpAddressFinder::provingServerRefusesGarbage_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("garbage line") << QByteArray("GET / HTTP/1.1\r\n");
    QTest::newRow("the bare application name") << QByteArray("Lumivane\n");
    QTest::newRow("endless line") << QByteArray(4096, 'L');
}

void TestHttpAddressFinder::provingServerRefusesGarbage()
{
    QFETCH(QByteArray, request);
    // A silent echo service holds the run in its first step, with the proving
    // server listening.
    AddressEchoServer echo;
    QVERIFY(echo.listen());
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", echo.port());
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);
    const quint16 port = startFinder(&finder);
    QVERIFY(port);

    const httptest::Reply reply = httptest::exchange(port, request);
    QVERIFY(reply.closed);
    QCOMPARE(reply.raw, QByteArray());
    QCOMPARE(m_log->count("HttpAddressFinder: \"Error: Unexpected request data\""), 1);

    // The run itself is untouched and still ends normally.
    QCOMPARE(finder.state(), HttpAddressFinder::Querying);
    QVERIFY(QMetaObject::invokeMethod(&finder, "clientConnectionTimeout"));
    QVERIFY(finished.wait(30000));
    QVERIFY(finder.localAddresses().contains("127.0.0.1"));
}

void TestHttpAddressFinder::portInUse()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any, 0));
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", freePort());
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);
    QVERIFY(!finder.start(taken.serverPort()));
    QCOMPARE(finder.state(), HttpAddressFinder::Idle);
    QCOMPARE(
        m_log->count(QString("HttpAddressFinder: Unable to start local server, port: %1").arg(taken.serverPort())),
        1);
    // No run: not even the echo service was asked.
    QVERIFY(finder.findChildren<QTcpSocket *>().isEmpty());
    QCOMPARE(finished.count(), 0);
}

void TestHttpAddressFinder::restartAbandonsRun()
{
    AddressEchoServer silent;
    QVERIFY(silent.listen());
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", silent.port());
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);
    QVERIFY(startFinder(&finder));
    QTRY_COMPARE(silent.requests.size(), 1);

    AddressEchoServer answering(httptest::echoReply("127.0.0.1"));
    QVERIFY(answering.listen());
    finder.setEchoService("127.0.0.1", answering.port());
    QVERIFY(startFinder(&finder));
    QCOMPARE(m_log->count("HttpAddressFinder: Aborting current operations"), 1);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finder.externalAddresses(), QStringList{"127.0.0.1"});
    // The abandoned run ended without a finished() of its own.
    QCOMPARE(finished.count(), 1);
}

void TestHttpAddressFinder::abortClearsResults()
{
    AddressEchoServer echo(httptest::echoReply("127.0.0.1"));
    QVERIFY(echo.listen());
    HttpAddressFinder finder;
    finder.setEchoService("127.0.0.1", echo.port());
    QSignalSpy finished(&finder, &HttpAddressFinder::finished);
    const quint16 port = startFinder(&finder);
    QVERIFY(finished.wait(30000));
    QVERIFY(!finder.localAddresses().isEmpty());

    finder.abort();
    QVERIFY(finder.localAddresses().isEmpty());
    QVERIFY(finder.externalAddresses().isEmpty());

    // Aborted in the middle of a run: idle at once, port free, no finished().
    QVERIFY(finder.start(port));
    finder.abort();
    QCOMPARE(finder.state(), HttpAddressFinder::Idle);
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::Any, port));
    QCOMPARE(finished.count(), 1);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName("Lumivane");
    TestHttpAddressFinder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_httpaddressfinder.moc"
