#include "common/bundlefile.h"

#include "support/logcapture.h"
#include "../treehelpers.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

using utils::BundleFile;

namespace {

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

/// A bundle put together by hand: `index` without its closing empty line, then
/// one chunk per non-empty content (none for an empty one).
QByteArray rawBundle(const QByteArray &index, bool compressed, const QList<QByteArray> &contents)
{
    QByteArray bytes = index + '\n';
    bytes += QByteArray(int(4 - bytes.size() % 4), '\0');
    bytes += be32(compressed ? 1 : 0);
    for (const QByteArray &content : contents) {
        if (content.isEmpty()) {
            bytes += be32(0);
            continue;
        }
        const QByteArray chunk = compressed ? qCompress(content) : content;
        bytes += be32(1) + be32(quint32(chunk.size())) + chunk;
    }
    return bytes;
}

QByteArray compressionFlag(const QByteArray &bundle)
{
    const int dataStart = bundle.indexOf("\n\n") + 2;
    return bundle.mid(dataStart - dataStart % 4 + 4, 4);
}

bool makeBundle(const QString &path, const Tree &source, const QString &workDir, BundleFile::Compression compression)
{
    const QString sourceDir = workDir + QStringLiteral("/source");
    if (!writeTree(sourceDir, source))
        return false;
    BundleFile bundle(path, BundleFile::WriteOnly);
    bundle.setCompression(compression);
    return bundle.isOpen() && bundle.addTree(sourceDir) && bundle.flush();
}

QByteArray noise(quint32 seed, int size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

const Tree sampleTree = {
    {"app.exe", "program"},
    {"empty.txt", ""},
    {"res/", ""},
    {"res/logo.png", QByteArray(70000, 'x') + "tail"},
    {"res/deeper/", ""},
    {"res/deeper/noise.bin", noise(7, 100000)},
    {"translations/", ""},
    {"translations/de.qm", "Hallo"},
    {"zz-empty-folder/", ""},
};

} // namespace

Q_DECLARE_METATYPE(BundleFile::Compression)

class TestBundleFile : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void readsHandWrittenBundle();
    void compressedAndPlainExtractAlike();
    void largeFileIsChunked();

    void invalidBundles_data();
    void invalidBundles();
    void truncatedBundles();
    void randomBytes();

    void overwriteRules_data();
    void overwriteRules();
    void replacedFileKeepsItsMode();
    void symlinkInTarget_data();
    void symlinkInTarget();

    void writerRefuses_data();
    void writerRefuses();
    void readWriteAddsToExistingBundle();
    void writeOnlyReplacesExistingFile();

private:
    QTemporaryDir m_dir;
    int m_counter = 0;
    QString freshDir()
    {
        const QString path = m_dir.path() + QStringLiteral("/%1").arg(++m_counter);
        QDir().mkpath(path);
        return path;
    }
};

void TestBundleFile::layout_data()
{
    QTest::addColumn<Tree>("source");
    QTest::addColumn<BundleFile::Compression>("compression");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one file, plain") << Tree{{"a.txt", "hello"}} << BundleFile::NoCompression
                                     << QByteArray("a.txt\n\n"
                                                   "\0"
                                                   "\0\0\0\0"
                                                   "\0\0\0\1"
                                                   "\0\0\0\5"
                                                   "hello",
                                                   7 + 1 + 4 + 4 + 4 + 5);
    QTest::newRow("one file, compressed") << Tree{{"a.txt", "hello"}} << BundleFile::BestCompression
                                          << QByteArray("a.txt\n\n\0\0\0\0\1\0\0\0\1", 16)
            + be32(quint32(qCompress("hello", 9).size())) + qCompress("hello", 9);
    QTest::newRow("index already at a multiple of 4 gets 4 padding bytes")
        << Tree{{"ab", ""}} << BundleFile::NoCompression
        << QByteArray("ab\n\n"
                      "\0\0\0\0"
                      "\0\0\0\0"
                      "\0\0\0\0",
                      16);
    QTest::newRow("tree in name order, folders before their entries")
        << Tree{{"translations/de.qm", "D"}, {"app.exe", "A"}, {"res/logo.png", "L"}} << BundleFile::NoCompression
        << rawBundle("app.exe\nres/\n\tlogo.png\ntranslations/\n\tde.qm\n", false, {"A", "L", "D"});
    QTest::newRow("empty folder") << Tree{{"a/", ""}, {"b", "B"}} << BundleFile::NoCompression
                                  << rawBundle("a/\nb\n", false, {"B"});
    QTest::newRow("non-ASCII name in UTF-8")
        << Tree{{QStringLiteral("gr\u00fc\u00df.txt"), "x"}} << BundleFile::NoCompression
        << rawBundle(QStringLiteral("gr\u00fc\u00df.txt\n").toUtf8(), false, {"x"});
}

