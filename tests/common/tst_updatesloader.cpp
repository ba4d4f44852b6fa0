// The updates loader against nginx serving releases that the release tool
// published: what it lists, what lands in the updates folder, how it refuses
// a server that rolls back, freezes, mixes releases or sends without end, and
// how every failure leaves the updates folder empty and the download folder gone.

#include "releasemetadata.h"

#include "common/signature.h"
#include "common/temporarydirectory.h"
#include "common/updatesloader.h"
#include "common/version.h"

#include "support/logcapture.h"
#include "support/looseumask.h"
#include "../nginxserver.h"
#include "../treehelpers.h"

#include <QDomDocument>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>

namespace {

const QString UserName = QStringLiteral("viewer");
const QString Password = QStringLiteral("s3cret pass");
const QStringList PublishedVersions = {"1.0.9", "1.0.10", "1.0.11", "1.0.12"};
constexpr int RunLimitMs = 120000; // a run that ends nowhere near this has hung

utils::Version version(const QString &text)
{
    return utils::versionFromString(text);
}

utils::VersionList versions(const QStringList &texts)
{
    utils::VersionList list;
    for (const QString &text : texts)
        list << version(text);
    return list;
}

/// The release tool's file names without suffix: "release-001.00000.00011.00000000".
QString releaseName(const QString &text)
{
    const utils::Version v = version(text);
    return QStringLiteral("release-%1.%2.%3.%4")
        .arg(utils::versionMajor(v), 3, 10, QLatin1Char('0'))
        .arg(utils::versionMinor(v), 5, 10, QLatin1Char('0'))
        .arg(utils::versionPatch(v), 5, 10, QLatin1Char('0'))
        .arg(utils::versionBuild(v), 8, 10, QLatin1Char('0'));
}
QString indexName(const QString &v)
{
    return releaseName(v) + QStringLiteral(".xml");
}
QString packageName(const QString &v)
{
    return releaseName(v) + QStringLiteral(".update");
}

QString runTool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(RELEASE_TOOL), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("release tool did not finish");
    return process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAll());
}

bool copyFolder(const QString &source, const QString &target)
{
    if (!QDir().mkpath(target))
        return false;
    for (const QString &name : QDir(source).entryList(QDir::Files | QDir::Hidden)) {
        if (!QFile::copy(source + '/' + name, target + '/' + name))
            return false;
    }
    return true;
}

bool appendToFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

/// What a run reported: exactly one of the three signals is expected.
struct RunResult
{
    int signalCount = 0;
    QString error;
    bool checked = false;
    utils::VersionList versions;
    bool downloaded = false;
    utils::Version downloadedVersion = 0;
    quint64 serial = 0; ///< metadataAccepted(), which comes before the result
    QDateTime expires;
};

using StartFunction = void (UpdatesLoader::*)();

RunResult runToEnd(UpdatesLoader *loader, const std::function<void()> &start)
{
    RunResult result;
    QEventLoop loop;
    QObject::connect(loader, &UpdatesLoader::metadataAccepted, &loop, [&](quint64 serial, const QDateTime &expires) {
        result.serial = serial;
        result.expires = expires;
    });
    QObject::connect(loader, &UpdatesLoader::error, &loop, [&](const QString &text) {
        ++result.signalCount;
        result.error = text;
        loop.quit();
    });
    QObject::connect(loader, &UpdatesLoader::versionsChecked, &loop, [&](const utils::VersionList &list) {
        ++result.signalCount;
        result.checked = true;
        result.versions = list;
        loop.quit();
    });
    QObject::connect(loader, &UpdatesLoader::updatesDownloaded, &loop, [&](utils::Version v) {
        ++result.signalCount;
        result.downloaded = true;
        result.downloadedVersion = v;
        loop.quit();
    });
    QTimer::singleShot(RunLimitMs, &loop, &QEventLoop::quit);
    start();
    loop.exec();
    return result;
}

RunResult runToEnd(UpdatesLoader *loader, StartFunction start)
{
    return runToEnd(loader, [=] { (loader->*start)(); });
}

