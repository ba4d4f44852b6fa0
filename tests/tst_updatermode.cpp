// The updater mode inside the test's own process: its window through the
// stages, and a download that never ends, cut off by the updater's time limit.
#include "application.h"
#include "common/signature.h"
#include "nginxserver.h"
#include "widgets/updaterwindow.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <vector>

namespace {

/// Polls for modal boxes while the program runs its own loops, keeping the
/// text of each and answering it with its default button.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QObject *parent) : QObject(parent) { startTimer(20); }
    QStringList texts;

protected:
    void timerEvent(QTimerEvent *) override
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || m_answered.contains(box))
            return;
        m_answered.append(box);
        texts.append(box->windowTitle() + QLatin1Char('|') + box->text());
        box->done(QMessageBox::Ok);
    }

private:
    QList<QPointer<QMessageBox>> m_answered;
};

} // namespace

class TestUpdaterMode : public QObject
{
    Q_OBJECT

public:
    explicit TestUpdaterMode(Application *app) : m_app(app) {}

private slots:
    void stalledDownloadEndsAtTheTimeLimit();

private:
    Application *m_app;
};

void TestUpdaterMode::stalledDownloadEndsAtTheTimeLimit()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    NginxServer server(root.path());
    server.setCredentials("user", "password");
    server.addFault("/stall/metadata.xml", NginxServer::Stall);
    LV_START_NGINX(server);
    m_app->setConfigurationValue("UpdatesURL", server.baseUrl() + "/stall");
    m_app->setConfigurationValue("UpdatesUserName", "user");
    m_app->setConfigurationValue("UpdatesUserPassword", "password");
    QByteArray publicKey, secretKey;
    QVERIFY(utils::Signature::generateKeyPair(&publicKey, &secretKey));
    m_app->setConfigurationValue("UpdatesPublicKey", QString::fromLatin1(publicKey.toBase64()));

    QStringList stages;
    bool timedOut = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto *window = qobject_cast<UpdaterWindow *>(m_app->mainWindow());
        if (!window)
            return;
        if (stages.isEmpty() || stages.last() != window->text())
            stages.append(window->text());
        // Once the server holds the download, end it the way the time limit does.
        if (!timedOut && server.faultHits("/stall/metadata.xml") > 0) {
            timedOut = true;
            QMetaObject::invokeMethod(m_app, "updaterDownloadTimeout", Qt::QueuedConnection);
        }
    });
    watcher.start(20);
    auto *answerer = new BoxAnswerer(this);
    QTimer::singleShot(120000, m_app, [] { QCoreApplication::exit(99); }); // a hang fails, never blocks CI

    m_app->start();
    QCOMPARE(m_app->exec(), 0); // the updater quits by itself

    QCOMPARE(stages, QStringList({"Preparing to update...", "Downloading updates..."}));
    QCOMPARE(server.faultHits("/stall/metadata.xml"), 1);
    QCOMPARE(answerer->texts,
             QStringList({"Error|Update error: Download is timed out.\nPlease, reinstall application."}));
    QVERIFY(!m_app->mainWindow()->isVisible());
}

int main(int argc, char *argv[])
{
    // The updater's command line: "update" and the application folder (no
    // updates folder: download, then apply).
    const QByteArray applicationPath = QDir::tempPath().toUtf8() + "/not-installed";
    std::vector<char *> args{argv[0]};
    static char update[] = "update";
    QByteArray parameters = applicationPath.toBase64();
    args.push_back(update);
    args.push_back(parameters.data());
    int count = int(args.size());
    Application app(count, args.data());
    TestUpdaterMode test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatermode.moc"