void TestBundleFile::layout()
{
    QFETCH(Tree, source);
    QFETCH(BundleFile::Compression, compression);
    QFETCH(QByteArray, expected);

    const QString work = freshDir();
    const QString path = work + QStringLiteral("/out.update");
    QVERIFY(makeBundle(path, source, work, compression));
    QCOMPARE(readFile(path), expected);
    QVERIFY(!QFile::exists(path + QStringLiteral(".temp")));
}

void TestBundleFile::readsHandWrittenBundle()
{
    // Written by hand, as another writer would: the second line is indented two
    // levels below the first, which reads as one level deeper.
    const QByteArray bytes =
        rawBundle("app.exe\nres/\n\t\t\tlogo.png\n\tsub/\n\t\tx\nz\n", true, {"program", "logo", "", "zed"});
    const QString work = freshDir();
    QVERIFY(writeFile(work + QStringLiteral("/in.update"), bytes));

    BundleFile bundle(work + QStringLiteral("/in.update"), BundleFile::ReadOnly);
    QVERIFY(bundle.isOpen());
    QVERIFY(bundle.extract(work + QStringLiteral("/out/new"), false));
    const Tree expected = {{"app.exe", "program"}, {"res/", ""},      {"res/logo.png", "logo"},
                           {"res/sub/", ""},       {"res/sub/x", ""}, {"z", "zed"}};
    QCOMPARE(readTree(work + QStringLiteral("/out/new")), expected);
}

void TestBundleFile::compressedAndPlainExtractAlike()
{
    const QString work = freshDir();
    QVERIFY(writeTree(work + QStringLiteral("/target-plain"), {{"kept.txt", "mine"}}));
    QVERIFY(writeTree(work + QStringLiteral("/target-packed"), {{"kept.txt", "mine"}}));

    QVERIFY(makeBundle(work + QStringLiteral("/plain.update"), sampleTree, work, BundleFile::NoCompression));
    QVERIFY(makeBundle(work + QStringLiteral("/packed.update"), sampleTree, work, BundleFile::FastCompression));
    QVERIFY(readFile(work + QStringLiteral("/packed.update")).size()
            < readFile(work + QStringLiteral("/plain.update")).size());

    BundleFile plain(work + QStringLiteral("/plain.update"), BundleFile::ReadOnly);
    BundleFile packed(work + QStringLiteral("/packed.update"), BundleFile::ReadOnly);
    QVERIFY(plain.extract(work + QStringLiteral("/target-plain"), false));
    QVERIFY(packed.extract(work + QStringLiteral("/target-packed"), false));

    Tree expected = sampleTree;
    expected.insert("kept.txt", "mine"); // files already in the target stay
    QCOMPARE(readTree(work + QStringLiteral("/target-plain")), expected);
    QCOMPARE(readTree(work + QStringLiteral("/target-packed")), expected);
}

void TestBundleFile::largeFileIsChunked()
{
    const int chunk = 16 * 1024 * 1024;
    QByteArray content = noise(11, 4096).repeated(chunk / 4096) + "0123456789";
    const QString work = freshDir();
    const QString path = work + QStringLiteral("/big.update");
    QVERIFY(makeBundle(path, {{"big.bin", content}}, work, BundleFile::NoCompression));

    const QByteArray bytes = readFile(path);
    const int data = 8 + 4 + 4; // "big.bin\n\n" padded to 12, then the flag
    QCOMPARE(bytes.mid(data, 4), be32(2));
    QCOMPARE(bytes.mid(data + 4, 4), be32(quint32(chunk)));
    QCOMPARE(bytes.mid(data + 8 + chunk, 4), be32(10));
    QCOMPARE(bytes.size(), data + 4 + 4 + chunk + 4 + 10);

    // Compressed: the same two pieces, each compressed on its own.
    const QString packedPath = work + QStringLiteral("/big-packed.update");
    {
        BundleFile bundle(packedPath, BundleFile::WriteOnly);
        QVERIFY(bundle.addFile(QStringLiteral("big.bin"), work + QStringLiteral("/source/big.bin")));
    }
    const QByteArray packed = readFile(packedPath);
    QCOMPARE(packed.mid(data, 4), be32(2));
    const quint32 first = qFromBigEndian<quint32>(packed.constData() + data + 4);
    QCOMPARE(qUncompress(packed.mid(data + 8, int(first))), content.left(chunk));

    BundleFile bundle(packedPath, BundleFile::ReadOnly);
    QVERIFY(bundle.extract(work + QStringLiteral("/out"), false));
    QCOMPARE(readFile(work + QStringLiteral("/out/big.bin")), content);
}