/// The end of the log, for failure messages (which QTest cuts short).
QString lastMessages(const LogCapture &log)
{
    const QStringList messages = log.messages();
    return messages.mid(qMax(0, messages.size() - 4)).join('\n');
}

ReleaseMetadata servedMetadataOf(const QString &folder)
{
    return ReleaseMetadata::parse(readFile(folder + '/' + QLatin1String(ReleaseMetadata::FileName)))
        .value_or(ReleaseMetadata());
}

bool hasEntries(const QString &path)
{
    return !QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

class TestUpdatesLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void releaseLists_data();
    void releaseLists();
    void refusedCredentials_data();
    void refusedCredentials();
    void requestWhileActiveIsOnlyLogged();
    void signatureFailures_data();
    void signatureFailures();
    void invalidReleaseLists_data();
    void invalidReleaseLists();
    void transferFailures_data();
    void transferFailures();
    void serverAttacks_data();
    void serverAttacks();
    void writeFailure();
    void destroyedMidDownload();

private:
    std::unique_ptr<UpdatesLoader> makeLoader(const QString &baseUrl, const QString &installed);
    /// Rewrites the served "updates.xml" through `edit` and signs it again.
    bool editReleaseList(const std::function<void(QDomDocument &)> &edit);
    /// Serves `content` as the signed release list, and metadata that lists it.
    bool writeSignedReleaseList(const QByteArray &content);
    /// The served metadata.
    ReleaseMetadata servedMetadata() const;
    /// Serves `metadata`, signed.
    bool writeSignedMetadata(const ReleaseMetadata &metadata);
    /// Asserts the state every failed run leaves: no updates, no download folder.
    void verifyCleanFailure();

    QTemporaryDir m_keys;
    QByteArray m_secretKey;
    QString m_publicKey;
    QTemporaryDir m_published; ///< the releases as the tool wrote them
    QTemporaryDir m_earlier;   ///< the server as it was after 1.0.10 was published
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_root; ///< nginx's document root: a copy of m_published
    QString m_updates;
    utils::TemporaryDirectory m_temporaryDirectory;
};

void TestUpdatesLoader::initTestCase()
{
    utils::registerVersionMetaTypes();
    QVERIFY(m_keys.isValid() && m_published.isValid());
    const QString secretPath = m_keys.filePath(QStringLiteral("secret.key"));
    const QString publicPath = m_keys.filePath(QStringLiteral("public.key"));
    QCOMPARE(runTool({QStringLiteral("keygen"), secretPath, publicPath}), QString());
    m_secretKey = utils::Signature::decodeKey(readFile(secretPath), utils::Signature::SecretKeySize);
    m_publicKey = QString::fromLatin1(readFile(publicPath)).trimmed();
    QVERIFY(!m_secretKey.isEmpty() && !m_publicKey.isEmpty());

    // 1.0.12 carries 256 KiB that do not compress, for the write-limit test.
    QByteArray noise(256 * 1024, '\0');
    for (int i = 0; i < noise.size(); i += 4)
        *reinterpret_cast<quint32 *>(noise.data() + i) = QRandomGenerator::global()->generate();
    for (const QString &v : PublishedVersions) {
        const QString release = m_keys.filePath(QStringLiteral("release-") + v);
        Tree tree = {{"lumivane", "program " + v.toLatin1()}, {"README", "read me"}};
        if (v == QLatin1String("1.0.12"))
            tree.insert("res/noise.bin", noise);
        QVERIFY(writeTree(release, tree));
        QCOMPARE(runTool({QStringLiteral("publish"), secretPath, v, release, m_published.path()}), QString());
        if (v == QLatin1String("1.0.10"))
            QVERIFY(copyFolder(m_published.path(), m_earlier.path()));
    }
    QCOMPARE(servedMetadataOf(m_published.path()).serial(), quint64(PublishedVersions.size()));
}

