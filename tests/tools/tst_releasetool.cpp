// The release tool run as publishers run it, and the signature check that
// clients make of what it publishes.

#include "releasemetadata.h"

#include "common/bundlefile.h"
#include "common/signature.h"
#include "common/utils.h"
#include "common/version.h"

#include "support/logcapture.h"
#include "../treehelpers.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

struct Run
{
    int exitCode = -1;
    QString output;
    QString errors;
};

Run runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(RELEASE_TOOL), arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

const Tree releaseTree = {
    {"lumivane",
     QByteArray("\x7f"
                "ELF program",
                12)},
    {".hidden", "h"},
    {"empty.txt", ""},
    {"README", "read me"},
    {"res/", ""},
    {"res/logo.png", QByteArray(5000, 'L') + QByteArray(300, '\0')},
    {"res/www/", ""},
    {"res/www/index.html", "<html/>"},
};

/// Gives the release's files known modes: the index drops group and other write bits.
bool setModes(const QString &release)
{
    const QList<QPair<const char *, mode_t>> modes = {{"lumivane", 0775},     {".hidden", 0644},
                                                      {"empty.txt", 0666},    {"README", 0644},
                                                      {"res/logo.png", 0600}, {"res/www/index.html", 0644}};
    for (const auto &[name, mode] : modes) {
        const QString path = release + '/' + QLatin1String(name);
        if (QFile::exists(path) && ::chmod(QFile::encodeName(path).constData(), mode) != 0)
            return false;
    }
    return true;
}

/// The mode the index gives each file of setModes().
QByteArray indexedMode(const QString &path)
{
    if (path == QLatin1String("lumivane"))
        return "755";
    return path == QLatin1String("res/logo.png") ? "600" : "644";
}

/// The index as a tree of "path" -> "size md5 sha256 mode" and "dir/" -> "".
bool readIndex(const QDomElement &element, const QString &prefix, Tree *tree)
{
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString path = prefix + e.attribute(QStringLiteral("name"));
        if (e.tagName() == QLatin1String("dir")) {
            tree->insert(path + '/', QByteArray());
            if (!readIndex(e, path + '/', tree))
                return false;
        } else if (e.tagName() == QLatin1String("file")) {
            tree->insert(path,
                         (e.attribute(QStringLiteral("size")) + ' ' + e.attribute(QStringLiteral("checksum")) + ' '
                          + e.attribute(QStringLiteral("sha256")) + ' ' + e.attribute(QStringLiteral("mode")))
                             .toLatin1());
        } else {
            return false;
        }
    }
    return true;
}

Tree expectedIndex(const Tree &files)
{
    Tree tree;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it.key().endsWith('/')) {
            tree.insert(it.key(), QByteArray());
            continue;
        }
        tree.insert(it.key(),
                    QByteArray::number(it.value().size()) + ' '
                        + QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex() + ' '
                        + QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex() + ' '
                        + indexedMode(it.key()));
    }
    return tree;
}

bool appendToFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

QDomDocument loadXml(const QString &path)
{
    QDomDocument document;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        document.setContent(&file);
    return document;
}

QString base(const char *version)
{
    const utils::Version v = utils::versionFromString(QLatin1String(version));
    return QStringLiteral("release-%1.%2.%3.%4")
        .arg(utils::versionMajor(v), 3, 10, QLatin1Char('0'))
        .arg(utils::versionMinor(v), 5, 10, QLatin1Char('0'))
        .arg(utils::versionPatch(v), 5, 10, QLatin1Char('0'))
        .arg(utils::versionBuild(v), 8, 10, QLatin1Char('0'));
}

} // namespace

class TestReleaseTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void keygen();
    void publishedReleasesReadBack();
    void tamperedFilesFailVerification_data();
    void tamperedFilesFailVerification();
    void publishRefuses_data();
    void publishRefuses();
    void metadataFollowsPublishes();
    void verifyChecksNamesAgainstMetadata();
    void refreshRefuses_data();
    void refreshRefuses();