void TestBundleFile::invalidBundles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QString invalid = QStringLiteral("Invalid bundle file format");
    QTest::newRow("two files of one name") << rawBundle("a\na\n", false, {"1", "2"}) << invalid;
    QTest::newRow("two folders of one name") << rawBundle("d/\nd/\n", false, {}) << invalid;
    QTest::newRow("file and folder of one name") << rawBundle("d\nd/\n", false, {"1"}) << invalid;
    QTest::newRow("same name in a subfolder") << rawBundle("d/\n\tx\n\tx\n", false, {"1", "2"}) << invalid;
    QTest::newRow("dot-dot file") << rawBundle("..\n", false, {"evil"}) << invalid;
    QTest::newRow("dot-dot folder") << rawBundle("../\n\tevil\n", false, {"evil"}) << invalid;
    QTest::newRow("dot folder") << rawBundle("./\n\tx\n", false, {"x"}) << invalid;
    QTest::newRow("path in a name") << rawBundle("a/../../evil\n", false, {"evil"}) << invalid;
    QTest::newRow("absolute name") << rawBundle("/tmp/evil\n", false, {"evil"}) << invalid;
    QTest::newRow("backslash") << rawBundle("..\\evil\n", false, {"evil"}) << invalid;
    QTest::newRow("NUL in a name") << rawBundle(QByteArray("a\0b\n", 4), false, {"x"}) << invalid;
    QTest::newRow("nameless folder") << rawBundle("/\n", false, {}) << invalid;
    QTest::newRow("line of tabs only") << rawBundle("d/\n\t\t\n", false, {""}) << invalid;
    QTest::newRow("chunk longer than the file")
        << QByteArray("a\n\n", 4) + be32(0) + be32(1) + be32(255) + "short" << QStringLiteral("Unexpected end of file");
    QTest::newRow("more chunks than the file holds") << QByteArray("a\n\n", 4) + be32(0) + be32(0xffffffff) + be32(1)
            + "x" << QStringLiteral("Error reading from file");
    QTest::newRow("second file missing") << rawBundle("a\nb\n", false, {"1"})
                                         << QStringLiteral("Error reading from file");
}

void TestBundleFile::invalidBundles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    const QString work = freshDir();
    QVERIFY(writeFile(work + QStringLiteral("/bad.update"), bytes));
    LogCapture log;
    BundleFile bundle(work + QStringLiteral("/bad.update"), BundleFile::ReadOnly);
    QVERIFY(!bundle.isOpen());
    QVERIFY2(log.contains(message), qPrintable(log.messages().join('\n')));
    QVERIFY(!bundle.extract(work + QStringLiteral("/target"), false));
    QVERIFY(log.contains(QStringLiteral("Bundle is not opened for reading")));
    QCOMPARE(readTree(work), (Tree{{"bad.update", bytes}}));
}

void TestBundleFile::truncatedBundles()
{
    const QString work = freshDir();
    const QString full = work + QStringLiteral("/full.update");
    QVERIFY(makeBundle(full, {{"a.txt", "alpha"}, {"d/b.txt", "beta"}, {"d/e", ""}}, work, BundleFile::NoCompression));
    const QByteArray bytes = readFile(full);
    const int indexEnd = bytes.indexOf("\n\n") + 2;

    LogCapture log;
    for (int size = 0; size < bytes.size(); ++size) {
        const QString path = work + QStringLiteral("/cut.update");
        QVERIFY(writeFile(path, bytes.left(size)));
        BundleFile bundle(path, BundleFile::ReadOnly);
        // Cut within the index: no empty line, no entries. Cut after it: every
        // cut misses part of the flag or of a chunk list, and the open fails.
        QCOMPARE(bundle.isOpen(), size <= indexEnd);
        if (bundle.isOpen()) {
            const QString target = work + QStringLiteral("/target%1").arg(size);
            QVERIFY(bundle.extract(target, false));
            QCOMPARE(readTree(target), Tree());
        }
    }
}

