// End to end with a real browser: the viewer started on the virtual grabber with
// web access on, and headless Chromium loading its page. The screenshot must show
// the live picture (the grabber's colour bars) in the page's image. And the
// page's status line, read from the page Chromium has run, as a server in this
// process with a fake camera side tells it.

#include "httptestsupport.h"
#include "requiredtool.h"

#include "http/httpserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace httptest;

namespace {

const QString ChromiumPath = QStringLiteral("/usr/bin/chromium");

/// Stops a child: SIGTERM first, SIGKILL when it does not end in time. True when
/// it ended on SIGTERM.
bool stopProcess(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return true;
    process->terminate();
    if (process->waitForFinished(15000))
        return true;
    process->kill();
    process->waitForFinished(5000);
    return false;
}

/// Whether some row of the image crosses, left to right, the six coloured bars of
/// the 75 % colour-bar picture, each at least `minWidth` pixels wide.
bool showsColourBars(const QImage &image, int minWidth, QString *why)
{
    struct Bar
    {
        const char *name;
        int r, g, b;
    };
    static const Bar bars[] = {{"yellow", 191, 191, 0},  {"cyan", 0, 191, 191}, {"green", 0, 191, 0},
                               {"magenta", 191, 0, 191}, {"red", 191, 0, 0},    {"blue", 0, 0, 191}};
    constexpr int Tolerance = 40;
    auto barAt = [&](QRgb pixel) -> int {
        for (int i = 0; i < 6; ++i) {
            if (qAbs(qRed(pixel) - bars[i].r) <= Tolerance && qAbs(qGreen(pixel) - bars[i].g) <= Tolerance
                && qAbs(qBlue(pixel) - bars[i].b) <= Tolerance)
                return i;
        }
        return -1;
    };
    int bestRow = -1, bestCount = 0;
    for (int y = 0; y < image.height(); y += 4) {
        // Runs of one bar colour along the row, in order.
        int next = 0, run = 0, runBar = -1;
        for (int x = 0; x < image.width() && next < 6; ++x) {
            const int bar = barAt(image.pixel(x, y));
            run = bar == runBar ? run + 1 : 1;
            runBar = bar;
            if (bar == next && run >= minWidth)
                ++next;
        }
        if (next == 6)
            return true;
        if (next > bestCount) {
            bestCount = next;
            bestRow = y;
        }
    }
    *why = QStringLiteral("at best %1 of 6 bars in order (row %2); first missing: %3")
               .arg(bestCount)
               .arg(bestRow)
               .arg(QString::fromLatin1(bars[qMin(bestCount, 5)].name));
    return false;
}

/// The command line of a headless Chromium that loads `url` and keeps its
/// profile in `profile`; `action` is what it does with the page (a screenshot,
/// the page's document).
QStringList chromiumArguments(const QString &profile, const QStringList &action, const QString &url)
{
    return QStringList{QStringLiteral("--headless"),
                       QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-gpu"),
                       QStringLiteral("--disable-quic"),
                       QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--disable-component-update"),
                       QStringLiteral("--disable-sync"),
                       QStringLiteral("--user-data-dir=") + profile}
    + action + QStringList{QStringLiteral("--virtual-time-budget=3000"), url};
}

} // namespace

Q_DECLARE_METATYPE(HttpCameraStatus)

class HttpBrowserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void pageShowsLivePicture();
    void statusLineShowsTheSignal_data();
    void statusLineShowsTheSignal();

private:
    std::unique_ptr<QProcess> m_viewer;
    std::unique_ptr<QProcess> m_browser;
    std::unique_ptr<HttpServer> m_server;
};

void HttpBrowserTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(LUMIVANE_BINARY)).isExecutable(), LUMIVANE_BINARY);
    LV_REQUIRE_TOOL(QFileInfo(ChromiumPath).isExecutable(), "Chromium");
    // The viewer's settings are written below; never into a real user's folder.
    QVERIFY2(!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"), "run through scripts/run-isolated.sh");
}

void HttpBrowserTest::cleanup()
{
    if (m_browser) {
        m_browser->kill();
        m_browser->waitForFinished(5000);
        m_browser.reset();
    }
    if (m_viewer) {
        stopProcess(m_viewer.get());
        m_viewer.reset();
    }
    if (m_server) {
        QVERIFY(stopServer(m_server.get()));
        m_server.reset();
    }
}