private:
    QString freshDir()
    {
        const QString path = m_dir.path() + QStringLiteral("/%1").arg(++m_counter);
        QDir().mkpath(path);
        return path;
    }
    /// A server folder with 1.0.9 and 1.0.10 published from releaseTree.
    QString publishTwo();
    /// The server's metadata when it carries a valid signature (else serial 0).
    ReleaseMetadata metadataOf(const QString &server);

    QTemporaryDir m_dir;
    int m_counter = 0;
    QString m_secretKey;
    QString m_publicKeyFile;
    QString m_publicKey;
    QString m_release;
};

void TestReleaseTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_secretKey = m_dir.filePath(QStringLiteral("secret.key"));
    m_publicKeyFile = m_dir.filePath(QStringLiteral("public.key"));
    const Run run = runTool({QStringLiteral("keygen"), m_secretKey, m_publicKeyFile});
    QCOMPARE(run.exitCode, 0);
    m_publicKey = QString::fromLatin1(readFile(m_publicKeyFile)).trimmed();
    m_release = m_dir.filePath(QStringLiteral("release"));
    QVERIFY(writeTree(m_release, releaseTree));
    QVERIFY(setModes(m_release));
}

void TestReleaseTool::keygen()
{
    // The pair made in initTestCase: sizes, modes, and the secret never shown.
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(m_secretKey).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    const QByteArray secretText = readFile(m_secretKey).trimmed();
    const QByteArray secret = utils::Signature::decodeKey(secretText, utils::Signature::SecretKeySize);
    QCOMPARE(secret.size(), 64);
    QCOMPARE(utils::Signature::publicKeyOf(secret).toBase64(), m_publicKey.toLatin1());

    const QString dir = freshDir();
    const QString secretPath = dir + QStringLiteral("/s");
    const Run run = runTool({QStringLiteral("keygen"), secretPath, dir + QStringLiteral("/p")});
    QCOMPARE(run.exitCode, 0);
    const QByteArray newSecret = readFile(secretPath).trimmed();
    QVERIFY(!run.output.contains(QString::fromLatin1(newSecret)));
    QVERIFY(!run.errors.contains(QString::fromLatin1(newSecret)));
    QVERIFY(run.output.contains(QString::fromLatin1(readFile(dir + QStringLiteral("/p")).trimmed())));
    QVERIFY(newSecret != secretText);

    // An existing key is never replaced.
    const Run again = runTool({QStringLiteral("keygen"), secretPath, dir + QStringLiteral("/p2")});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.errors.contains(QStringLiteral("already exists")));
    QCOMPARE(readFile(secretPath).trimmed(), newSecret);
    QVERIFY(!QFile::exists(dir + QStringLiteral("/p2")));
}

QString TestReleaseTool::publishTwo()
{
    const QString server = freshDir() + QStringLiteral("/server");
    for (const char *version : {"1.0.9", "1.0.10"}) {
        const Run run = runTool({QStringLiteral("publish"), m_secretKey, QLatin1String(version), m_release, server});
        if (run.exitCode != 0) {
            qWarning() << run.errors;
            return QString();
        }
    }
    return server;
}

