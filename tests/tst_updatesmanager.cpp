// Applying updates as the updater does: releases published by the real release
// tool, an updates folder laid out as the loader leaves it (each newer
// release's index and package under its server name, the installed release's
// index as "current.xml", every file with its ".sig"), and a temporary
// installation that is compared as a whole tree after every run.

#include "application.h"
#include "buildversion.h"
#include "updaterlauncher.h"
#include "settings.h"
#include "updatesmanager.h"

#include "releasemetadata.h"

#include "common/bundlefile.h"
#include "common/updateapplier.h"
#include "common/signature.h"
#include "common/temporarydirectory.h"
#include "common/version.h"

#include "support/logcapture.h"
#include "support/looseumask.h"
#include "nginxserver.h"
#include "treehelpers.h"

#include <QDomDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

Q_DECLARE_METATYPE(Installation::Kind)

namespace {

const utils::Version Installed = utils::makeVersion(1, 0, 10);
const utils::Version Next = utils::makeVersion(1, 0, 11);
const utils::Version Newest = utils::makeVersion(1, 0, 12);

int runTool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(RELEASE_TOOL), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

/// The release tool's file name base for a version.
QString base(utils::Version v)
{
    return QStringLiteral("release-%1.%2.%3.%4")
        .arg(utils::versionMajor(v), 3, 10, QLatin1Char('0'))
        .arg(utils::versionMinor(v), 5, 10, QLatin1Char('0'))
        .arg(utils::versionPatch(v), 5, 10, QLatin1Char('0'))
        .arg(utils::versionBuild(v), 8, 10, QLatin1Char('0'));
}

Tree merged(Tree tree, const Tree &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        tree.insert(it.key(), it.value());
    return tree;
}

Tree without(Tree tree, const QStringList &keys)
{
    for (const QString &key : keys)
        tree.remove(key);
    return tree;
}

const Tree release10 = {
    {"lumivane", "program 1.0.10"},    {"README.txt", "read me 1.0.10"}, {"lib/", ""},
    {"lib/libcore.so", "core 1.0.10"}, {"lib/old.so", "old plugin"},     {"res/", ""},
    {"res/logo.png", "logo"},          {"obsolete.dat", "obsolete"},
};
const Tree release11 = without(merged(release10,
                                      {{"lumivane", "program 1.0.11"},
                                       {"README.txt", "read me 1.0.11"},
                                       {"lib/libcore.so", "core 1.0.11"},
                                       {"new.dat", "new in 1.0.11"}}),
                               {"obsolete.dat"});
const Tree release12 = without(
    merged(release11,
           {{"lumivane", "program 1.0.12"}, {"lib/libcore.so", "core 1.0.12"}, {"res/logo.png", "logo 1.0.12"}}),
    {"lib/old.so"});
/// The user's own files in the installation, which no index lists.
const Tree localFiles = {{"local.conf", "mine"}, {"lib/local-plugin.so", "mine too"}};

/// A bundle written byte by byte, for entry names the writer refuses: one
/// uncompressed top-level file.
QByteArray handMadeBundle(const QByteArray &name, const QByteArray &content)
{
    QByteArray data = name + "\n\n";
    data += QByteArray(4 - data.size() % 4, '\0');
    const auto appendNumber = [&data](quint32 value) {
        uchar bytes[4];
        qToBigEndian(value, bytes);
        data.append(reinterpret_cast<const char *>(bytes), 4);
    };
    appendNumber(0); // not compressed
    appendNumber(1); // one chunk
    appendNumber(quint32(content.size()));
    return data + content;
}

/// Sets an attribute of the top-level "file" element `name` of an index.
bool editIndex(const QString &path, const QString &name, const QString &attribute, const QString &value)
{
    QDomDocument document;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
            return false;
    }
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.attribute(QStringLiteral("name")) == name) {
            e.setAttribute(attribute, value);
            return writeFile(path, document.toByteArray(2));
        }
    }
    return false;
}

enum Fault {
    PackageWithoutIndex,
    TamperedPackage,
    TamperedIndex,
    TamperedCurrentIndex,
    MissingSignature,
    SignedByAnotherKey,
    NoKeyConfigured,
    ParentEntryInPackage,
    AbsoluteEntryInPackage,
    ParentNameInIndex,
    MissingCurrentIndex,
    NewFilesDifferFromIndex,
    InstalledSha256Differs,
    IndexNotXml,
    RolledBack,
    OldReleaseUnderNewNames,
    ExpiredMetadata,
    MissingMetadata,
};

const char UserName[] = "publisher";
const char Password[] = "p4ss word";

/// An index of the program's copy that lists the program and one library.
const QByteArray helperIndex = "<index><file name=\"%PROGRAM%\" size=\"0\" checksum=\"00\"/>"
                               "<dir name=\"lib\"><file name=\"libcore.so\" size=\"0\" checksum=\"00\"/></dir></index>";

/// The name startUpdater() gives the program's copy: this test's own.
QString programName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

} // namespace

class TestUpdatesManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void appliesNewestReleaseOverOlderOnes();
    void installedFilesChecked_data();
    void installedFilesChecked();
    void refusedUpdates_data();
    void refusedUpdates();
    void failedReplacementRestoresBackup();
    void filesReplacedInPlaceWithTheirModes();
    void newFolderHasItsOwnMode();
    void restoreGoesOnPastFailures();
    void fullDiskWhileExtracting();
    void symbolicLinksAreNotFollowed();

    void startUpdater_data();
    void startUpdater();
    void noSigningKeyNoRun();
    void checksAndDownloadsFromServer();
    void loaderErrors();
    void failingChecksReported_data();
    void failingChecksReported();

    void updaterParameters_data();
    void updaterParameters();
    void documentFiles_data();
    void documentFiles();

