// The application object itself, run in-process on the offscreen platform:
// the client start-up and the web server's restart and quit logic.
#include "application.h"
#include "cameramanager.h"
#include "http/httpserver.h"
#include "settings.h"

#include "common/utils.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

} // namespace

class TestApplicationRun : public QObject
{
    Q_OBJECT

public:
    explicit TestApplicationRun(Application *app) : m_app(app) {}

private slots:
    void initTestCase();
    void clientStartCreatesSubsystems();
    void restartWaitsForStop();
    void restartOfStoppedServerStartsAtOnce();
    void quitWaitsForWebServer();

private:
    Application *m_app;
    quint16 m_port = 0;
};

void TestApplicationRun::initTestCase()
{
    QVERIFY(utils::createDataDirectory());
    m_port = freePort();
    Settings settings;
    settings.setHttpEnabled(true);
    settings.setHttpPort(m_port);
    m_app->start();
    QTRY_VERIFY(m_app->httpServer() != nullptr);
}

void TestApplicationRun::clientStartCreatesSubsystems()
{
    QVERIFY(m_app->cameraManager());
    QCOMPARE(m_app->cameraManager()->parent(), m_app);
    QCOMPARE(m_app->httpServer()->parent(), m_app);
    QVERIFY(m_app->trayIcon());
    QVERIFY(m_app->temporaryDirectory().exists());
    QCOMPARE(Settings().tempDirectoryName(), m_app->temporaryDirectory().name());
    QVERIFY(m_app->httpServer()->isActive());
    QVERIFY(accepts(m_port));
}

void TestApplicationRun::restartWaitsForStop()
{
    HttpServer *server = m_app->httpServer();
    QSignalSpy stopped(server, &HttpServer::stopped);
    // The new port takes effect through the restart.
    const quint16 newPort = freePort();
    Settings().setHttpPort(newPort);
    QTcpSocket idle; // a connection the server has to end first
    idle.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(idle.waitForConnected(2000));
    QTRY_COMPARE(server->connectionCount(), 1);

    QMetaObject::invokeMethod(m_app, "restartHttpServer");
    QVERIFY(stopped.count() == 1 || stopped.wait(15000));
    QTRY_VERIFY(server->isListening());
    QCOMPARE(server->serverPort(), newPort);
    QVERIFY(accepts(newPort));
    m_port = newPort;
}

void TestApplicationRun::restartOfStoppedServerStartsAtOnce()
{
    HttpServer *server = m_app->httpServer();
    QSignalSpy stopped(server, &HttpServer::stopped);
    server->stop();
    QVERIFY(stopped.count() == 1 || stopped.wait(15000));
    QVERIFY(!server->isActive());
    QMetaObject::invokeMethod(m_app, "restartHttpServer");
    QVERIFY(server->isListening()); // no stop to wait for
    QVERIFY(accepts(m_port));
}

void TestApplicationRun::quitWaitsForWebServer()
{
    HttpServer *server = m_app->httpServer();
    QSignalSpy stopped(server, &HttpServer::stopped);
    QTcpSocket idle; // the server has to end this connection before it stops
    idle.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(idle.waitForConnected(2000));
    QTRY_COMPARE(server->connectionCount(), 1);

    int stoppedAtQuit = -1;
    int stoppedWhenLoopEnded = -1;
    bool timedOut = false;
    QTimer::singleShot(0, m_app, [&] {
        // quit() runs inside the application's own event loop, as from the tray menu.
        QTimer::singleShot(0, m_app, [&] {
            m_app->quit();
            stoppedAtQuit = stopped.count();
        });
        // A guard, so a server that never reports stopped() fails instead of hanging.
        QTimer::singleShot(15000, m_app, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        QCoreApplication::exec();
        stoppedWhenLoopEnded = stopped.count();
    });
    QTRY_VERIFY_WITH_TIMEOUT(stopped.count() == 1, 20000);
    QTRY_VERIFY(stoppedWhenLoopEnded != -1);
    QCOMPARE(stoppedAtQuit, 0);
    QCOMPARE(stoppedWhenLoopEnded, 1); // the loop ended only once the server had stopped
    QVERIFY(!timedOut);
    QVERIFY(!server->isActive());
}

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    TestApplicationRun test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_applicationrun.moc"