void TestReleaseTool::publishedReleasesReadBack()
{
    const QString server = publishTwo();
    QVERIFY(!server.isEmpty());
    // Published out of order, with a breakpoint and a plain package.
    Tree changed = releaseTree;
    changed.insert("README", "new read me");
    changed.remove("empty.txt");
    const QString newRelease = freshDir() + QStringLiteral("/release");
    QVERIFY(writeTree(newRelease, changed));
    QVERIFY(setModes(newRelease));
    Run run = runTool({QStringLiteral("publish"), QStringLiteral("--breakpoint"), QStringLiteral("--compression=none"),
                       m_secretKey, QStringLiteral("1.0.12"), newRelease, server});
    QCOMPARE(run.exitCode, 0);
    run = runTool({QStringLiteral("publish"), m_secretKey, QStringLiteral("1.0.11.7"), m_release, server});
    QCOMPARE(run.exitCode, 0);

    // The release list: ascending versions, each naming its index and package.
    const QDomElement root = loadXml(server + QStringLiteral("/updates.xml")).documentElement();
    QStringList listed;
    for (QDomElement e = root.firstChildElement(QStringLiteral("update")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("update"))) {
        const QString version = e.attribute(QStringLiteral("version"));
        listed << version + (e.hasAttribute(QStringLiteral("breakpoint")) ? QStringLiteral("!") : QString());
        QCOMPARE(e.firstChildElement(QStringLiteral("index")).text(),
                 base(qPrintable(version)) + QStringLiteral(".xml"));
        QCOMPARE(e.firstChildElement(QStringLiteral("bundle")).text(),
                 base(qPrintable(version)) + QStringLiteral(".update"));
    }
    QCOMPARE(listed, (QStringList{"1.0.9", "1.0.10", "1.0.11.7", "1.0.12!"}));
    QVERIFY(utils::toBool(root.lastChildElement().attribute(QStringLiteral("breakpoint"))));

    // The files' name order is their version order, which applying relies on.
    const QStringList indexes = QDir(server).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    QCOMPARE(indexes,
             (QStringList{"metadata.xml", base("1.0.9") + ".xml", base("1.0.10") + ".xml", base("1.0.11.7") + ".xml",
                          base("1.0.12") + ".xml", "updates.xml"}));

    const QList<QPair<const char *, Tree>> releases = {{"1.0.10", releaseTree}, {"1.0.12", changed}};
    for (const auto &[version, files] : releases) {
        const QString name = server + '/' + base(version);
        Tree index;
        QVERIFY(readIndex(loadXml(name + QStringLiteral(".xml")).documentElement(), QString(), &index));
        QCOMPARE(index, expectedIndex(files));

        utils::BundleFile bundle(name + QStringLiteral(".update"), utils::BundleFile::ReadOnly);
        const QString target = freshDir();
        QVERIFY(bundle.extract(target, false));
        QCOMPARE(readTree(target), files);

        for (const QString &suffix : {QStringLiteral(".xml"), QStringLiteral(".update")})
            QVERIFY(utils::Signature::verifyFile(name + suffix, m_publicKey));
    }
    QVERIFY(utils::Signature::verifyFile(server + QStringLiteral("/updates.xml"), m_publicKey));
    const Run verify = runTool({QStringLiteral("verify"), m_publicKeyFile, server + QStringLiteral("/updates.xml"),
                                server + '/' + base("1.0.12") + QStringLiteral(".update")});
    QCOMPARE(verify.exitCode, 0);
}

void TestReleaseTool::tamperedFilesFailVerification_data()
{
    QTest::addColumn<QString>("file"); // "list", "index" or "bundle"
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");

    for (const QString &file : {QStringLiteral("list"), QStringLiteral("index"), QStringLiteral("bundle")}) {
        QTest::addRow("%s: one byte changed", qPrintable(file)) << file << "flip"
                                                                << "Signature check failed";
        QTest::addRow("%s: one byte added", qPrintable(file)) << file << "append"
                                                              << "Signature check failed";
        QTest::addRow("%s: signature missing", qPrintable(file)) << file << "nosig"
                                                                 << "Signature file is missing";
    }
    QTest::newRow("signature of another file") << "list"
                                               << "othersig"
                                               << "Signature check failed";
    QTest::newRow("signature cut short") << "index"
                                         << "shortsig"
                                         << "Invalid signature file";
    QTest::newRow("signature not Base64") << "index"
                                          << "garbagesig"
                                          << "Invalid signature file";
    QTest::newRow("signature bit changed") << "bundle"
                                           << "sigflip"
                                           << "Signature check failed";
    QTest::newRow("another key") << "list"
                                 << "otherkey"
                                 << "Signature check failed";
    QTest::newRow("malformed key") << "list"
                                   << "badkey"
                                   << "Invalid public key";
}

