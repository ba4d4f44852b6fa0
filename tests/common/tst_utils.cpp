#include "common/temporarydirectory.h"
#include "common/utils.h"
#include "common/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <thread>

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void versionFromString_data();
    void versionFromString();
    void versionToString();

    void splitAtFirst_data();
    void splitAtFirst();
    void textHelpers();

    void temporaryDirectoryNames();
    void randomNameEncoding();
    void childNumbering();
    void childNumbersFromTwoThreads();
    void lastHandleRemovesTree();
    void childKeepsParent();
    void removalRefuses_data();
    void removalRefuses();
    void clearKeepsFolder();
    void removalNeverFollowsLinks_data();
    void removalNeverFollowsLinks();

    void md5AndCompression();
};

void TestUtils::versionFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("three parts") << "1.0.11" << (quint64(1) << 56) + (quint64(11) << 24);
    QTest::newRow("four parts") << "1.0.10.7" << utils::makeVersion(1, 0, 10, 7);
    QTest::newRow("all fields") << "255.65535.65535.16777215" << ~quint64(0);
    QTest::newRow("not a number reads 0") << "1.x.3" << utils::makeVersion(1, 0, 3);
    QTest::newRow("empty part") << "2..3" << utils::makeVersion(2, 0, 3);
    QTest::newRow("patch spills into minor") << "0.0.65536" << utils::makeVersion(0, 1, 0);
    QTest::newRow("two parts") << "1.2" << quint64(0);
    QTest::newRow("five parts") << "1.2.3.4.5" << quint64(0);
    QTest::newRow("empty") << "" << quint64(0);
}

void TestUtils::versionFromString()
{
    QFETCH(QString, text);
    QFETCH(quint64, expected);
    QCOMPARE(utils::versionFromString(text), expected);
}

void TestUtils::versionToString()
{
    const utils::Version v = utils::versionFromString(QStringLiteral("1.0.11"));
    QCOMPARE(utils::versionToString(v), QStringLiteral("1.0.11"));
    QCOMPARE(utils::versionToString(v, true), QStringLiteral("1.0.11.0"));
    QCOMPARE(utils::versionToString(utils::makeVersion(3, 65535, 2, 16777215), true),
             QStringLiteral("3.65535.2.16777215"));
    QVERIFY(utils::makeVersion(1, 0, 11) > utils::makeVersion(1, 0, 10, 999));
}

void TestUtils::splitAtFirst_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("first separator only") << "a = b = c"
                                          << "a"
                                          << "b = c";
    QTest::newRow("no separator") << "  word  "
                                  << "word"
                                  << "";
    QTest::newRow("empty key") << "=x"
                               << ""
                               << "x";
    QTest::newRow("empty value") << "key="
                                 << "key"
                                 << "";
}

void TestUtils::splitAtFirst()
{
    QFETCH(QString, text);
    QString key = "unset", value = "unset";
    utils::splitAtFirst(text, '=', &key, &value);
    QTEST(key, "key");
    QTEST(value, "value");
    utils::splitAtFirst(text, '=', nullptr, &value); // either output may be left out
    QTEST(value, "value");
}

void TestUtils::textHelpers()
{
    QCOMPARE(utils::zeroPadded(7, 4), QStringLiteral("0007"));
    QCOMPARE(utils::zeroPadded(12345, 4), QStringLiteral("12345"));
    QCOMPARE(utils::removeWhitespace(QStringLiteral(" a\tb\nc\u00a0d ")), QStringLiteral("abcd"));
    const struct
    {
        const char *text;
        bool expected;
    } cases[] = {
        {"Yes", true}, {"true", true}, {"1", true},   {"  y", true}, {"no", false},
        {"0", false},  {"", false},    {"on", false}, {"x", false},
    };
    for (const auto &c : cases)
        QVERIFY2(utils::toBool(QString::fromLatin1(c.text)) == c.expected, c.text);
}