void TestBundleFile::randomBytes()
{
    // Random files, some with an empty line early so that the data part is
    // walked: nothing may crash, hang, or land outside the target.
    const QString work = freshDir();
    LogCapture log;
    for (quint32 seed = 1; seed <= 200; ++seed) {
        QByteArray bytes = noise(seed, int(seed * 7 % 300) + 1);
        if (seed % 2)
            bytes = QByteArray("x\n\t\ty/\n\tz\n\n") + bytes;
        if (seed % 3 == 0)
            bytes = QByteArray("a\nb\n\n\0\0\0\0\1", 9) + bytes; // claims compression
        const QString path = work + QStringLiteral("/random.update");
        QVERIFY(writeFile(path, bytes));
        const QString target = work + QStringLiteral("/inside/target");
        BundleFile bundle(path, BundleFile::ReadOnly);
        if (bundle.isOpen())
            bundle.extract(target, false);
        const Tree outside = readTree(work);
        for (auto it = outside.begin(); it != outside.end(); ++it) {
            QVERIFY2(it.key() == QLatin1String("random.update") || it.key().startsWith(QLatin1String("inside/")),
                     qPrintable(it.key()));
        }
        QDir(work + QStringLiteral("/inside")).removeRecursively();
    }
}

void TestBundleFile::overwriteRules_data()
{
    // The bundle: a.txt, b.txt, c.txt, d/e.txt, extracted in that order.
    QTest::addColumn<Tree>("existing");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("message"); // empty: the extraction succeeds
    QTest::addColumn<Tree>("expected");

    const Tree extracted = {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d/", ""}, {"d/e.txt", "E"}};

    QTest::newRow("existing file kept, what came before stays")
        << Tree{{"b.txt", "old"}} << false << QStringLiteral("Local file is already exists")
        << Tree{{"a.txt", "A"}, {"b.txt", "old"}};
    QTest::newRow("existing file replaced") << Tree{{"b.txt", "old"}} << true << QString() << extracted;
    QTest::newRow("folder where a file goes, kept")
        << Tree{{"b.txt/inner", "x"}} << false << QStringLiteral("Local file is already exists")
        << Tree{{"a.txt", "A"}, {"b.txt/", ""}, {"b.txt/inner", "x"}};
    QTest::newRow("folder where a file goes, removed with its content")
        << Tree{{"b.txt/inner/deep", "x"}} << true << QString() << extracted;
    QTest::newRow("file where a folder goes, kept")
        << Tree{{"d", "file"}} << false << QStringLiteral("Local path entry is exists and is not a directory")
        << Tree{{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d", "file"}};
    QTest::newRow("file where a folder goes, replaced") << Tree{{"d", "file"}} << true << QString() << extracted;
    Tree merged = extracted;
    merged.insert("d/mine.txt", "mine");
    merged.insert("other/", "");
    merged.insert("other/x", "x");
    QTest::newRow("existing folder merged into")
        << Tree{{"d/mine.txt", "mine"}, {"other/x", "x"}} << false << QString() << merged;
}

void TestBundleFile::overwriteRules()
{
    QFETCH(Tree, existing);
    QFETCH(bool, overwrite);
    QFETCH(QString, message);
    QFETCH(Tree, expected);

    const QString work = freshDir();
    const QString path = work + QStringLiteral("/b.update");
    QVERIFY(makeBundle(path, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d/e.txt", "E"}}, work,
                       BundleFile::DefaultCompression));
    const QString target = work + QStringLiteral("/target");
    QVERIFY(writeTree(target, existing));

    LogCapture log;
    BundleFile bundle(path, BundleFile::ReadOnly);
    QCOMPARE(bundle.extract(target, overwrite), message.isEmpty());
    if (!message.isEmpty())
        QVERIFY2(log.contains(message), qPrintable(log.messages().join('\n')));
    QCOMPARE(readTree(target), expected);
}

void TestBundleFile::replacedFileKeepsItsMode()
{
    const QString work = freshDir();
    const QString path = work + QStringLiteral("/b.update");
    QVERIFY(makeBundle(path, {{"program", "new"}, {"added", "new"}}, work, BundleFile::NoCompression));
    const QString target = work + QStringLiteral("/target");
    QVERIFY(writeTree(target, {{"program", "old"}}));
    QVERIFY(::chmod(QFile::encodeName(target + QStringLiteral("/program")).constData(), 0750) == 0);

    BundleFile bundle(path, BundleFile::ReadOnly);
    QVERIFY(bundle.extract(target, true));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(target + QStringLiteral("/program")).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0750);
    QCOMPARE(readFile(target + QStringLiteral("/program")), QByteArray("new"));
    QVERIFY(::stat(QFile::encodeName(target + QStringLiteral("/added")).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0111), 0);
}

void TestBundleFile::symlinkInTarget_data()
{
    QTest::addColumn<QString>("linkName"); // planted in the target, pointing outside
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("message");

    QTest::newRow("link where a file goes") << "b.txt" << false << "Local file is already exists";
    QTest::newRow("link where a file goes, overwrite") << "b.txt" << true << "";
    QTest::newRow("link where a folder goes") << "d" << false << "Local path entry is exists and is not a directory";
    QTest::newRow("link where a folder goes, overwrite") << "d" << true << "";
}

void TestBundleFile::symlinkInTarget()
{
    QFETCH(QString, linkName);
    QFETCH(bool, overwrite);
    QFETCH(QString, message);

    const QString work = freshDir();
    const QString path = work + QStringLiteral("/b.update");
    QVERIFY(makeBundle(path, {{"b.txt", "B"}, {"d/e.txt", "E"}}, work, BundleFile::NoCompression));
    const QString outside = work + QStringLiteral("/outside");
    const Tree outsideTree = {{"b.txt", "precious"}, {"e.txt", "precious"}};
    QVERIFY(writeTree(outside, outsideTree));
    const QString target = work + QStringLiteral("/target");
    const QString linkTarget = linkName == QLatin1String("d") ? outside : outside + QStringLiteral("/b.txt");
    QVERIFY(writeTree(target, {{linkName + '@', linkTarget.toUtf8()}}));

    LogCapture log;
    BundleFile bundle(path, BundleFile::ReadOnly);
    QCOMPARE(bundle.extract(target, overwrite), message.isEmpty());
    QCOMPARE(readTree(outside), outsideTree);
    if (message.isEmpty()) {
        QCOMPARE(readTree(target), (Tree{{"b.txt", "B"}, {"d/", ""}, {"d/e.txt", "E"}}));
    } else {
        QVERIFY2(log.contains(message), qPrintable(log.messages().join('\n')));
        QVERIFY(QFileInfo(target + '/' + linkName).isSymLink());
    }
}

void TestBundleFile::writerRefuses_data()
{
    QTest::addColumn<QString>("operation"); // "file", "dir", "tree"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    const QString badName = QStringLiteral("Invalid bundle entry name");
    for (const QString &name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/../b"),
                                QStringLiteral("/abs"), QStringLiteral("a//b"), QStringLiteral("a\\b"),
                                QStringLiteral("\tx"), QStringLiteral("x\ny"), QStringLiteral("x") + QChar(0)}) {
        QTest::addRow("file %s", qPrintable(name)) << "file" << name << badName;
        QTest::addRow("dir %s", qPrintable(name)) << "dir" << name << badName;
    }
    QTest::newRow("file name taken") << "file"
                                     << "taken.txt"
                                     << "Bundle entry already exists";
    QTest::newRow("file where a folder is") << "file"
                                            << "folder"
                                            << "Bundle entry already exists";
    QTest::newRow("folder where a file is") << "dir"
                                            << "taken.txt/sub"
                                            << "Bundle entry already exists";
    QTest::newRow("file from a link") << "file"
                                      << "link"
                                      << "Symbolic links cannot be bundled";
    QTest::newRow("tree holding a link") << "tree"
                                         << ""
                                         << "Symbolic links cannot be bundled";
    QTest::newRow("read-only bundle") << "readonly"
                                      << "x"
                                      << "Bundle is not opened for writing";
    QTest::newRow("extract from a write-only bundle") << "extract"
                                                      << ""
                                                      << "Bundle is not opened for reading";
}

void TestBundleFile::writerRefuses()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, message);

    const QString work = freshDir();
    QVERIFY(writeTree(work + QStringLiteral("/src"), {{"plain.txt", "p"}, {"link@", "plain.txt"}}));
    const QString plain = work + QStringLiteral("/src/plain.txt");
    const QString path = work + QStringLiteral("/w.update");
    QVERIFY(makeBundle(work + QStringLiteral("/ro.update"), {{"x", "x"}}, work, BundleFile::NoCompression));

    LogCapture log;
    bool result = true;
    if (operation == QLatin1String("readonly")) {
        BundleFile bundle(work + QStringLiteral("/ro.update"), BundleFile::ReadOnly);
        QVERIFY(bundle.isOpen());
        result = bundle.addFile(name, plain) || bundle.addDirectory(name) || bundle.flush();
    } else {
        BundleFile bundle(path, BundleFile::WriteOnly);
        QVERIFY(bundle.addFile(QStringLiteral("taken.txt"), plain));
        QVERIFY(bundle.addDirectory(QStringLiteral("folder")));
        if (operation == QLatin1String("file"))
            result = bundle.addFile(name, name == QLatin1String("link") ? work + QStringLiteral("/src/link") : plain);
        else if (operation == QLatin1String("dir"))
            result = bundle.addDirectory(name);
        else if (operation == QLatin1String("tree"))
            result = bundle.addTree(work + QStringLiteral("/src"));
        else
            result = bundle.extract(work + QStringLiteral("/target"), false);
    }
    QVERIFY(!result);
    QVERIFY2(log.contains(message), qPrintable(log.messages().join('\n')));

    if (operation == QLatin1String("file") || operation == QLatin1String("dir")) {
        // What was added before the refusal is written, and nothing else.
        BundleFile bundle(path, BundleFile::ReadOnly);
        QVERIFY(bundle.extract(work + QStringLiteral("/check"), false));
        QCOMPARE(readTree(work + QStringLiteral("/check")), (Tree{{"taken.txt", "p"}, {"folder/", ""}}));
    }
}