void TestReleaseTool::tamperedFilesFailVerification()
{
    QFETCH(QString, file);
    QFETCH(QString, change);
    QFETCH(QString, message);

    const QString server = publishTwo();
    QVERIFY(!server.isEmpty());
    const QString path = server + '/'
        + (file == QLatin1String("list") ? QStringLiteral("updates.xml")
                                         : base("1.0.10") + (file == QLatin1String("index") ? ".xml" : ".update"));
    const QString signature = utils::Signature::signaturePath(path);
    QVERIFY(utils::Signature::verifyFile(path, m_publicKey));

    QString key = m_publicKey;
    QByteArray bytes = readFile(path);
    if (change == QLatin1String("flip")) {
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
        QVERIFY(writeFile(path, bytes));
    } else if (change == QLatin1String("append")) {
        QVERIFY(writeFile(path, bytes + ' '));
    } else if (change == QLatin1String("nosig")) {
        QVERIFY(QFile::remove(signature));
    } else if (change == QLatin1String("othersig")) {
        QVERIFY(writeFile(signature, readFile(server + '/' + base("1.0.10") + QStringLiteral(".xml.sig"))));
    } else if (change == QLatin1String("shortsig")) {
        QVERIFY(writeFile(signature, QByteArray::fromBase64(readFile(signature)).left(63).toBase64()));
    } else if (change == QLatin1String("garbagesig")) {
        QVERIFY(writeFile(signature, readFile(signature).replace('A', '*') + "*"));
    } else if (change == QLatin1String("sigflip")) {
        QByteArray raw = QByteArray::fromBase64(readFile(signature));
        raw[10] = char(raw.at(10) ^ 0x80);
        QVERIFY(writeFile(signature, raw.toBase64()));
    } else if (change == QLatin1String("otherkey")) {
        QByteArray publicKey;
        QByteArray secretKey;
        QVERIFY(utils::Signature::generateKeyPair(&publicKey, &secretKey));
        key = QString::fromLatin1(publicKey.toBase64());
    } else if (change == QLatin1String("badkey")) {
        key.chop(4);
    }

    LogCapture log;
    QVERIFY(!utils::Signature::verifyFile(path, key));
    QVERIFY2(log.contains(message), qPrintable(log.messages().join('\n')));
    if (change != QLatin1String("otherkey") && change != QLatin1String("badkey")) {
        const Run verify = runTool({QStringLiteral("verify"), m_publicKeyFile, path});
        QCOMPARE(verify.exitCode, 1);
    }
}

void TestReleaseTool::publishRefuses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("message");

    QTest::newRow("version already published") << ""
                                               << "1.0.10"
                                               << "already published";
    QTest::newRow("same version with a zero build") << ""
                                                    << "1.0.10.0"
                                                    << "already published";
    QTest::newRow("not a version") << ""
                                   << "1.2"
                                   << "Invalid version";
    QTest::newRow("link in the release") << "link"
                                         << "1.0.11"
                                         << "Symbolic links cannot be published";
    QTest::newRow("name with a backslash") << "backslash"
                                           << "1.0.11"
                                           << "A file name the package cannot hold";
    QTest::newRow("release list changed on the server") << "list"
                                                        << "1.0.11"
                                                        << "does not carry a valid signature";
    QTest::newRow("release list signature gone") << "nosig"
                                                 << "1.0.11"
                                                 << "does not carry a valid signature";
    QTest::newRow("secret key readable by others") << "keymode"
                                                   << "1.0.11"
                                                   << "may be read by others";
    QTest::newRow("metadata changed on the server") << "metadata"
                                                    << "1.0.11"
                                                    << "metadata.xml does not carry a valid signature";
    QTest::newRow("metadata signature gone") << "metadatasig"
                                             << "1.0.11"
                                             << "metadata.xml does not carry a valid signature";
}

void TestReleaseTool::publishRefuses()
{
    QFETCH(QString, setup);
    QFETCH(QString, version);
    QFETCH(QString, message);

    const QString server = publishTwo();
    QVERIFY(!server.isEmpty());
    QString release = m_release;
    QString secretKey = m_secretKey;
    if (setup == QLatin1String("link") || setup == QLatin1String("backslash")) {
        release = freshDir() + QStringLiteral("/release");
        Tree files = releaseTree;
        if (setup == QLatin1String("link"))
            files.insert("res/escape@", "/etc/passwd");
        else
            files.insert("res/a\\b", "x");
        QVERIFY(writeTree(release, files));
    } else if (setup == QLatin1String("list")) {
        QByteArray list = readFile(server + QStringLiteral("/updates.xml"));
        QVERIFY(writeFile(server + QStringLiteral("/updates.xml"), list.replace("1.0.9", "9.0.9")));
    } else if (setup == QLatin1String("nosig")) {
        QVERIFY(QFile::remove(server + QStringLiteral("/updates.xml.sig")));
    } else if (setup == QLatin1String("keymode")) {
        secretKey = freshDir() + QStringLiteral("/shared.key");
        QVERIFY(QFile::copy(m_secretKey, secretKey));
        QVERIFY(::chmod(QFile::encodeName(secretKey).constData(), 0640) == 0);
    } else if (setup == QLatin1String("metadata")) {
        QByteArray metadata = readFile(server + QStringLiteral("/metadata.xml"));
        QVERIFY(writeFile(server + QStringLiteral("/metadata.xml"), metadata.replace("serial=\"2\"", "serial=\"90\"")));
    } else if (setup == QLatin1String("metadatasig")) {
        QVERIFY(QFile::remove(server + QStringLiteral("/metadata.xml.sig")));
    }

    const Tree before = readTree(server);
    const Run run = runTool({QStringLiteral("publish"), secretKey, version, release, server});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QCOMPARE(readTree(server), before);
}