private:
    struct Setup
    {
        QString root; ///< holds the installation and the updates folder, and whatever escapes them
        QString installation;
        QString updates;
        utils::TemporaryDirectory temporary;
    };

    QString freshDir()
    {
        const QString path = m_dir.path() + QStringLiteral("/%1").arg(++m_counter);
        QDir().mkpath(path);
        return path;
    }
    /// An installation of 1.0.10 with the user's own files, and an updates
    /// folder holding the releases `newer`.
    Setup prepare(const QList<utils::Version> &newer = {Next, Newest}) { return prepare(newer, m_server); }
    /// The same from another server folder.
    Setup prepare(const QList<utils::Version> &newer, const QString &server);
    /// A server folder with 1.0.10 and `next` as 1.0.11, published with the same key.
    QString publishNext(const Tree &next);
    /// Applies as the updater does, through the manager, with the key it is
    /// handed (the application's own configuration holds none).
    bool apply(const Setup &setup, QString *error, const QString &key)
    {
        return UpdatesManager::applyUpdates(setup.installation, setup.updates, key, error);
    }
    /// The work folders an apply left beside the installation.
    static QStringList workFolders(const Setup &setup)
    {
        return QDir(setup.root).entryList({QStringLiteral(".installation-update-*")}, QDir::Dirs | QDir::Hidden);
    }
    bool sign(const QString &path, const QByteArray &secretKey) { return utils::Signature::signFile(path, secretKey); }
    /// Lists the updates folder's files in its metadata as they now are (and
    /// signs it), as a publisher would who signed a faulty release.
    bool relist(const Setup &setup)
    {
        const QString path = setup.updates + "/metadata.xml";
        const std::optional<ReleaseMetadata> metadata = ReleaseMetadata::parse(readFile(path));
        if (!metadata)
            return false;
        QList<ReleaseMetadata::Entry> entries = metadata->entries();
        for (ReleaseMetadata::Entry &entry : entries) {
            const QString file = entry.name == base(Installed) + ".xml" ? QStringLiteral("current.xml") : entry.name;
            if (!QFileInfo::exists(setup.updates + "/" + file))
                continue;
            const std::optional<ReleaseMetadata::Entry> now = ReleaseMetadata::entryOf(setup.updates + "/" + file);
            if (!now)
                return false;
            entry.length = now->length;
            entry.sha256 = now->sha256;
        }
        const ReleaseMetadata relisted(metadata->serial(), metadata->expires(), entries);
        return writeFile(path, relisted.toXml()) && sign(path, m_secretKey);
    }
    /// What the program hands the manager: this build's release and the update
    /// server's settings.
    static UpdatesManager::Configuration configure(const QString &baseUrl, const QString &publicKey,
                                                   const utils::TemporaryDirectory &temporary = {})
    {
        UpdatesManager::Configuration configuration;
        configuration.currentVersion = buildVersion();
        configuration.temporaryDirectory = temporary;
        configuration.url = baseUrl;
        configuration.userName = UserName;
        configuration.password = Password;
        configuration.publicKey = publicKey;
        return configuration;
    }

    QTemporaryDir m_dir;
    int m_counter = 0;
    QString m_keys; ///< the publisher's "secret" and "public" key files
    QString m_server;
    QByteArray m_secretKey;
    QString m_publicKey;
    QByteArray m_otherSecretKey;
};

void TestUpdatesManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString keys = m_keys = freshDir();
    QCOMPARE(runTool({"keygen", keys + "/secret", keys + "/public"}), 0);
    m_secretKey = utils::Signature::decodeKey(readFile(keys + "/secret"), utils::Signature::SecretKeySize);
    m_publicKey = QString::fromLatin1(readFile(keys + "/public")).trimmed();
    QVERIFY(!m_secretKey.isEmpty());
    QByteArray otherPublicKey;
    QVERIFY(utils::Signature::generateKeyPair(&otherPublicKey, &m_otherSecretKey));

    m_server = freshDir() + "/server";
    const QList<QPair<utils::Version, Tree>> releases = {
        {Installed, release10}, {Next, release11}, {Newest, release12}};
    for (const auto &release : releases) {
        const QString folder = freshDir();
        QVERIFY(writeTree(folder, release.second));
        QCOMPARE(runTool({"publish", keys + "/secret", utils::versionToString(release.first), folder, m_server}), 0);
    }

    // The hand-made layout is a real bundle: with a plain name it opens and extracts.
    const QString probe = freshDir();
    QVERIFY(writeFile(probe + "/probe.update", handMadeBundle("plain", "content")));
    utils::BundleFile bundle(probe + "/probe.update", utils::BundleFile::ReadOnly);
    QVERIFY(bundle.isOpen());
    QVERIFY(bundle.extract(probe + "/out", false));
    QCOMPARE(readTree(probe + "/out"), Tree({{"plain", "content"}}));
}

TestUpdatesManager::Setup TestUpdatesManager::prepare(const QList<utils::Version> &newer, const QString &server)
{
    Setup setup;
    setup.root = freshDir();
    setup.installation = setup.root + "/installation";
    setup.updates = setup.root + "/updates";
    setup.temporary = utils::TemporaryDirectory::create();
    bool ok = writeTree(setup.installation, merged(release10, localFiles)) && QDir().mkpath(setup.updates);
    const auto copy = [&](const QString &from, const QString &to) {
        for (const QString &suffix : {QString(), QStringLiteral(".sig")})
            ok = ok && QFile::copy(server + "/" + from + suffix, setup.updates + "/" + to + suffix);
    };
    copy("metadata.xml", "metadata.xml");
    copy(base(Installed) + ".xml", "current.xml");
    for (utils::Version version : newer) {
        copy(base(version) + ".xml", base(version) + ".xml");
        copy(base(version) + ".update", base(version) + ".update");
    }
    if (!ok || !setup.temporary.exists())
        qWarning() << "Couldn't prepare" << setup.root;
    return setup;
}