void TestUtils::temporaryDirectoryNames()
{
    const utils::TemporaryDirectory a = utils::TemporaryDirectory::create();
    const utils::TemporaryDirectory b = utils::TemporaryDirectory::create();
    QVERIFY(a.exists());
    QVERIFY(b.exists());
    const QRegularExpression pattern(QStringLiteral("^tst_utils-[ybndrfg8ejkmcpqxvt2uwisza345h769]{26}$"));
    QVERIFY2(pattern.match(a.name()).hasMatch(), qPrintable(a.name()));
    QVERIFY2(pattern.match(b.name()).hasMatch(), qPrintable(b.name()));
    QVERIFY(a.name() != b.name());
    QCOMPARE(a.path(), QDir::temp().absoluteFilePath(a.name()));
    // Private to the user, whatever the umask.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(a.path()).permissions() & others, QFileDevice::Permissions());
    const utils::TemporaryDirectory child = utils::TemporaryDirectory::createChild(a);
    QCOMPARE(QFileInfo(child.path()).permissions() & others, QFileDevice::Permissions());

    QVERIFY(utils::TemporaryDirectory::isTemporaryName(a.name()));
    const QStringList notOurs = {"",
                                 "..",
                                 "../..",
                                 "tst_utils-",
                                 a.name() + "x",
                                 a.name().left(35),
                                 "tst_utils-" + QString(26, 'l'),
                                 "other-" + a.name().mid(10),
                                 "tst_utils-/" + a.name().mid(11)};
    for (const QString &name : notOurs)
        QVERIFY2(!utils::TemporaryDirectory::isTemporaryName(name), qPrintable(name));

    const utils::TemporaryDirectory null;
    QVERIFY(null.isNull());
    QVERIFY(!null.exists());
    QVERIFY(null.path().isEmpty());
}

void TestUtils::randomNameEncoding()
{
    // 128 bits make 25 full characters and one of the 3 remaining bits: the
    // last character's index is below 8, i.e. one of the first 8 letters.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString name = utils::TemporaryDirectory::randomName();
        QCOMPARE(name.size(), 26);
        QVERIFY2(QStringLiteral("ybndrfg8").contains(name.back()), qPrintable(name));
        seen.insert(name);
    }
    QCOMPARE(seen.size(), 200);
}

void TestUtils::childNumbering()
{
    const utils::TemporaryDirectory parent = utils::TemporaryDirectory::create();
    QStringList names;
    QList<utils::TemporaryDirectory> children;
    for (int i = 0; i < 3; ++i) {
        children.append(utils::TemporaryDirectory::createChild(parent));
        QVERIFY(children.last().exists());
        QVERIFY(children.last().name().isEmpty());
        names.append(QFileInfo(children.last().path()).fileName());
    }
    QCOMPARE(names, QStringList({"0001", "0002", "0003"}));
    QCOMPARE(QFileInfo(children.first().path()).absolutePath(), parent.path());
}

void TestUtils::childNumbersFromTwoThreads()
{
    const utils::TemporaryDirectory parent = utils::TemporaryDirectory::create();
    constexpr int perThread = 200;
    QList<utils::TemporaryDirectory> first, second;
    auto make = [&parent](QList<utils::TemporaryDirectory> *out) {
        for (int i = 0; i < perThread; ++i)
            out->append(utils::TemporaryDirectory::createChild(parent));
    };
    std::thread t1(make, &first), t2(make, &second);
    t1.join();
    t2.join();
    QSet<QString> paths;
    for (const auto &child : first + second) {
        QVERIFY(child.exists());
        paths.insert(child.path());
    }
    QCOMPARE(paths.size(), 2 * perThread);
    QCOMPARE(QDir(parent.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2 * perThread);
}

void TestUtils::lastHandleRemovesTree()
{
    QString path;
    {
        utils::TemporaryDirectory dir = utils::TemporaryDirectory::create();
        path = dir.path();
        QVERIFY(QDir(path).mkpath(QStringLiteral("a/b/.hidden-dir")));
        QFile file(path + QStringLiteral("/a/b/.hidden-file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        utils::TemporaryDirectory copy = dir;
        dir = utils::TemporaryDirectory();
        QVERIFY(QDir(path).exists()); // the copy still holds it
    }
    QVERIFY(!QDir(path).exists());
}

void TestUtils::childKeepsParent()
{
    utils::TemporaryDirectory parent = utils::TemporaryDirectory::create();
    const QString parentPath = parent.path();
    utils::TemporaryDirectory child = utils::TemporaryDirectory::createChild(parent);
    parent = utils::TemporaryDirectory();
    QVERIFY(QDir(parentPath).exists());
    QVERIFY(child.exists());
    child = utils::TemporaryDirectory();
    QVERIFY(!QDir(parentPath).exists());
}

void TestUtils::removalRefuses_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("   ");
    QTest::newRow("missing") << QDir::temp().filePath(QStringLiteral("no-such-folder-here"));
    QTest::newRow("root") << QStringLiteral("/");
    QTest::newRow("root through dots") << QStringLiteral("/tmp/..");
}

void TestUtils::removalRefuses()
{
    QFETCH(QString, path);
    const QStringList rootBefore = QDir::root().entryList();
    QVERIFY(!utils::clearDirectory(path));
    QVERIFY(!utils::removeDirectory(path));
    QCOMPARE(QDir::root().entryList(), rootBefore);
}

void TestUtils::clearKeepsFolder()
{
    const utils::TemporaryDirectory dir = utils::TemporaryDirectory::create();
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("x/y")));
    QVERIFY(utils::clearDirectory(dir.path()));
    QVERIFY(dir.exists());
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    QVERIFY(utils::removeDirectory(dir.path()));
    QVERIFY(!dir.exists());
}