ReleaseMetadata TestReleaseTool::metadataOf(const QString &server)
{
    const QString path = server + QStringLiteral("/metadata.xml");
    if (!utils::Signature::verifyFile(path, m_publicKey))
        return ReleaseMetadata();
    return ReleaseMetadata::parse(readFile(path)).value_or(ReleaseMetadata());
}

void TestReleaseTool::metadataFollowsPublishes()
{
    // Each publish and refresh signs the next serial and an expiry the chosen
    // number of days ahead (written to the second).
    const auto expectExpiry = [](const ReleaseMetadata &metadata, const QDateTime &before, int days) {
        return metadata.expires() >= before.addDays(days).addSecs(-1)
            && metadata.expires() <= QDateTime::currentDateTimeUtc().addDays(days);
    };
    QDateTime before = QDateTime::currentDateTimeUtc();
    const QString server = publishTwo();
    QVERIFY(!server.isEmpty());
    ReleaseMetadata metadata = metadataOf(server);
    QCOMPARE(metadata.serial(), quint64(2));
    QVERIFY2(expectExpiry(metadata, before, 30), qPrintable(metadata.expires().toString(Qt::ISODate)));

    // It names the release list and each release's index and package, with
    // what is on the server.
    QList<ReleaseMetadata::Entry> expected = {*ReleaseMetadata::entryOf(server + QStringLiteral("/updates.xml"))};
    for (const char *version : {"1.0.9", "1.0.10"}) {
        for (const char *suffix : {".xml", ".update"})
            expected << *ReleaseMetadata::entryOf(server + '/' + base(version) + QLatin1String(suffix),
                                                  utils::versionFromString(QLatin1String(version)));
    }
    QCOMPARE(metadata.entries(), expected);

    before = QDateTime::currentDateTimeUtc();
    Run run = runTool({QStringLiteral("publish"), QStringLiteral("--expires-in=7"), m_secretKey,
                       QStringLiteral("1.0.11"), m_release, server});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.endsWith(QStringLiteral("Written: metadata.xml\nWritten: metadata.xml.sig\n")));
    metadata = metadataOf(server);
    QCOMPARE(metadata.serial(), quint64(3));
    QVERIFY(expectExpiry(metadata, before, 7));
    QCOMPARE(metadata.entries().size(), 7);
    QCOMPARE(metadata.find(base("1.0.11") + QStringLiteral(".update"))->version, utils::makeVersion(1, 0, 11));

    // A refresh changes the serial and the expiry only.
    before = QDateTime::currentDateTimeUtc();
    run = runTool({QStringLiteral("refresh"), QStringLiteral("--expires-in=90"), m_secretKey, server});
    QCOMPARE(run.exitCode, 0);
    const ReleaseMetadata refreshed = metadataOf(server);
    QCOMPARE(refreshed.serial(), quint64(4));
    QVERIFY(expectExpiry(refreshed, before, 90));
    QCOMPARE(refreshed.entries(), metadata.entries());
    run = runTool({QStringLiteral("refresh"), m_secretKey, server});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(metadataOf(server).serial(), quint64(5));

    // The README's command: every file, the metadata among them, checks out.
    QStringList files = {server + QStringLiteral("/updates.xml")};
    for (const QString &name : QDir(server).entryList({QStringLiteral("*.xml"), QStringLiteral("*.update")}))
        files << server + '/' + name;
    run = runTool(QStringList{QStringLiteral("verify"), m_publicKeyFile} + files);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));

    for (const QString &days : {QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("x"), QString()}) {
        const Run refused = runTool({QStringLiteral("refresh"), "--expires-in=" + days, m_secretKey, server});
        QCOMPARE(refused.exitCode, 2);
    }
    QCOMPARE(metadataOf(server).serial(), quint64(5));
}