QString TestUpdatesManager::publishNext(const Tree &next)
{
    const QString server = freshDir() + "/server";
    const QList<QPair<utils::Version, Tree>> releases = {{Installed, release10}, {Next, next}};
    for (const auto &release : releases) {
        const QString folder = freshDir();
        if (!writeTree(folder, release.second)
            || runTool({"publish", m_keys + "/secret", utils::versionToString(release.first), folder, server}) != 0)
            qWarning() << "Couldn't publish into" << server;
    }
    return server;
}

void TestUpdatesManager::appliesNewestReleaseOverOlderOnes()
{
    // Both packages go into the working copy in name order; only when 1.0.12's
    // comes last does the copy match 1.0.12's index. Files that index no longer
    // lists (obsolete.dat from 1.0.10, lib/old.so from 1.0.11) are gone; the
    // user's own files stay, and keep their folder.
    const Setup setup = prepare();
    QString error = QStringLiteral("not cleared");
    QVERIFY(apply(setup, &error, m_publicKey));
    QCOMPARE(error, QString());
    QCOMPARE(readTree(setup.installation), merged(release12, localFiles));
    QCOMPARE(workFolders(setup), QStringList()); // staging, working copy and backup removed
}

void TestUpdatesManager::installedFilesChecked_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<Tree>("changes");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<QString>("logged");

    const QString differs = QStringLiteral("UpdateApplier: Integrity check failed:\nFile: ");
    QTest::newRow("program differs, same size")
        << QStringList() << Tree{{"lumivane", "program 1.0.1x"}} << false << differs + "%1/lumivane";
    QTest::newRow("library of another size")
        << QStringList() << Tree{{"lib/libcore.so", "core"}} << false << differs + "%1/lib/libcore.so";
    QTest::newRow("program missing") << QStringList{"lumivane"} << Tree() << false << differs + "%1/lumivane";
    // Links in the installation are never followed, even to identical content.
    QTest::newRow("program is a link to an identical file")
        << QStringList{"lumivane"} << Tree{{"../program-copy", "program 1.0.10"}, {"lumivane@", "../program-copy"}}
        << false << differs + "%1/lumivane";
    QTest::newRow("library folder is a link to an identical folder")
        << QStringList{"lib/"}
        << Tree{{"../lib-copy/libcore.so", "core 1.0.10"},
                {"../lib-copy/old.so", "old plugin"},
                {"lib@", "../lib-copy"}}
        << false << "UpdateApplier: Directory is not found: \"%1/lib\"";
    // Documents may differ: the difference is logged and the update goes on.
    QTest::newRow("document edited") << QStringList() << Tree{{"README.txt", "edited by the user"}} << true
                                     << differs + "%1/README.txt";
    QTest::newRow("document missing") << QStringList{"README.txt"} << Tree() << true << differs + "%1/README.txt";
}

void TestUpdatesManager::installedFilesChecked()
{
    QFETCH(QStringList, removed);
    QFETCH(Tree, changes);
    QFETCH(bool, applies);
    QFETCH(QString, logged);

    const Setup setup = prepare();
    for (const QString &path : removed) {
        const QString full = setup.installation + "/" + path;
        QVERIFY(path.endsWith('/') ? QDir(full).removeRecursively() : QFile::remove(full));
    }
    QVERIFY(writeTree(setup.installation, changes));
    const Tree before = readTree(setup.root);

    LogCapture log;
    QString error;
    QCOMPARE(apply(setup, &error, m_publicKey), applies);
    QVERIFY2(log.contains(logged.arg(setup.installation)), qPrintable(log.messages().join('\n')));
    if (applies) {
        QCOMPARE(error, QString());
        QCOMPARE(readTree(setup.installation), merged(release12, localFiles));
    } else {
        QCOMPARE(error, QStringLiteral("Integrity check of original files failed"));
        QVERIFY(log.contains("UpdateApplier: \"Error: Integrity check of original files failed\""));
        QCOMPARE(readTree(setup.root), before);
    }
    QCOMPARE(workFolders(setup), QStringList());
}

void TestUpdatesManager::refusedUpdates_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("error");

    const QString signature = QStringLiteral("Update signature check failed");
    QTest::newRow("package without its index") << int(PackageWithoutIndex) << "Unable to find update packages";
    QTest::newRow("tampered package") << int(TamperedPackage) << signature;
    QTest::newRow("tampered index") << int(TamperedIndex) << signature;
    QTest::newRow("tampered current.xml") << int(TamperedCurrentIndex) << signature;
    QTest::newRow("missing signature") << int(MissingSignature) << signature;
    QTest::newRow("signed by another key") << int(SignedByAnotherKey) << signature;
    QTest::newRow("no key configured") << int(NoKeyConfigured) << signature;
    QTest::newRow("package entry ../") << int(ParentEntryInPackage) << "Unable to extract update files";
    QTest::newRow("absolute package entry") << int(AbsoluteEntryInPackage) << "Unable to extract update files";
    QTest::newRow("index name ../") << int(ParentNameInIndex) << "Unable to load updates index";
    QTest::newRow("no current.xml") << int(MissingCurrentIndex) << "Unable to load updates index";
    QTest::newRow("new files differ from their index")
        << int(NewFilesDifferFromIndex) << "Integrity check of updated files failed";
    QTest::newRow("installed file's SHA-256 differs")
        << int(InstalledSha256Differs) << "Integrity check of original files failed";
    QTest::newRow("signed index that is not XML") << int(IndexNotXml) << "Unable to load updates index";
    QTest::newRow("rollback to an older release")
        << int(RolledBack) << "The update is not newer than the installed release";
    QTest::newRow("older release under newer names") << int(OldReleaseUnderNewNames) << signature;
    QTest::newRow("expired metadata") << int(ExpiredMetadata) << "Update information has expired";
    QTest::newRow("no metadata") << int(MissingMetadata) << signature;
}

