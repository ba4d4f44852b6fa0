// A release index as the updater reads it: the entries it yields, the names
// that make it unreadable, and how an entry is compared with what stands on
// disk. Whole updates are in tst_updatesmanager.

#include "common/releaseindex.h"
#include "common/updateapplier.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

/// One line per entry: "dir/" for a folder, "path size md5 sha256" for a file
/// (the digests in hex, "-" for a SHA-256 the index does not give).
void describe(const std::vector<ReleaseIndex::Entry> &entries, const QString &prefix, QStringList *lines)
{
    for (const ReleaseIndex::Entry &entry : entries) {
        const QString path = prefix + entry.name;
        if (entry.kind == ReleaseIndex::Entry::Directory) {
            *lines << path + QLatin1Char('/');
            describe(entry.children, path + QLatin1Char('/'), lines);
            continue;
        }
        *lines << QStringLiteral("%1 %2 %3 %4")
                      .arg(path)
                      .arg(entry.size)
                      .arg(QString::fromLatin1(entry.md5.toHex()),
                           entry.sha256 ? QString::fromLatin1(entry.sha256->toHex()) : QStringLiteral("-"));
    }
}

QByteArray index(const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<index>" + entries + "</index>\n";
}

const QByteArray EmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

} // namespace

Q_DECLARE_METATYPE(ReleaseIndex::Status)

class TestReleaseIndex : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void integrity_data();
    void integrity();
};

void TestReleaseIndex::parse_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<ReleaseIndex::Status>("status");
    QTest::addColumn<QStringList>("entries");

    using S = ReleaseIndex::Status;
    QTest::newRow("as the release tool writes it")
        << index(
               "\n  <dir name=\"lib\">\n    <file name=\"libcore.so\" size=\"11\" checksum=\"0a1B\" sha256=\"ff00\"/>\n"
               "  </dir>\n  <file name=\"lumivane\" size=\"14\" checksum=\"c0de\" sha256=\"\"/>\n")
        << S::Valid << QStringList{"lib/", "lib/libcore.so 11 0a1b ff00", "lumivane 14 c0de "};
    QTest::newRow("no digests, size not a number")
        << index("<file name=\"a\" size=\"x\"/>") << S::Valid << QStringList{"a 0  -"};
    // The release tool refuses files the 32-bit size cannot hold.
    QTest::newRow("size beyond 32 bits") << index("<file name=\"a\" size=\"2147483648\" checksum=\"00\"/>") << S::Valid
                                         << QStringList{"a 0 00 -"};
    QTest::newRow("other elements, and anything below a file, are not entries")
        << index("<note name=\"../x\"/><file name=\"a\" size=\"1\" checksum=\"00\"><dir name=\"../y\"/></file>")
        << S::Valid << QStringList{"a 1 00 -"};
    QTest::newRow("empty index") << index("") << S::Valid << QStringList();

    for (const char *name : {"", ".", "..", "/etc/passwd", "a/b", "../b", "a\\b", "\tx", "a&#10;b"}) {
        const QByteArray n = name;
        QTest::addRow("file named \"%s\"", name)
            << index("<file name=\"" + n + "\" size=\"0\"/>") << S::InvalidName << QStringList();
        QTest::addRow("folder named \"%s\"", name)
            << index("<dir name=\"" + n + "\"/>") << S::InvalidName << QStringList();
        QTest::addRow("file in a folder named \"%s\"", name)
            << index("<dir name=\"lib\"><dir name=\"deeper\"><file name=\"" + n + "\"/></dir></dir>") << S::InvalidName
            << QStringList();
    }
    QTest::newRow("file without a name") << index("<file size=\"0\"/>") << S::InvalidName << QStringList();

    QTest::newRow("nothing") << QByteArray() << S::NotXml << QStringList();
    QTest::newRow("cut short") << QByteArray("<index><file name=\"lumivane\"") + QByteArray(200, '\x9c') << S::NotXml
                               << QStringList();
}

void TestReleaseIndex::parse()
{
    QFETCH(QByteArray, xml);
    QFETCH(ReleaseIndex::Status, status);
    QFETCH(QStringList, entries);

    ReleaseIndex read;
    QCOMPARE(ReleaseIndex::parse(xml, &read), status);
    QStringList lines;
    describe(read.entries(), QString(), &lines);
    QCOMPARE(lines, entries);
}

void TestReleaseIndex::integrity_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("matches");

    const QByteArray sha256 = QCryptographicHash::hash("content", QCryptographicHash::Sha256).toHex();
    const QByteArray md5 = QCryptographicHash::hash("content", QCryptographicHash::Md5).toHex();
    QTest::newRow("file as listed") << "<file name=\"file\" size=\"7\" checksum=\"" + md5 + "\" sha256=\"" + sha256
            + "\"/>" << true;
    QTest::newRow("file without SHA-256") << "<file name=\"file\" size=\"7\" checksum=\"" + md5 + "\"/>" << true;
    QTest::newRow("other SHA-256") << "<file name=\"file\" size=\"7\" checksum=\"" + md5 + "\" sha256=\"00\"/>"
                                   << false;
    QTest::newRow("other size") << "<file name=\"file\" size=\"8\" checksum=\"" + md5 + "\"/>" << false;
    QTest::newRow("empty file as listed") << "<file name=\"empty\" size=\"0\" checksum=\"" + EmptyMd5 + "\"/>" << true;
    QTest::newRow("empty file, no checksum") << QByteArray("<file name=\"empty\" size=\"0\"/>") << false;
    QTest::newRow("in a folder") << "<dir name=\"folder\"><file name=\"empty\" size=\"0\" checksum=\"" + EmptyMd5
            + "\"/></dir>" << true;

    // What cannot be read is never the listed file, whatever the entry leaves out.
    QTest::newRow("missing, no checksum") << QByteArray("<file name=\"missing.so\" size=\"0\"/>") << false;
    QTest::newRow("missing, checksum not hex")
        << QByteArray("<file name=\"missing.so\" size=\"0\" checksum=\"zz\"/>") << false;
    QTest::newRow("link, no checksum") << QByteArray("<file name=\"link\" size=\"4\"/>") << false; // "file"
    QTest::newRow("pipe, no checksum") << QByteArray("<file name=\"pipe\" size=\"0\"/>") << false;
    QTest::newRow("missing in a folder") << QByteArray("<dir name=\"folder\"><file name=\"gone\" size=\"0\"/></dir>")
                                         << false;
}

void TestReleaseIndex::integrity()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, matches);

    // file: "content"; empty; folder/empty; link -> file; pipe (a FIFO).
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    for (const QString &name : {QStringLiteral("file"), QStringLiteral("empty"), QStringLiteral("folder/empty")}) {
        QVERIFY(dir.mkpath(QFileInfo(dir.filePath(name)).path()));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (name == QLatin1String("file"))
            QVERIFY(file.write("content") == 7);
    }
    QVERIFY(QFile::link(QStringLiteral("file"), dir.filePath(QStringLiteral("link"))));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0644), 0);

    ReleaseIndex read;
    QCOMPARE(ReleaseIndex::parse(index(entry), &read), ReleaseIndex::Status::Valid);
    QCOMPARE(UpdateApplier::checkIntegrity(read, root.path()), matches);
}

QTEST_GUILESS_MAIN(TestReleaseIndex)
#include "tst_releaseindex.moc"