void TestUpdatesLoader::init()
{
    m_work.reset(new QTemporaryDir);
    QVERIFY(m_work->isValid());
    m_root = m_work->filePath(QStringLiteral("root"));
    QVERIFY(copyFolder(m_published.path(), m_root));
    // A leftover of an earlier run, which a download or a failure must clear.
    m_updates = m_work->filePath(QStringLiteral("updates"));
    QVERIFY(writeTree(m_updates, {{"stale.txt", "old"}}));
    QVERIFY(::chmod(QFile::encodeName(m_updates).constData(), 0755) == 0); // as an older version left it
    m_temporaryDirectory = utils::TemporaryDirectory::create();
    QVERIFY(m_temporaryDirectory.exists());
}

void TestUpdatesLoader::cleanup()
{
    m_temporaryDirectory = utils::TemporaryDirectory();
    m_work.reset();
}

std::unique_ptr<UpdatesLoader> TestUpdatesLoader::makeLoader(const QString &baseUrl, const QString &installed)
{
    auto loader = std::make_unique<UpdatesLoader>();
    loader->setBaseUrl(baseUrl);
    loader->setUpdatesDirectory(m_updates);
    loader->setUserName(UserName);
    loader->setPassword(Password);
    loader->setCurrentVersion(version(installed));
    loader->setTemporaryDirectory(m_temporaryDirectory);
    loader->setPublicKey(m_publicKey);
    return loader;
}

bool TestUpdatesLoader::writeSignedReleaseList(const QByteArray &content)
{
    const QString path = m_root + QStringLiteral("/updates.xml");
    if (!writeFile(path, content) || !utils::Signature::signFile(path, m_secretKey))
        return false;
    const ReleaseMetadata served = servedMetadata();
    QList<ReleaseMetadata::Entry> entries = served.entries();
    entries.replace(0, *ReleaseMetadata::entryOf(path)); // the tool lists updates.xml first
    return writeSignedMetadata(ReleaseMetadata(served.serial(), served.expires(), entries));
}

ReleaseMetadata TestUpdatesLoader::servedMetadata() const
{
    return servedMetadataOf(m_root);
}

bool TestUpdatesLoader::writeSignedMetadata(const ReleaseMetadata &metadata)
{
    const QString path = m_root + '/' + QLatin1String(ReleaseMetadata::FileName);
    return writeFile(path, metadata.toXml()) && utils::Signature::signFile(path, m_secretKey);
}

bool TestUpdatesLoader::editReleaseList(const std::function<void(QDomDocument &)> &edit)
{
    QDomDocument document;
    if (!document.setContent(readFile(m_root + QStringLiteral("/updates.xml"))))
        return false;
    edit(document);
    return writeSignedReleaseList(document.toByteArray());
}

void TestUpdatesLoader::verifyCleanFailure()
{
    QVERIFY2(!hasEntries(m_updates), "the updates folder was not emptied");
    QVERIFY2(!hasEntries(m_temporaryDirectory.path()), "the download folder was left behind");
}

/// The release element of `v` in a release list.
static QDomElement releaseElement(QDomDocument &document, const QString &v)
{
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.attribute(QStringLiteral("version")) == v)
            return e;
    }
    return QDomElement();
}

void TestUpdatesLoader::releaseLists_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("download");
    QTest::addColumn<QStringList>("listed");  // check mode: versionsChecked
    QTest::addColumn<QStringList>("fetched"); // download mode: releases whose index and package arrive
    QTest::addColumn<QString>("current");     // download mode: the release stored as current.xml
    QTest::addColumn<QString>("reported");    // download mode: updatesDownloaded

    const QStringList all = PublishedVersions;
    QTest::newRow("check") << ""
                           << "1.0.10" << false << all << QStringList() << ""
                           << "";
    QTest::newRow("download") << ""
                              << "1.0.10" << true << QStringList() << QStringList{"1.0.11", "1.0.12"} << "1.0.10"
                              << "1.0.12";
    QTest::newRow("breakpoint, check") << "breakpoint"
                                       << "1.0.10" << false << QStringList{"1.0.9", "1.0.10", "1.0.11"} << QStringList()
                                       << ""
                                       << "";
    QTest::newRow("breakpoint, download") << "breakpoint"
                                          << "1.0.10" << true << QStringList() << QStringList{"1.0.11"} << "1.0.10"
                                          << "1.0.11";
    QTest::newRow("bundle missing") << "no bundle"
                                    << "1.0.10" << true << QStringList() << QStringList{"1.0.12"} << "1.0.10"
                                    << "1.0.12";
    QTest::newRow("nothing newer, check") << ""
                                          << "1.0.12" << false << all << QStringList() << ""
                                          << "";
    // Only the installed release's index arrives, which is not an update.
    QTest::newRow("nothing newer, download") << ""
                                             << "1.0.12" << true << QStringList() << QStringList() << "1.0.12"
                                             << "0";
}