void TestUpdatesManager::refusedUpdates()
{
    QFETCH(int, fault);
    QFETCH(QString, error);

    const Setup setup = prepare();
    const QString newestIndex = setup.updates + "/" + base(Newest) + ".xml";
    const QString newestPackage = setup.updates + "/" + base(Newest) + ".update";
    const QString current = setup.updates + "/current.xml";
    QString key = m_publicKey;
    switch (Fault(fault)) {
    case PackageWithoutIndex: QVERIFY(QFile::remove(newestIndex) && QFile::remove(newestIndex + ".sig")); break;
    case TamperedPackage: {
        QByteArray bytes = readFile(newestPackage);
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 1);
        QVERIFY(writeFile(newestPackage, bytes));
        break;
    }
    case TamperedIndex: QVERIFY(editIndex(newestIndex, "lumivane", "size", "15")); break;
    case TamperedCurrentIndex: QVERIFY(editIndex(current, "lumivane", "checksum", "00")); break;
    case MissingSignature: QVERIFY(QFile::remove(setup.updates + "/" + base(Next) + ".update.sig")); break;
    case SignedByAnotherKey: QVERIFY(sign(newestPackage, m_otherSecretKey)); break;
    case NoKeyConfigured: key.clear(); break;
    case ParentEntryInPackage:
        // Would land in the temporary folder, beside the working copy.
        QVERIFY(writeFile(newestPackage, handMadeBundle("../escaped", "outside")));
        QVERIFY(sign(newestPackage, m_secretKey));
        QVERIFY(relist(setup)); // a publisher's own mistake: listed as it is
        break;
    case AbsoluteEntryInPackage:
        QVERIFY(writeFile(newestPackage, handMadeBundle(QFile::encodeName(setup.root + "/escaped"), "outside")));
        QVERIFY(sign(newestPackage, m_secretKey));
        QVERIFY(relist(setup)); // a publisher's own mistake: listed as it is
        break;
    case ParentNameInIndex:
        QVERIFY(editIndex(newestIndex, "lumivane", "name", "../lumivane"));
        QVERIFY(sign(newestIndex, m_secretKey));
        QVERIFY(relist(setup)); // a publisher's own mistake: listed as it is
        break;
    case MissingCurrentIndex: QVERIFY(QFile::remove(current) && QFile::remove(current + ".sig")); break;
    case NewFilesDifferFromIndex:
        QVERIFY(editIndex(newestIndex, "lumivane", "checksum", "0123456789abcdef0123456789abcdef"));
        QVERIFY(sign(newestIndex, m_secretKey));
        QVERIFY(relist(setup)); // a publisher's own mistake: listed as it is
        break;
    case IndexNotXml: // a signing mistake of the publisher's
        QVERIFY(writeFile(newestIndex, QByteArray("<index><file name=\"lumivane\"") + QByteArray(200, '\x9c')));
        QVERIFY(sign(newestIndex, m_secretKey));
        QVERIFY(relist(setup)); // a publisher's own mistake: listed as it is
        break;
    case RolledBack: // 1.0.12 is installed; 1.0.11 is offered
        QVERIFY(writeTree(setup.installation, release12));
        QVERIFY(QFile::remove(current) && QFile::remove(current + ".sig"));
        QVERIFY(QFile::rename(newestIndex, current) && QFile::rename(newestIndex + ".sig", current + ".sig"));
        QVERIFY(QFile::remove(newestPackage) && QFile::remove(newestPackage + ".sig"));
        break;
    case OldReleaseUnderNewNames: // 1.0.11's signed files as 1.0.12's
        for (const QString &suffix : {QString(), QStringLiteral(".sig")}) {
            for (const QString &file : {newestIndex, newestPackage}) {
                QVERIFY(QFile::remove(file + suffix));
                QVERIFY(QFile::copy(QString(file).replace(base(Newest), base(Next)) + suffix, file + suffix));
            }
        }
        break;
    case ExpiredMetadata: {
        const QString path = setup.updates + "/metadata.xml";
        const std::optional<ReleaseMetadata> metadata = ReleaseMetadata::parse(readFile(path));
        QVERIFY(metadata);
        const ReleaseMetadata expired(metadata->serial(), QDateTime::currentDateTimeUtc().addSecs(-60),
                                      metadata->entries());
        QVERIFY(writeFile(path, expired.toXml()) && sign(path, m_secretKey));
        break;
    }
    case MissingMetadata: QVERIFY(QFile::remove(setup.updates + "/metadata.xml")); break;
    case InstalledSha256Differs: // the size and MD5 still match
        QVERIFY(editIndex(current, "lumivane", "sha256", QString(64, '0')));
        QVERIFY(sign(current, m_secretKey));
        QVERIFY(relist(setup)); // a publisher's own mistake: listed as it is
        break;
    }
    const Tree before = readTree(setup.root);

    LogCapture log;
    QString message;
    QVERIFY(!apply(setup, &message, key));
    QCOMPARE(message, error);
    QVERIFY(log.contains("UpdateApplier: \"Error: " + error + "\""));
    QCOMPARE(readTree(setup.root), before); // installation and updates folder, byte for byte
    QCOMPARE(workFolders(setup), QStringList());
}

void TestUpdatesManager::failedReplacementRestoresBackup()
{
    // 1.0.11 brings the file "new.dat"; a folder of the user's with content
    // stands under that name. The installed files are already removed when the
    // copy fails (names before "new.dat" are copied by then): everything is put
    // back from the backup.
    const Setup setup = prepare();
    QVERIFY(writeTree(setup.installation, {{"new.dat/keep", "the user's"}}));
    const Tree before = readTree(setup.installation);

    LogCapture log;
    QString error;
    QVERIFY(!apply(setup, &error, m_publicKey));
    QCOMPARE(error, QStringLiteral("Unable to apply updates"));
    QVERIFY(log.contains("UpdateApplier: Couldn't replace file:"));
    QVERIFY(!log.contains("Couldn't restore"));
    QCOMPARE(readTree(setup.installation), before);
    QCOMPARE(workFolders(setup), QStringList());
}