void TestReleaseTool::verifyChecksNamesAgainstMetadata()
{
    // 1.0.9's signed files copied under 1.0.10's names: each signature is
    // good, but the metadata beside them (or given) names other files.
    const QString server = freshDir() + QStringLiteral("/server");
    const QString newer = freshDir() + QStringLiteral("/release");
    Tree changed = releaseTree;
    changed.insert("README", "new read me");
    QVERIFY(writeTree(newer, changed));
    for (const auto &[version, release] :
         {qMakePair(QStringLiteral("1.0.9"), m_release), qMakePair(QStringLiteral("1.0.10"), newer)})
        QCOMPARE(runTool({QStringLiteral("publish"), m_secretKey, version, release, server}).exitCode, 0);
    const QString renamed = freshDir();
    QStringList files;
    for (const char *suffix : {".xml", ".update"}) {
        for (const char *sig : {"", ".sig"}) {
            QVERIFY(QFile::copy(server + '/' + base("1.0.9") + suffix + sig,
                                renamed + '/' + base("1.0.10") + suffix + sig));
        }
        files << renamed + '/' + base("1.0.10") + suffix;
    }
    Run run = runTool(QStringList{QStringLiteral("verify"), m_publicKeyFile} + files);
    QCOMPARE(run.exitCode, 0); // no metadata to go by: signatures alone

    run = runTool(QStringList{QStringLiteral("verify"), m_publicKeyFile, server + QStringLiteral("/metadata.xml")}
                  + files);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.output.count(QStringLiteral("DOES NOT MATCH metadata")), 2);

    for (const QString &name : {QStringLiteral("metadata.xml"), QStringLiteral("metadata.xml.sig")})
        QVERIFY(QFile::copy(server + '/' + name, renamed + '/' + name));
    run = runTool(QStringList{QStringLiteral("verify"), m_publicKeyFile} + files);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.output.count(QStringLiteral("DOES NOT MATCH metadata")), 2);

    // A signed file the metadata does not name, and metadata that is not signed.
    QVERIFY(QFile::copy(server + '/' + base("1.0.9") + ".xml", renamed + "/extra.xml"));
    QVERIFY(QFile::copy(server + '/' + base("1.0.9") + ".xml.sig", renamed + "/extra.xml.sig"));
    run = runTool({QStringLiteral("verify"), m_publicKeyFile, renamed + "/extra.xml"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.output.contains(QStringLiteral("NOT in metadata")));
    QVERIFY(appendToFile(renamed + "/metadata.xml", " "));
    run = runTool(
        {QStringLiteral("verify"), m_publicKeyFile, server + '/' + base("1.0.9") + ".xml", renamed + "/metadata.xml"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.output.contains(QStringLiteral("BAD metadata")));
}

void TestReleaseTool::refreshRefuses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("no metadata yet") << "none"
                                     << "publish a release first";
    QTest::newRow("package changed since") << "package"
                                           << "does not match metadata.xml";
    QTest::newRow("release list changed since") << "list"
                                                << "does not match metadata.xml";
    QTest::newRow("metadata signature gone") << "nosig"
                                             << "does not carry a valid signature";
}

void TestReleaseTool::refreshRefuses()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    const QString server = publishTwo();
    QVERIFY(!server.isEmpty());
    if (setup == QLatin1String("none")) {
        QVERIFY(QFile::remove(server + QStringLiteral("/metadata.xml")));
        QVERIFY(QFile::remove(server + QStringLiteral("/metadata.xml.sig")));
    } else if (setup == QLatin1String("package")) {
        QVERIFY(appendToFile(server + '/' + base("1.0.9") + ".update", "x"));
    } else if (setup == QLatin1String("list")) {
        QVERIFY(appendToFile(server + QStringLiteral("/updates.xml"), "\n"));
    } else {
        QVERIFY(QFile::remove(server + QStringLiteral("/metadata.xml.sig")));
    }
    const Tree before = readTree(server);
    const Run run = runTool({QStringLiteral("refresh"), m_secretKey, server});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QCOMPARE(readTree(server), before);
}

QTEST_GUILESS_MAIN(TestReleaseTool)
#include "tst_releasetool.moc"