void TestUpdatesLoader::releaseLists()
{
    QFETCH(QString, edit);
    QFETCH(QString, installed);
    QFETCH(bool, download);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, fetched);
    QFETCH(QString, current);
    QFETCH(QString, reported);

    if (edit == QLatin1String("breakpoint")) {
        // Spelt as a person might: only the first letter counts.
        QVERIFY(editReleaseList([](QDomDocument &d) {
            releaseElement(d, QStringLiteral("1.0.11"))
                .setAttribute(QStringLiteral("breakpoint"), QStringLiteral(" Yes"));
        }));
    } else if (edit == QLatin1String("no bundle")) {
        QVERIFY(editReleaseList([](QDomDocument &d) {
            QDomElement release = releaseElement(d, QStringLiteral("1.0.11"));
            release.removeChild(release.firstChildElement(QStringLiteral("bundle")));
        }));
    }

    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    LV_START_NGINX(server);
    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), installed);
    const RunResult result =
        runToEnd(loader.get(), download ? &UpdatesLoader::downloadUpdates : &UpdatesLoader::checkVersions);
    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.error, QString());
    QVERIFY(!loader->isActive());
    QCOMPARE(loader->isDownloading(), download);
    QVERIFY(!hasEntries(m_temporaryDirectory.path()));

    if (!download) {
        QVERIFY(result.checked);
        QCOMPARE(result.serial, servedMetadata().serial());
        QCOMPARE(result.versions, versions(listed));
        QCOMPARE(readTree(m_updates), Tree({{"stale.txt", "old"}})); // a check leaves the folder alone
        return;
    }
    QVERIFY(result.downloaded);
    QCOMPARE(result.downloadedVersion, version(reported));
    QCOMPARE(result.serial, servedMetadata().serial());
    QCOMPARE(result.expires, servedMetadata().expires());
    Tree expected;
    const auto expect = [&](const QString &served, const QString &stored) {
        expected.insert(stored, readFile(m_root + '/' + served));
        expected.insert(stored + ".sig", readFile(m_root + '/' + served + ".sig"));
    };
    expect(indexName(current), QStringLiteral("current.xml"));
    expect(QStringLiteral("metadata.xml"), QStringLiteral("metadata.xml"));
    for (const QString &v : fetched) {
        expect(indexName(v), indexName(v));
        expect(packageName(v), packageName(v));
    }
    QCOMPARE(readTree(m_updates), expected);
    QCOMPARE(modeOf(m_updates), QStringLiteral("700")); // narrowed from 755
}

void TestUpdatesLoader::refusedCredentials_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << UserName << "wrong";
    QTest::newRow("no credentials") << ""
                                    << "";
}

void TestUpdatesLoader::refusedCredentials()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    LV_START_NGINX(server);
    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), QStringLiteral("1.0.10"));
    loader->setUserName(userName);
    loader->setPassword(password);

    const RunResult refused = runToEnd(loader.get(), &UpdatesLoader::downloadUpdates);
    QCOMPARE(refused.signalCount, 1);
    QCOMPARE(refused.error, QStringLiteral("Authentication failed"));
    verifyCleanFailure();

    // The same loader offers the right credentials on its next run.
    loader->setUserName(UserName);
    loader->setPassword(Password);
    const RunResult accepted = runToEnd(loader.get(), &UpdatesLoader::downloadUpdates);
    QCOMPARE(accepted.error, QString());
    QCOMPARE(accepted.downloadedVersion, version(QStringLiteral("1.0.12")));
    QVERIFY(QFile::exists(m_updates + QStringLiteral("/current.xml")));
}