void TestUpdatesManager::filesReplacedInPlaceWithTheirModes()
{
    // Every file of 1.0.12 is written beside its old self and renamed over it:
    // the installation never lacks a file it lists (only files 1.0.12 drops
    // are deleted). The index's modes apply; a file an older index gives no
    // mode keeps the mode of the file it replaces. The work is done in a
    // folder beside the installation, which goes afterwards.
    const Setup setup = prepare({Newest});
    const QString newestIndex = setup.updates + "/" + base(Newest) + ".xml";
    QVERIFY(editIndex(newestIndex, "lumivane", "mode", "755"));
    QVERIFY(editIndex(newestIndex, "README.txt", "mode", "")); // as indexes had it before modes
    QVERIFY(sign(newestIndex, m_secretKey));
    QVERIFY(relist(setup));
    QVERIFY(::chmod(QFile::encodeName(setup.installation + "/README.txt").constData(), 0640) == 0);
    QVERIFY(::chmod(QFile::encodeName(setup.installation + "/lib/libcore.so").constData(), 0600) == 0);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QHash<int, QString> folders;
    for (const QString &folder : {setup.root, setup.installation, setup.installation + "/lib"}) {
        const int id = ::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_DELETE);
        QVERIFY(id >= 0);
        folders.insert(id, folder);
    }

    QString error;
    QVERIFY2(apply(setup, &error, m_publicKey), qPrintable(error));
    QCOMPARE(readTree(setup.installation), merged(release12, localFiles));

    QStringList deleted;
    QStringList createdBeside;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            const QString path = folders.value(event->wd) + "/" + QFile::decodeName(event->name);
            if (event->mask & IN_DELETE)
                deleted << path;
            if ((event->mask & IN_CREATE) && folders.value(event->wd) == setup.root)
                createdBeside << QFile::decodeName(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    const auto inWorkFolder = [&](const QString &path) {
        return path.startsWith(setup.root + "/.installation-update-");
    };
    deleted.erase(std::remove_if(deleted.begin(), deleted.end(), inWorkFolder), deleted.end());
    // Temporary names beside the replaced files are renamed, never deleted.
    deleted.sort();
    QCOMPARE(deleted, QStringList({setup.installation + "/lib/old.so", setup.installation + "/obsolete.dat"}));
    QCOMPARE(createdBeside.size(), 1);
    QVERIFY(createdBeside.first().startsWith(".installation-update-"));
    QCOMPARE(workFolders(setup), QStringList());

    const auto mode = [&](const QString &name) {
        struct stat st;
        return ::stat(QFile::encodeName(setup.installation + "/" + name).constData(), &st) == 0 ? st.st_mode & 07777
                                                                                                : 0u;
    };
    QCOMPARE(mode("lumivane"), 0755u);
    QCOMPARE(mode("README.txt"), 0640u);
    QCOMPARE(mode("lib/libcore.so"), 0644u); // as the release tool recorded it
}

