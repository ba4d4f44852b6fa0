#include "common/error.h"
#include "common/messagehandler.h"
#include "common/utils.h"
#include "support/looseumask.h"

#include <QDate>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <thread>

class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void dateHeadingThenTimeLines(); // must run first: the heading is written once per day
    void multiLineMessage();
    void sizeLimit_data();
    void sizeLimit();
    void twoThreadsNeverInterleave();
    void logIsOwnersOnly_data();
    void logIsOwnersOnly();
    void errorRendering_data();
    void errorRendering();

private:
    QString logText() const;
    QString m_logPath;
};

void TestMessageHandler::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumivane"));
    QVERIFY(utils::createDataDirectory());
    LogOptions options;
    options.sizeLimit = 2097152;
    MessageHandler::install(options);
    m_logPath = utils::dataDirectoryPath() + QStringLiteral("/tst_messagehandler.log");
}

void TestMessageHandler::init()
{
    QFile::remove(m_logPath);
}

QString TestMessageHandler::logText() const
{
    QFile file(m_logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestMessageHandler::dateHeadingThenTimeLines()
{
    qDebug() << "HttpServer: Server started";
    qInfo("Recording: ended");
    qWarning() << "CameraManager: No device available";
    qCritical("Device: %s", "gone");
    QCOMPARE(MessageHandler::instance()->fileName(), m_logPath);

    const QStringList lines = logText().split('\n');
    QCOMPARE(lines.size(), 7); // heading, empty line, a message of each kind, final line end
    QCOMPARE(lines.at(0), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(lines.at(1), QString());
    const QRegularExpression timeTab(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\t"));
    QVERIFY(timeTab.match(lines.at(2)).hasMatch());
    QCOMPARE(lines.at(2).mid(9), QStringLiteral("HttpServer: Server started"));
    QCOMPARE(lines.at(3).mid(9), QStringLiteral("Recording: ended"));
    QCOMPARE(lines.at(4).mid(9), QStringLiteral("CameraManager: No device available"));
    QCOMPARE(lines.at(5).mid(9), QStringLiteral("Device: gone"));
    QCOMPARE(lines.at(6), QString());
}

void TestMessageHandler::multiLineMessage()
{
    qDebug().noquote() << "Application: Command-line options:\nSilent snapshot path: \"\"";
    const QStringList lines = logText().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).mid(9), QStringLiteral("Application: Command-line options:"));
    QCOMPARE(lines.at(1), QStringLiteral("Silent snapshot path: \"\"")); // continues without a time
}

void TestMessageHandler::sizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("at the limit") << 2097152 << true;
    QTest::newRow("one byte below") << 2097151 << false;
}

void TestMessageHandler::sizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, deleted);
    {
        QFile file(m_logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(size, 'x')) == size);
    }
    qDebug("Next: message");
    const QString text = logText();
    if (deleted) {
        // A fresh file starts with the message line: the date has not changed.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\tNext: message\\n$")).match(text).hasMatch(),
                 qPrintable(text.left(80)));
    } else {
        QCOMPARE(text.size(), size + 9 + 14);
        QVERIFY(text.endsWith(QStringLiteral("\tNext: message\n")));
    }
}

void TestMessageHandler::twoThreadsNeverInterleave()
{
    constexpr int perThread = 300;
    auto writer = [](char tag) {
        const QString line = QString(200, QLatin1Char(tag));
        for (int i = 0; i < perThread; ++i)
            qDebug().noquote() << line;
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const QStringList lines = logText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2 * perThread);
    int as = 0;
    for (const QString &line : lines) {
        const QString body = line.mid(9);
        QVERIFY2(body == QString(200, 'a') || body == QString(200, 'b'), qPrintable(line.left(40)));
        as += body.startsWith('a');
    }
    QCOMPARE(as, perThread);
}

void TestMessageHandler::logIsOwnersOnly_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no log yet
    QTest::newRow("new log") << -1;
    QTest::newRow("older log readable by all") << 0644;
    QTest::newRow("older log writable by all") << 0666;
}

void TestMessageHandler::logIsOwnersOnly()
{
    QFETCH(int, existingMode);
    const LooseUmask loose;
    if (existingMode >= 0) {
        QFile file(m_logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("00:00:00\tolder line\n") > 0);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(m_logPath).constData(), mode_t(existingMode)) == 0);
        QCOMPARE(modeOf(m_logPath), QString::number(existingMode, 8));
    }
    qDebug("HttpServer: Server started");
    QCOMPARE(modeOf(m_logPath), QStringLiteral("600"));
    QVERIFY(logText().endsWith(QStringLiteral("\tHttpServer: Server started\n")));
    if (existingMode >= 0)
        QVERIFY(logText().startsWith(QStringLiteral("00:00:00\tolder line\n"))); // narrowed, not replaced
}

void TestMessageHandler::errorRendering_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("rendered");
    QTest::newRow("message only") << 0 << "\"Error: Invalid request header\"";
    QTest::newRow("code and message") << 1 << "\"Error: HTTP error (code: 404)\"";
    QTest::newRow("code and details") << 2 << "\"Error code: 5\\nAccess is denied\"";
    QTest::newRow("details only") << 3 << "\"Error: Disk full\"";
    QTest::newRow("message and details") << 4 << "\"Error: Cannot open\\nno such file\"";
    QTest::newRow("nothing") << 5 << "Error exception";
}

void TestMessageHandler::errorRendering()
{
    QFETCH(int, kind);
    QFETCH(QString, rendered);
    const Error errors[] = {
        Error(QStringLiteral("Invalid request header")),
        Error(404, QStringLiteral("HTTP error")),
        Error(5, QString(), QStringLiteral("Access is denied")),
        Error(QString(), QStringLiteral("Disk full")),
        Error(QStringLiteral("Cannot open"), QStringLiteral("no such file")),
        Error(QString()),
    };
    QString text;
    QDebug(&text) << errors[kind];
    QCOMPARE(text.trimmed(), rendered);
}

QTEST_GUILESS_MAIN(TestMessageHandler)
#include "tst_messagehandler.moc"