void TestUpdatesLoader::requestWhileActiveIsOnlyLogged()
{
    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    LV_START_NGINX(server);
    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), QStringLiteral("1.0.10"));
    QSignalSpy downloaded(loader.get(), &UpdatesLoader::updatesDownloaded);

    // The loader stays active until its end has been handled on this thread, so
    // the second request always meets the running check.
    const RunResult result = runToEnd(loader.get(), [&] {
        loader->checkVersions();
        QVERIFY(loader->isActive());
        loader->downloadUpdates();
    });
    QVERIFY(log.contains(QStringLiteral("UpdatesLoader: Updates loader is already active")));
    QCOMPARE(result.signalCount, 1);
    QVERIFY(result.checked);
    QCOMPARE(result.versions, versions(PublishedVersions));
    QVERIFY(!loader->isDownloading());
    QCOMPARE(downloaded.count(), 0);
    QCOMPARE(readTree(m_updates), Tree({{"stale.txt", "old"}}));
}

void TestUpdatesLoader::signatureFailures_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<QString>("file"); // the file the warning names
    QTest::addColumn<bool>("download");

    const QString list = QStringLiteral("updates.xml");
    QTest::newRow("metadata signature missing") << "remove metadata.xml.sig"
                                                << "metadata.xml" << false;
    QTest::newRow("metadata changed after signing") << "flip metadata.xml"
                                                    << "metadata.xml" << true;
    QTest::newRow("list signature missing") << "remove " + list + ".sig" << list << true;
    QTest::newRow("list changed after signing") << "flip " + list << list << true;
    QTest::newRow("list changed, check") << "flip " + list << list << false;
    QTest::newRow("package changed") << "flip " + packageName("1.0.12") << packageName("1.0.12") << true;
    QTest::newRow("index changed") << "flip " + indexName("1.0.11") << indexName("1.0.11") << true;
    QTest::newRow("installed index changed") << "flip " + indexName("1.0.10") << indexName("1.0.10") << true;
    QTest::newRow("package signature missing")
        << "remove " + packageName("1.0.11") + ".sig" << packageName("1.0.11") << true;
    QTest::newRow("another key") << "key other"
                                 << "metadata.xml" << true;
    QTest::newRow("no key") << "key none"
                            << "metadata.xml" << true;
}

void TestUpdatesLoader::signatureFailures()
{
    QFETCH(QString, tamper);
    QFETCH(QString, file);
    QFETCH(bool, download);

    QString key = m_publicKey;
    const QString action = tamper.section(' ', 0, 0);
    const QString target = tamper.section(' ', 1);
    if (action == QLatin1String("remove")) {
        QVERIFY(QFile::remove(m_root + '/' + target));
    } else if (action == QLatin1String("flip")) {
        // Same length: the signature check, not the length limit, refuses it.
        QByteArray bytes = readFile(m_root + '/' + target);
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
        QVERIFY(writeFile(m_root + '/' + target, bytes));
    } else if (target == QLatin1String("other")) {
        QByteArray otherPublic, otherSecret;
        QVERIFY(utils::Signature::generateKeyPair(&otherPublic, &otherSecret));
        key = QString::fromLatin1(otherPublic.toBase64());
    } else {
        key.clear();
    }

    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    LV_START_NGINX(server);
    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), QStringLiteral("1.0.10"));
    loader->setPublicKey(key);
    const RunResult result =
        runToEnd(loader.get(), download ? &UpdatesLoader::downloadUpdates : &UpdatesLoader::checkVersions);
    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.error, QStringLiteral("Unable to download updates"));
    QVERIFY2(log.contains(QStringLiteral("UpdatesLoader: Invalid signature: \"%1\"").arg(file)),
             qPrintable(lastMessages(log)));
    verifyCleanFailure();
}