void TestUpdatesManager::newFolderHasItsOwnMode()
{
    // 1.0.11 brings a folder, unpacked and installed under a strict umask: it
    // is made with the usual folder mode all the same, and so is its file.
    Setup setup = prepare({Next}, publishNext(merged(release11, {{"plugins/", ""}, {"plugins/video.so", "plugin"}})));

    const mode_t previous = ::umask(077);
    QString error;
    const bool applied = apply(setup, &error, m_publicKey);
    ::umask(previous);
    QVERIFY2(applied, qPrintable(error));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(setup.installation + "/plugins").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
    QCOMPARE(::stat(QFile::encodeName(setup.installation + "/plugins/video.so").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
}

void TestUpdatesManager::restoreGoesOnPastFailures()
{
    // A replacement by 1.0.12 failed: the installation holds the new files.
    // Two files cannot go back: the backup lost README.txt, and a folder of the
    // user's stands where lib/libcore.so belongs. Everything else goes back,
    // 1.0.12's own files go, and both failures are named.
    const QString root = freshDir();
    const QString installation = root + "/installation";
    const QString backup = root + "/backup";
    QVERIFY(writeTree(installation, without(release12, {"lib/libcore.so"})));
    QVERIFY(writeTree(installation, {{"lib/libcore.so/", ""}, {"lib/libcore.so/mine", "the user's"}}));
    QVERIFY(writeTree(backup, without(release10, {"README.txt"})));
    ReleaseIndex current;
    ReleaseIndex next;
    QVERIFY(UpdateApplier::readIndexFile(m_server + "/" + base(Installed) + ".xml", &current));
    QVERIFY(UpdateApplier::readIndexFile(m_server + "/" + base(Newest) + ".xml", &next));

    QStringList unrestored = UpdateApplier::restoreFiles(current, next, backup, installation);
    unrestored.sort();
    QCOMPARE(unrestored, QStringList({installation + "/README.txt", installation + "/lib/libcore.so"}));
    Tree expected = without(release10, {"README.txt", "lib/libcore.so"});
    expected.insert("README.txt", release12.value("README.txt")); // not restorable: stays as it is
    expected.insert("lib/libcore.so/", "");
    expected.insert("lib/libcore.so/mine", "the user's");
    QCOMPARE(readTree(installation), expected);
}

void TestUpdatesManager::fullDiskWhileExtracting()
{
    // 1.0.11 brings a 4 MiB file that packs into a few kilobytes; the file
    // system takes no file beyond 1 MiB (RLIMIT_FSIZE refuses the writes as a
    // full disk would). The working copy cannot be built: nothing is applied.
    Setup setup = prepare({Next}, publishNext(merged(release11, {{"big.dat", QByteArray(4 << 20, '\0')}})));
    QVERIFY(QFileInfo(setup.updates + "/" + base(Next) + ".update").size() < 256 * 1024);
    const Tree before = readTree(setup.root);

    LogCapture log;
    QString error;
    rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 1 << 20;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool applied = apply(setup, &error, m_publicKey);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!applied);
    QCOMPARE(error, QStringLiteral("Unable to extract update files"));
    QCOMPARE(readTree(setup.root), before);
    QCOMPARE(workFolders(setup), QStringList());
}

void TestUpdatesManager::symbolicLinksAreNotFollowed()
{
    // "lib" of the installation is a link to a folder outside holding files of
    // the listed names. Nothing outside is read, written or removed.
    const QString root = freshDir();
    const QString installation = root + "/installation";
    const QString outside = root + "/outside";
    const Tree outsideTree = {{"libcore.so", "outside core"}, {"old.so", "outside plugin"}};
    QVERIFY(writeTree(outside, outsideTree));
    QVERIFY(writeTree(installation, without(release10, {"lib/", "lib/libcore.so", "lib/old.so"})));
    QVERIFY(QFile::link(outside, installation + "/lib"));
    QDomElement index;
    QVERIFY(UpdateApplier::loadIndexFile(m_server + "/" + base(Installed) + ".xml", &index));

    LogCapture log;
    const QString copy = root + "/copy";
    QVERIFY(QDir().mkpath(copy));
    QVERIFY(!UpdateApplier::copyIndexedFiles(index, installation, copy));
    QVERIFY(!QFile::exists(copy + "/lib/libcore.so"));

    const QString release = root + "/release";
    QVERIFY(writeTree(release, release10));
    QVERIFY(!UpdateApplier::copyIndexedFiles(index, release, installation));
    QVERIFY(log.contains("UpdateApplier: Couldn't create directory:"));

    const QString whole = root + "/whole";
    QVERIFY(QDir().mkpath(whole));
    QVERIFY(UpdateApplier::copyFiles(installation, whole));
    QCOMPARE(QFileInfo(whole + "/lib").symLinkTarget(), outside);
    QVERIFY(QFileInfo(whole + "/lib").isSymLink());

    QVERIFY(UpdateApplier::removeIndexedFiles(index, installation));
    QVERIFY(!QFileInfo(installation + "/lib").isSymLink()); // the link itself went
    QCOMPARE(readTree(outside), outsideTree);
}

void TestUpdatesManager::startUpdater_data()
{
    QTest::addColumn<Installation::Kind>("kind");
    QTest::addColumn<bool>("announces"); // the program announces itself, else exits with 3
    QTest::addColumn<UpdatesManager::Mode>("mode");
    QTest::addColumn<QByteArray>("index"); // current.xml; "" for none
    QTest::addColumn<bool>("helperExists");
    QTest::addColumn<QString>("error"); // "" when the updater starts
    QTest::addColumn<QString>("logged");

    const auto owned = Installation::Kind::UserOwned;
    const auto administered = Installation::Kind::Administered;
    const auto apply = UpdatesManager::ApplyDownloaded;
    const auto download = UpdatesManager::DownloadAndApply;
    const QByteArray noIndex;
    const QString notStarted = QStringLiteral("Unable to start updater application");

    QTest::newRow("own installation") << owned << true << apply << helperIndex << false << ""
                                      << "";
    QTest::newRow("own installation, download mode, no index") << owned << true << download << noIndex << false << ""
                                                               << "UpdatesManager: Copying all directory contents";
    QTest::newRow("own installation, start fails") << owned << false << apply << helperIndex << false << notStarted
                                                   << "UpdatesManager: Updater start failed, code: 3";
    QTest::newRow("own installation, Helper already there")
        << owned << true << apply << helperIndex << true << "Unable to create updater directory"
        << "";
    QTest::newRow("own installation, indexed file missing")
        << owned << true << apply << QByteArray("<index><file name=\"missing.so\" size=\"1\" checksum=\"00\"/></index>")
        << false << "Unable to copy original application files"
        << "UpdateApplier: Couldn't copy file:";
    QTest::newRow("administered") << administered << true << apply << helperIndex << false << ""
                                  << "";
    QTest::newRow("administered, download mode") << administered << true << download << noIndex << false << ""
                                                 << "";
    QTest::newRow("administered, start fails") << administered << false << apply << helperIndex << false << notStarted
                                               << "UpdatesManager: Updater start failed, code: 3";
    QTest::newRow("packaged") << Installation::Kind::Packaged << true << apply << helperIndex << false
                              << "The program was installed by the package manager: update it with apt"
                              << "";
}

void TestUpdatesManager::startUpdater()
{
    QFETCH(Installation::Kind, kind);
    QFETCH(bool, announces);
    QFETCH(UpdatesManager::Mode, mode);
    QFETCH(QByteArray, index);
    QFETCH(bool, helperExists);
    QFETCH(QString, error);
    QFETCH(QString, logged);

    // An installation whose program is a script under this test's name: it
    // writes down where and with what it was started, then announces itself.
    const QString root = freshDir();
    const QString installation = root + "/installation";
    const QString updates = root + "/updates";
    const QString record = root + "/record";
    const QByteArray program = announces
        ? "#!/bin/sh\npwd > '" + QFile::encodeName(record) + ".cwd'\nprintf '%s\\000' \"$@\" > '"
            + QFile::encodeName(record) + ".args'\necho '" + UpdaterLauncher::StartedNotice + "'\n"
        : QByteArray("#!/bin/sh\nexit 3\n");
    const Tree installed = {{programName(), program}, {"lib/", ""}, {"lib/libcore.so", "core"}, {"README.txt", "docs"}};
    QVERIFY(writeTree(installation, installed));
    QVERIFY(QFile::setPermissions(installation + "/" + programName(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(writeTree(updates, {{"release.update", "package"}}));
    if (!index.isEmpty())
        QVERIFY(writeFile(updates + "/current.xml", QByteArray(index).replace("%PROGRAM%", programName().toUtf8())));
    if (helperExists)
        QVERIFY(QDir().mkpath(updates + "/Helper"));

    UpdatesManager manager(configure(QString(), m_publicKey), updates);
    manager.setApplicationDirectory(installation);
    manager.setInstallationKind(kind);

    LogCapture log;
    QString message = QStringLiteral("not cleared");
    QCOMPARE(manager.startUpdater(mode, &message), error.isEmpty());
    QCOMPARE(message, error);
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), qPrintable(log.messages().join('\n')));
    if (!error.isEmpty()) {
        QVERIFY(log.contains("UpdatesManager: \"Error: " + error + "\""));
        QVERIFY(!QFileInfo::exists(updates)); // nothing left behind
        QCOMPARE(readTree(installation), installed);
        return;
    }

    // An own installation's updater is a copy of what current.xml lists (or of
    // everything without it) and runs in "Helper"; an administered one's is the
    // installed program itself, told to apply through the root helper. Either
    // gets "update" and the encoded folders.
    const bool copied = kind == Installation::Kind::UserOwned;
    const QString helper = updates + "/Helper";
    if (copied)
        QCOMPARE(readTree(helper), index.isEmpty() ? installed : without(installed, {"README.txt"}));
    else
        QVERIFY(!QFileInfo::exists(helper));
    QCOMPARE(readFile(record + ".cwd"), QFile::encodeName(copied ? helper : installation) + "\n");
    QByteArrayList arguments = readFile(record + ".args").split('\0');
    QCOMPARE(arguments.takeLast(), QByteArray()); // after the last terminator
    QCOMPARE(arguments.size(), copied ? 2 : 3);
    QCOMPARE(arguments.at(0), QByteArray("update"));
    if (!copied)
        QCOMPARE(arguments.at(2), QByteArray(UpdatesManager::ElevatedArgument));
    QString applicationPath, updatesPath;
    QVERIFY(
        UpdatesManager::parseUpdaterParameters(QString::fromLatin1(arguments.at(1)), &applicationPath, &updatesPath));
    QCOMPARE(applicationPath, installation);
    QCOMPARE(updatesPath, mode == UpdatesManager::ApplyDownloaded ? updates : QString());
    QVERIFY(QFile::exists(updates + "/release.update"));
}

void TestUpdatesManager::noSigningKeyNoRun()
{
    // Without a key nothing is fetched and the updates folder stays as it is.
    const QString updates = freshDir() + "/updates";
    QVERIFY(writeTree(updates, {{"release.update", "package"}}));
    UpdatesManager manager(configure(QStringLiteral("http://127.0.0.1:1"), QString()), updates);

    LogCapture log;
    manager.checkUpdates();
    manager.downloadUpdates();
    QCOMPARE(log.messages(),
             QStringList({"UpdatesManager: No update signing key is configured",
                          "UpdatesManager: No update signing key is configured"}));
    QCOMPARE(readTree(updates), Tree({{"release.update", "package"}}));
}

void TestUpdatesManager::checksAndDownloadsFromServer()
{
    // The manager and its loader against a server holding 1.0.10 (the
    // program's version), 1.0.11 and 1.0.12; what the download leaves is
    // exactly what applying expects.
    NginxServer server(m_server);
    server.setCredentials(UserName, Password);
    LV_START_NGINX(server);
    const Setup setup = prepare({});
    QVERIFY(QDir(setup.updates).removeRecursively());
    const LooseUmask loose; // the updates folder is the owner's alone all the same
    Settings().remove(QStringLiteral("Updates"));
    Settings().setUpdateChecksFailingSince(QDateTime::currentDateTimeUtc().addDays(-3));
    UpdatesManager manager(configure(server.baseUrl(), m_publicKey, setup.temporary), setup.updates);
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-100).toTimeSpec(Qt::UTC);
    manager.setClock([now] { return now; });
    QCOMPARE(manager.updatesDirectory(), setup.updates);
    QCOMPARE(buildVersion(), Installed);

    LogCapture log;
    QSignalSpy available(&manager, &UpdatesManager::updatesAvailable);
    manager.checkUpdates();
    QCOMPARE(modeOf(setup.updates), QStringLiteral("700"));
    QVERIFY(available.wait(60000));
    QCOMPARE(available.first().first().value<utils::Version>(), Newest);
    QVERIFY(log.contains("UpdatesManager: Latest update available: 1.0.12.0"));
    // The metadata accepted is kept: its serial (one per publish) and expiry.
    const QByteArray metadata = readFile(m_server + "/metadata.xml");
    QVERIFY(metadata.contains("serial=\"3\""));
    QCOMPARE(Settings().updatesSerial(), quint64(3));
    QVERIFY(metadata.contains("expires=\"" + Settings().updatesExpiry().toString(Qt::ISODate).toLatin1() + "\""));
    QCOMPARE(Settings().lastUpdateCheck(), QDateTime::fromString(now.toString(Qt::ISODate), Qt::ISODate));
    QVERIFY(!Settings().updateChecksFailingSince().isValid());

    // Once a later serial was seen, this server's serial is a step back.
    Settings().setUpdatesSerial(4);
    QSignalSpy refused(&manager, &UpdatesManager::downloadError);
    manager.downloadUpdates();
    QVERIFY(refused.wait(60000));
    QVERIFY(log.contains("UpdatesLoader: Metadata serial 3 is below 4"));
    QCOMPARE(Settings().updatesSerial(), quint64(4));
    Settings().setUpdatesSerial(3);

    QSignalSpy finished(&manager, &UpdatesManager::downloadFinished);
    manager.downloadUpdates();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().value<utils::Version>(), Newest);
    QVERIFY(log.contains("UpdatesManager: Latest update downloaded: 1.0.12.0"));

    QString error;
    QVERIFY(apply(setup, &error, m_publicKey));
    QCOMPARE(readTree(setup.installation), merged(release12, localFiles));
}