void TestUtils::removalNeverFollowsLinks_data()
{
    QTest::addColumn<QString>("link");    // where the link is planted, under the sandbox
    QTest::addColumn<QString>("removed"); // the path handed to clearDirectory/removeDirectory
    QTest::addColumn<bool>("clearResult");
    QTest::addColumn<bool>("removeResult");
    QTest::addColumn<bool>("linkRemains"); // after removeDirectory
    // The folder itself is a link planted under the expected name.
    QTest::newRow("the folder") << "planted"
                                << "planted" << false << true << false;
    // A link inside the folder, and one deeper down.
    QTest::newRow("an entry") << "tree/link"
                              << "tree" << true << true << false;
    QTest::newRow("a nested entry") << "tree/a/b/link"
                                    << "tree" << true << true << false;
    // A path that reaches the folder through a link above its last name is an
    // ordinary path (as the system temporary folder may be).
    QTest::newRow("a parent") << "via"
                              << "via/inner" << true << true << true;
}

void TestUtils::removalNeverFollowsLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, removed);
    QFETCH(bool, clearResult);
    QFETCH(bool, removeResult);
    QFETCH(bool, linkRemains);

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    const QDir root(sandbox.path());
    // The target that must survive: a folder with a file and a subfolder.
    QVERIFY(root.mkpath("target/sub"));
    QFile keep(root.filePath("target/keep"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QVERIFY(root.mkpath("target/inner"));
    QVERIFY(root.mkpath(QFileInfo(root.filePath(link)).path()));
    QVERIFY(QFile::link(root.filePath("target"), root.filePath(link)));
    const auto targetIntact = [&root] {
        return QFileInfo::exists(root.filePath("target/keep")) && QFileInfo(root.filePath("target/sub")).isDir();
    };

    QCOMPARE(utils::clearDirectory(root.filePath(removed)), clearResult);
    QVERIFY(targetIntact());
    QCOMPARE(utils::removeDirectory(root.filePath(removed)), removeResult);
    QVERIFY(targetIntact());
    QCOMPARE(QFileInfo(root.filePath(link)).isSymLink(), linkRemains);
    QVERIFY(!QFileInfo::exists(root.filePath(removed)));
}

void TestUtils::md5AndCompression()
{
    const utils::TemporaryDirectory dir = utils::TemporaryDirectory::create();
    QFile file(dir.path() + QStringLiteral("/f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    QCOMPARE(utils::fileMd5(file.fileName()).toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
    QVERIFY(utils::fileMd5(dir.path() + QStringLiteral("/missing")).isEmpty());

    const QByteArray data(10000, 'q');
    const QByteArray packed = utils::compress(data, 9);
    QVERIFY(packed.size() < data.size());
    QCOMPARE(packed.left(4), QByteArray::fromHex("00002710")); // big-endian length
    QCOMPARE(utils::uncompress(packed), data);
    QVERIFY(utils::uncompress(QByteArray("not compressed at all")).isEmpty());
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