void TestBundleFile::readWriteAddsToExistingBundle()
{
    const QString work = freshDir();
    const QString path = work + QStringLiteral("/rw.update");
    QVERIFY(makeBundle(path, sampleTree, work, BundleFile::BestCompression));
    QVERIFY(writeFile(work + QStringLiteral("/extra.txt"), "extra"));
    QVERIFY(writeFile(path + QStringLiteral(".temp"), "someone else's"));

    {
        BundleFile bundle(path, BundleFile::ReadWrite);
        QVERIFY(bundle.isOpen());
        bundle.setCompression(BundleFile::NoCompression);
        QVERIFY(bundle.addFile(QStringLiteral("res/extra.txt"), work + QStringLiteral("/extra.txt")));
        QVERIFY(bundle.addDirectory(QStringLiteral("new/deeper")));
    } // the destructor flushes

    Tree expected = sampleTree;
    expected.insert("res/extra.txt", "extra");
    expected.insert("new/", "");
    expected.insert("new/deeper/", "");
    // Rewritten plain: the stored files were decompressed on the way.
    QCOMPARE(compressionFlag(readFile(path)), be32(0));
    BundleFile bundle(path, BundleFile::ReadOnly);
    QVERIFY(bundle.extract(work + QStringLiteral("/out"), false));
    QCOMPARE(readTree(work + QStringLiteral("/out")), expected);
    QCOMPARE(readFile(path + QStringLiteral(".temp")), QByteArray("someone else's"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".temp.1")));

    // A read-write bundle of a missing file starts empty.
    {
        BundleFile fresh(work + QStringLiteral("/fresh.update"), BundleFile::ReadWrite);
        QVERIFY(fresh.isOpen());
        QVERIFY(fresh.addFile(QStringLiteral("x"), work + QStringLiteral("/extra.txt")));
        QVERIFY(fresh.flush());
        QVERIFY(fresh.extract(work + QStringLiteral("/fresh"), false)); // reads what it just wrote
    }
    QCOMPARE(readTree(work + QStringLiteral("/fresh")), (Tree{{"x", "extra"}}));
}

void TestBundleFile::writeOnlyReplacesExistingFile()
{
    const QString work = freshDir();
    const QString path = work + QStringLiteral("/w.update");
    QVERIFY(makeBundle(path, sampleTree, work, BundleFile::NoCompression));
    QVERIFY(writeFile(work + QStringLiteral("/only.txt"), "only"));
    {
        BundleFile bundle(path, BundleFile::WriteOnly);
        QVERIFY(bundle.addFile(QStringLiteral("only.txt"), work + QStringLiteral("/only.txt")));
    }
    BundleFile bundle(path, BundleFile::ReadOnly);
    QVERIFY(bundle.extract(work + QStringLiteral("/out"), false));
    QCOMPARE(readTree(work + QStringLiteral("/out")), (Tree{{"only.txt", "only"}}));
}

QTEST_GUILESS_MAIN(TestBundleFile)
#include "tst_bundlefile.moc"