void TestUpdatesManager::loaderErrors()
{
    // Nothing listens on the server's port. A failed check is only logged; a
    // failed download is reported. A check asked for while the download runs
    // is ignored without a word.
    quint16 port;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const Setup setup = prepare({});
    UpdatesManager manager(configure(QStringLiteral("http://127.0.0.1:%1").arg(port), m_publicKey, setup.temporary),
                           setup.updates);
    QSignalSpy errors(&manager, &UpdatesManager::downloadError);

    LogCapture log;
    manager.checkUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("UpdatesManager: Unable to download updates"), 60000);
    QCOMPARE(errors.count(), 0);

    log.clear();
    manager.downloadUpdates();
    manager.checkUpdates();
    QVERIFY(errors.wait(60000));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Unable to download updates"));
    QVERIFY(log.contains("UpdatesManager: Checking for updates to download..."));
    QVERIFY(!log.messages().contains("UpdatesManager: Checking for updates..."));
}

void TestUpdatesManager::failingChecksReported_data()
{
    QTest::addColumn<int>("expiryDays");  // the last accepted metadata's expiry, days from now; 0: none
    QTest::addColumn<int>("failingDays"); // days checks have failed already; -1: this is the first failure
    QTest::addColumn<bool>("reported");

    QTest::newRow("first failure, metadata expired") << -1 << -1 << true;
    QTest::newRow("first failure, metadata valid") << 1 << -1 << false;
    QTest::newRow("failing for days, metadata valid") << 2 << 5 << false;
    QTest::newRow("failing for days, metadata expired") << -1 << 5 << true;
    QTest::newRow("never any metadata, failing 31 days") << 0 << 31 << true;
    QTest::newRow("never any metadata, failing 29 days") << 0 << 29 << false;
    QTest::newRow("never any metadata, first failure") << 0 << -1 << false;
}