void TestUpdatesLoader::invalidReleaseLists_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("logged");

    const QString invalidName = QStringLiteral("UpdatesLoader: Invalid file name in updates index:");
    QTest::newRow("not XML") << QByteArray("this is <not xml") << "Error processing updates index";
    const auto list = [](const QByteArray &olderIndex, const QByteArray &newerIndex, const QByteArray &newerBundle) {
        return "<updates>"
               "<update version=\"1.0.9\"><index>"
            + olderIndex
            + "</index><bundle>a.update</bundle></update>"
              "<update version=\"1.0.10\"><index>b.xml</index><bundle>b.update</bundle></update>"
              "<update version=\"1.0.11\"><index>"
            + newerIndex + "</index><bundle>" + newerBundle
            + "</bundle></update>"
              "</updates>";
    };
    QTest::newRow("parent folder") << list("a.xml", "c.xml", "../x") << invalidName;
    QTest::newRow("absolute") << list("a.xml", "/etc/passwd", "c.update") << invalidName;
    QTest::newRow("subfolder") << list("a.xml", "c.xml", "a/b") << invalidName;
    QTest::newRow("backslash") << list("a.xml", "a\\b", "c.update") << invalidName;
    QTest::newRow("dot") << list("a.xml", ".", "c.update") << invalidName;
    QTest::newRow("dot dot") << list("a.xml", "c.xml", "..") << invalidName;
    QTest::newRow("older release") << list("../a.xml", "c.xml", "c.update") << invalidName;
}

void TestUpdatesLoader::invalidReleaseLists()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logged);
    QVERIFY(writeSignedReleaseList(content));

    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    LV_START_NGINX(server);
    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), QStringLiteral("1.0.10"));
    const RunResult result = runToEnd(loader.get(), &UpdatesLoader::downloadUpdates);
    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.error, QStringLiteral("Unable to download updates"));
    QVERIFY2(log.contains(logged), qPrintable(lastMessages(log)));
    // Nothing beyond the metadata, the list and their signatures was asked for.
    int downloads = 0;
    for (const QString &message : log.messages())
        downloads += message.startsWith(QLatin1String("UpdatesManager: Downloading file:"));
    QCOMPARE(downloads, 4);
    verifyCleanFailure();
}

void TestUpdatesLoader::transferFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logged");

    QTest::newRow("listed file not found") << "404"
                                           << "Unable to download updates"
                                           << "Not Found";
    QTest::newRow("connection dropped mid-body") << "drop"
                                                 << "Unable to download updates"
                                                 << "Connection closed";
    QTest::newRow("ftp address") << "ftp"
                                 << "Unable to check updates"
                                 << "Unsupported update server address";
    QTest::newRow("file address") << "file"
                                  << "Unable to check updates"
                                  << "Unsupported update server address";
}

void TestUpdatesLoader::transferFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    QFETCH(QString, logged);

    // 1.0.12's package is longer than the 64 KiB the dropped reply sends.
    const QString package =
        packageName(failure == QLatin1String("drop") ? QStringLiteral("1.0.12") : QStringLiteral("1.0.11"));
    if (failure == QLatin1String("404"))
        QVERIFY(QFile::remove(m_root + '/' + package));
    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    if (failure == QLatin1String("drop"))
        server.addFault('/' + package, NginxServer::DropMidBody);
    LV_START_NGINX(server);

    QString baseUrl = server.baseUrl();
    if (failure == QLatin1String("ftp"))
        baseUrl.replace(QLatin1String("http:"), QLatin1String("ftp:"));
    else if (failure == QLatin1String("file"))
        baseUrl = QUrl::fromLocalFile(m_root).toString();

    LogCapture log;
    auto loader = makeLoader(baseUrl, QStringLiteral("1.0.10"));
    const RunResult result = runToEnd(loader.get(), &UpdatesLoader::downloadUpdates);
    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.error, error);
    QVERIFY2(log.contains(logged), qPrintable(lastMessages(log)));
    if (failure == QLatin1String("drop"))
        QCOMPARE(server.faultHits('/' + package), 1);
    verifyCleanFailure();
}