void HttpBrowserTest::pageShowsLivePicture()
{
    // A port that was free a moment ago, in the viewer's settings with web access on.
    quint16 port;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any, 0));
        port = probe.serverPort();
    }
    const QString dataDir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Lumivane");
    QVERIFY(QDir().mkpath(dataDir));
    QFile settings(dataDir + QStringLiteral("/lumivane.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write("[HTTP]\nEnabled=true\nPort=" + QByteArray::number(port) + "\n");
    settings.close();

    m_viewer = std::make_unique<QProcess>();
    m_viewer->setProcessChannelMode(QProcess::ForwardedChannels);
    m_viewer->start(QStringLiteral(LUMIVANE_BINARY), {QStringLiteral("--virtual-grabber")});
    QVERIFY2(m_viewer->waitForStarted(10000), qPrintable(m_viewer->errorString()));

    // Serving once a still can be taken: the page's stream then has frames too.
    auto stillServed = [&] {
        if (m_viewer->state() == QProcess::NotRunning)
            return true; // reported below
        const Reply reply = exchange(port, "GET /image.jpg HTTP/1.1\r\n\r\n", 2000);
        return reply.status == 200 && !QImage::fromData(reply.body, "JPEG").isNull();
    };
    QTRY_VERIFY_WITH_TIMEOUT(stillServed(), 30000);
    QVERIFY2(m_viewer->state() == QProcess::Running, "the viewer ended early");

    QTemporaryDir profile;
    QTemporaryDir output;
    QVERIFY(profile.isValid() && output.isValid());
    const QString screenshot = output.filePath(QStringLiteral("page.png"));
    m_browser = std::make_unique<QProcess>();
    m_browser->setProcessChannelMode(QProcess::MergedChannels);
    m_browser->start(
        ChromiumPath,
        chromiumArguments(profile.path(),
                          {QStringLiteral("--screenshot=") + screenshot, QStringLiteral("--window-size=800,800")},
                          QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    QVERIFY2(m_browser->waitForStarted(10000), qPrintable(m_browser->errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->state() == QProcess::NotRunning, 60000);
    const QByteArray browserOutput = m_browser->readAll();
    QVERIFY2(m_browser->exitStatus() == QProcess::NormalExit && m_browser->exitCode() == 0, browserOutput.constData());

    const QImage page(screenshot);
    QVERIFY2(!page.isNull(), browserOutput.constData());
    QCOMPARE(page.size(), QSize(800, 800));
    // The picture is shown 640 pixels wide: each of the eight bars is 80 wide.
    QString why;
    QVERIFY2(showsColourBars(page, 60, &why), qPrintable(why));

    // SIGTERM ends the viewer.
    QVERIFY2(stopProcess(m_viewer.get()), "the viewer did not end on SIGTERM");
}

void HttpBrowserTest::statusLineShowsTheSignal_data()
{
    QTest::addColumn<HttpCameraStatus>("camera");
    QTest::addColumn<QString>("line");

    HttpCameraStatus found;
    found.deviceName = QStringLiteral("USB2.0 Grabber");
    found.cameraIndex = 0;
    found.device.playing = true;
    found.device.signal = true;
    found.device.standard = QStringLiteral("PAL-M");
    found.device.standardDetected = true;
    QTest::newRow("standard found") << found << QString::fromUtf8("Signal: yes \u00b7 PAL-M (found)");

    HttpCameraStatus fixed = found;
    fixed.device.standard = QStringLiteral("NTSC");
    fixed.device.standardDetected = false;
    QTest::newRow("standard fixed") << fixed << QString::fromUtf8("Signal: yes \u00b7 NTSC (fixed)");

    // Text only: a standard that looks like markup stays text.
    HttpCameraStatus markup = found;
    markup.device.standard = QStringLiteral("<b>PAL</b>");
    QTest::newRow("markup as text") << markup << QString::fromUtf8("Signal: yes \u00b7 <b>PAL</b> (found)");

    HttpCameraStatus webcam = found;
    webcam.device.standard.clear();
    webcam.device.standardDetected = false;
    QTest::newRow("source without standards") << webcam << QStringLiteral("Signal: yes");

    HttpCameraStatus lost = found;
    lost.device.signal = false;
    QTest::newRow("signal lost") << lost << QStringLiteral("No signal");

    QTest::newRow("no device") << HttpCameraStatus() << QStringLiteral("No device");
}

void HttpBrowserTest::statusLineShowsTheSignal()
{
    QFETCH(HttpCameraStatus, camera);
    QFETCH(QString, line);

    // No camera to stream from (the picture is refused at once), only the status.
    setLogin(false);
    auto cameras = std::make_shared<FakeCameras>();
    cameras->setStatus(camera);
    m_server = std::make_unique<HttpServer>();
    m_server->setCameraControl(cameras);
    quint16 port = 0;
    QVERIFY(startServer(m_server.get(), false, &port));

    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    m_browser = std::make_unique<QProcess>();
    m_browser->setProcessChannelMode(QProcess::SeparateChannels);
    m_browser->start(ChromiumPath,
                     chromiumArguments(profile.path(), {QStringLiteral("--dump-dom")},
                                       QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    QVERIFY2(m_browser->waitForStarted(10000), qPrintable(m_browser->errorString()));
    // The server answers on this thread's event loop meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->state() == QProcess::NotRunning, 60000);
    const QString dom = QString::fromUtf8(m_browser->readAllStandardOutput());
    QVERIFY2(m_browser->exitStatus() == QProcess::NormalExit && m_browser->exitCode() == 0,
             m_browser->readAllStandardError().constData());

    // The document as Chromium serialises it: the line's text with <, > and &
    // escaped, as any text node is.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("<p id=\"signal\">([^<]*)</p>")).match(dom);
    QVERIFY2(match.hasMatch(), qPrintable(dom));
    QString text = match.captured(1);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    QCOMPARE(text, line);
}

QTEST_GUILESS_MAIN(HttpBrowserTest)
#include "tst_httpbrowser.moc"