void TestUpdatesManager::failingChecksReported()
{
    QFETCH(int, expiryDays);
    QFETCH(int, failingDays);
    QFETCH(bool, reported);

    // Nothing listens on the server's port: every check fails.
    quint16 port;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QDateTime now(QDate(2030, 6, 1), QTime(12, 0), Qt::UTC);
    Settings().remove(QStringLiteral("Updates"));
    if (expiryDays != 0)
        Settings().setUpdatesExpiry(now.addDays(expiryDays));
    const QDateTime since = failingDays < 0 ? now : now.addDays(-failingDays);
    if (failingDays >= 0)
        Settings().setUpdateChecksFailingSince(since);

    const Setup setup = prepare({});
    UpdatesManager manager(configure(QStringLiteral("http://127.0.0.1:%1").arg(port), m_publicKey, setup.temporary),
                           setup.updates);
    manager.setClock([now] { return now; });
    QSignalSpy failing(&manager, &UpdatesManager::updateChecksFailing);

    LogCapture log;
    for (int run = 0; run < 2; ++run) {
        log.clear();
        manager.checkUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("UpdatesManager: Unable to download updates"), 60000);
    }
    // Once per run, with the time of the first failure.
    QCOMPARE(failing.count(), reported ? 1 : 0);
    if (reported)
        QCOMPARE(failing.first().first().toDateTime(), since);
    QCOMPARE(Settings().updateChecksFailingSince(), since);
    Settings().remove(QStringLiteral("Updates"));
}

void TestUpdatesManager::updaterParameters_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("applicationPath");
    QTest::addColumn<QString>("updatesPath");

    QTest::newRow("application folder alone") << "L29wdC9MdW1pdmFuZQ==" << true << "/opt/Lumivane"
                                              << "";
    QTest::newRow("with updates folder") << "L29wdC9MdW1pdmFuZSovc3J2L3VwZGF0ZXM=" << true << "/opt/Lumivane"
                                         << "/srv/updates";
    QTest::newRow("UTF-8 and spaces") << "L29wdC9Mw7xtaSB2YW5l" << true << QString::fromUtf8("/opt/Lümi vane") << "";
    QTest::newRow("not Base64") << "%%garbage%%" << false << ""
                                << "";
    QTest::newRow("empty") << "" << false << ""
                           << "";
    QTest::newRow("no application folder") << "Ki9zcnYvdXBkYXRlcw==" << false << ""
                                           << "";
    QTest::newRow("three folders") << "L2EqL2IqL2M=" << false << ""
                                   << "";
    QTest::newRow("not UTF-8") << "L29wdC///g==" << false << ""
                               << "";
    QTest::newRow("NUL in a path") << "L29wdC9hAGI=" << false << ""
                                   << "";
}

void TestUpdatesManager::updaterParameters()
{
    QFETCH(QString, parameters);
    QFETCH(bool, valid);
    QFETCH(QString, applicationPath);
    QFETCH(QString, updatesPath);

    LogCapture log;
    QString application = QStringLiteral("untouched");
    QString updates = QStringLiteral("untouched");
    QCOMPARE(UpdatesManager::parseUpdaterParameters(parameters, &application, &updates), valid);
    QCOMPARE(log.contains("UpdatesManager: Invalid updater parameters"), !valid);
    if (!valid)
        return;
    QCOMPARE(application, applicationPath);
    QCOMPARE(updates, updatesPath);
    // What the manager writes reads back the same.
    QCOMPARE(UpdatesManager::encodeUpdaterParameters(applicationPath, updatesPath), parameters);
}

void TestUpdatesManager::documentFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("document");
    QTest::newRow("listed name, any case") << "/opt/Lumivane/License" << true;
    QTest::newRow("uninstaller") << "Uninstall.EXE" << true;
    QTest::newRow("last suffix, any case") << "docs/manual.v2.PDF" << true;
    QTest::newRow("document name with a suffix") << "readme.md" << false;
    QTest::newRow("program") << "lumivane" << false;
    QTest::newRow("suffix not last") << "notes.txt.bak" << false;
}

void TestUpdatesManager::documentFiles()
{
    QFETCH(QString, path);
    QTEST(UpdateApplier::isDocumentFile(path), "document");
}

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    TestUpdatesManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatesmanager.moc"