void TestUpdatesLoader::serverAttacks_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QString>("minimumSerial"); // "published": the serial the tool wrote last
    QTest::addColumn<int>("clockDays");         // the loader's clock, days from now
    QTest::addColumn<QString>("logged");        // empty: the run succeeds

    const QString mismatch = QStringLiteral("UpdatesLoader: File does not match the metadata: \"%1\"");
    const QString tooLong = QStringLiteral("UpdatesLoader: Download longer than listed: \"%1\"");
    const QString notListed = QStringLiteral("UpdatesLoader: File not listed for its release in the metadata: \"%1\"");
    // Rollback: release 1.0.9's signed files served as 1.0.11's.
    QTest::newRow("rollback: older release under newer names") << "rename 1.0.9 1.0.11"
                                                               << "0" << 0 << mismatch.arg(indexName("1.0.11"));
    // Freeze: an older state of the server, or one nobody has signed for lately.
    QTest::newRow("freeze: older serial after a newer one")
        << "earlier"
        << "published" << 0 << "UpdatesLoader: Metadata serial 2 is below 4";
    QTest::newRow("freeze: expired metadata") << ""
                                              << "0" << 31 << "UpdatesLoader: Metadata expired on";
    QTest::newRow("serial seen before") << ""
                                        << "published" << 0 << "";
    QTest::newRow("a day before expiry") << ""
                                         << "0" << 29 << "";
    // Mix and match: files of different publishes or releases put together.
    QTest::newRow("mix: release list of an earlier publish") << "earlier list"
                                                             << "0" << 0 << mismatch.arg("updates.xml");
    QTest::newRow("mix: a release's index with another's package") << "list package 1.0.12 as 1.0.11"
                                                                   << "0" << 0 << notListed.arg(packageName("1.0.12"));
    QTest::newRow("mix: a file the metadata does not name") << "list package other.update as 1.0.11"
                                                            << "0" << 0 << notListed.arg("other.update");
    // Endless data: more bytes than the metadata names.
    QTest::newRow("endless: package padded")
        << "pad " + packageName("1.0.11") << "0" << 0 << tooLong.arg(packageName("1.0.11"));
    QTest::newRow("endless: package body never ends")
        << "endless /" + packageName("1.0.11") << "0" << 0 << tooLong.arg(packageName("1.0.11"));
    QTest::newRow("endless: metadata body never ends") << "endless /metadata.xml"
                                                       << "0" << 0 << tooLong.arg("metadata.xml");
}

void TestUpdatesLoader::serverAttacks()
{
    QFETCH(QString, attack);
    QFETCH(QString, minimumSerial);
    QFETCH(int, clockDays);
    QFETCH(QString, logged);

    const QStringList words = attack.split(' ');
    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    if (words.first() == QLatin1String("rename")) {
        for (const QString &suffix : {QStringLiteral(""), QStringLiteral(".sig")}) {
            for (const auto &name : {&indexName, &packageName}) {
                const QString target = m_root + '/' + name(words.at(2)) + suffix;
                QVERIFY(QFile::remove(target));
                QVERIFY(QFile::copy(m_root + '/' + name(words.at(1)) + suffix, target));
            }
        }
    } else if (attack == QLatin1String("earlier")) {
        QVERIFY(QDir(m_root).removeRecursively());
        QVERIFY(copyFolder(m_earlier.path(), m_root));
    } else if (attack == QLatin1String("earlier list")) {
        for (const QString &name : {QStringLiteral("updates.xml"), QStringLiteral("updates.xml.sig")}) {
            QVERIFY(QFile::remove(m_root + '/' + name));
            QVERIFY(QFile::copy(m_earlier.filePath(name), m_root + '/' + name));
        }
    } else if (words.first() == QLatin1String("list")) {
        // A list signed by the key, naming another file as 1.0.11's package.
        const QString name = words.at(2) == QLatin1String("1.0.12") ? packageName(words.at(2)) : words.at(2);
        QVERIFY(editReleaseList([&](QDomDocument &d) {
            QDomElement bundle = releaseElement(d, words.at(4)).firstChildElement(QStringLiteral("bundle"));
            bundle.replaceChild(d.createTextNode(name), bundle.firstChild());
        }));
    } else if (words.first() == QLatin1String("pad")) {
        QVERIFY(appendToFile(m_root + '/' + words.at(1), QByteArray(4 * 1024 * 1024, 'p')));
        QVERIFY(utils::Signature::signFile(m_root + '/' + words.at(1), m_secretKey));
    } else if (words.first() == QLatin1String("endless")) {
        server.addFault(words.at(1), NginxServer::EndlessBody);
    }
    LV_START_NGINX(server);

    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), QStringLiteral("1.0.10"));
    if (minimumSerial == QLatin1String("published"))
        loader->setMinimumSerial(servedMetadataOf(m_published.path()).serial());
    const QDateTime now = QDateTime::currentDateTimeUtc().addDays(clockDays);
    loader->setClock([now] { return now; });
    const RunResult result = runToEnd(loader.get(), &UpdatesLoader::downloadUpdates);
    QCOMPARE(result.signalCount, 1);
    if (logged.isEmpty()) {
        QCOMPARE(result.error, QString());
        QCOMPARE(result.downloadedVersion, version(QStringLiteral("1.0.12")));
        return;
    }
    QCOMPARE(result.error, QStringLiteral("Unable to download updates"));
    QVERIFY2(log.contains(logged), qPrintable(lastMessages(log)));
    verifyCleanFailure();
}

void TestUpdatesLoader::writeFailure()
{
    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    LV_START_NGINX(server);
    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), QStringLiteral("1.0.10"));

    // Files may not grow beyond 128 KiB while the loader runs, and the signal
    // that would end the process becomes an ordinary write error. Everything
    // but 1.0.12's package fits.
    QVERIFY(QFileInfo(m_root + '/' + packageName(QStringLiteral("1.0.12"))).size() > 200 * 1024);
    rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 128 * 1024;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const RunResult result = runToEnd(loader.get(), &UpdatesLoader::downloadUpdates);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.error, QStringLiteral("Unable to save file"));
    QVERIFY2(log.contains(QStringLiteral("Error writing to file")), qPrintable(lastMessages(log)));
    verifyCleanFailure();
}

void TestUpdatesLoader::destroyedMidDownload()
{
    const QString stalled = '/' + packageName(QStringLiteral("1.0.12"));
    NginxServer server(m_root);
    server.setCredentials(UserName, Password);
    server.addFault(stalled, NginxServer::Stall);
    LV_START_NGINX(server);
    LogCapture log;
    auto loader = makeLoader(server.baseUrl(), QStringLiteral("1.0.10"));
    QSignalSpy errors(loader.get(), &UpdatesLoader::error);
    QSignalSpy checked(loader.get(), &UpdatesLoader::versionsChecked);
    QSignalSpy downloaded(loader.get(), &UpdatesLoader::updatesDownloaded);

    loader->downloadUpdates();
    // The last package is on its way: the earlier files wait in the download folder.
    QTRY_COMPARE_WITH_TIMEOUT(server.faultHits(stalled), 1, RunLimitMs);
    QVERIFY(hasEntries(m_temporaryDirectory.path()));

    loader.reset();
    QCoreApplication::processEvents();
    QCOMPARE(errors.count() + checked.count() + downloaded.count(), 0);
    QVERIFY(log.contains(QStringLiteral("UpdatesLoader: Updates loader stopped")));
    verifyCleanFailure();
}

QTEST_GUILESS_MAIN(TestUpdatesLoader)
#include "tst_updatesloader.moc"
