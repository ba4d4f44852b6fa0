// How the program was installed, from dpkg's lists and the folder's owner, and
// whether only root can change a path.

#include "common/installation.h"

#include "../treehelpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Installation::Kind)

namespace {

constexpr uid_t User = 65534; // "nobody": a user who is not root

bool setOwnerAndMode(const QString &path, uid_t owner, mode_t mode)
{
    const QByteArray encoded = QFile::encodeName(path);
    return ::lchown(encoded.constData(), owner, gid_t(-1)) == 0 && ::chmod(encoded.constData(), mode) == 0;
}

} // namespace

class TestInstallation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void kindOf_data();
    void kindOf();
    void rootOnly_data();
    void rootOnly();
    void helperPlace();

private:
    QString freshDir()
    {
        const QString path = m_dir.path() + QStringLiteral("/%1").arg(++m_counter);
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir m_dir;
    int m_counter = 0;
};

void TestInstallation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (::geteuid() != 0)
        QSKIP("Owners are set by chown, which needs root");
    // The test's own folders are root's; everything below builds on that.
    QVERIFY2(Installation::isRootOnly(m_dir.path()), qPrintable(m_dir.path()));
}

void TestInstallation::kindOf_data()
{
    // dpkg's list: "%P" stands for the program's path.
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<uid_t>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Installation::Kind>("kind");

    const QByteArray other = "/.\n/usr\n/usr/bin\n/usr/bin/other\n";
    const auto packaged = Installation::Kind::Packaged;
    const auto owned = Installation::Kind::UserOwned;
    const auto administered = Installation::Kind::Administered;
    QTest::newRow("listed by a package") << other + "%P\n/usr/share/x\n" << uid_t(0) << 0755 << packaged;
    QTest::newRow("listed last, no final line end") << other + "%P" << User << 0755 << packaged;
    QTest::newRow("only a longer name listed") << other + "%P.old\n" << User << 0755 << owned;
    QTest::newRow("only its folder listed") << other + "%D\n" << uid_t(0) << 0755 << administered;
    QTest::newRow("the user's folder") << other << User << 0755 << owned;
    QTest::newRow("the user's folder, write-protected") << other << User << 0555 << administered;
    QTest::newRow("root's folder") << other << uid_t(0) << 0755 << administered;
    QTest::newRow("root's folder the user's group may write") << other << uid_t(0) << 0775 << administered;
}

void TestInstallation::kindOf()
{
    QFETCH(QByteArray, list);
    QFETCH(uid_t, owner);
    QFETCH(int, mode);

    const QString root = freshDir();
    const QString folder = root + "/bin";
    const QString program = folder + "/lumivane";
    QVERIFY(writeTree(folder, {{"lumivane", "program"}}));
    QVERIFY(setOwnerAndMode(folder, owner, mode_t(mode)));
    const QString database = root + "/dpkg-info";
    list.replace("%P", QFile::encodeName(program)).replace("%D", QFile::encodeName(folder));
    QVERIFY(writeTree(database, {{"other.list", list}, {"unrelated.list", "/etc\n/etc/unrelated\n"}}));

    QTEST(Installation::kindOf(program, User, database), "kind");
}

void TestInstallation::rootOnly_data()
{
    // Below a root-only folder: the tree, and the path to check in it.
    QTest::addColumn<QString>("tree"); // "name:owner:mode" entries, "/"-ended for folders, parents first
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refused"); // the path the reason names; "" when root-only

    QTest::newRow("root's file in root's folders") << "opt/:0:755 opt/app:0:644"
                                                   << "opt/app"
                                                   << "";
    QTest::newRow("root's folder") << "opt/:0:755"
                                   << "opt"
                                   << "";
    QTest::newRow("file the group may write") << "opt/:0:755 opt/app:0:664"
                                              << "opt/app"
                                              << "opt/app";
    QTest::newRow("file of another user") << "opt/:0:755 opt/app:65534:644"
                                          << "opt/app"
                                          << "opt/app";
    QTest::newRow("folder above others may write") << "opt/:0:777 opt/app:0:644"
                                                   << "opt/app"
                                                   << "opt";
    QTest::newRow("folder above of another user") << "opt/:65534:755 opt/app:0:644"
                                                  << "opt/app"
                                                  << "opt";
    QTest::newRow("sticky folder above, root's entry") << "tmp/:0:1777 tmp/app:0:644"
                                                       << "tmp/app"
                                                       << "";
    QTest::newRow("sticky folder itself") << "tmp/:0:1777"
                                          << "tmp"
                                          << "tmp";
    QTest::newRow("missing") << "opt/:0:755"
                             << "opt/app"
                             << "opt/app";
}

void TestInstallation::rootOnly()
{
    QFETCH(QString, tree);
    QFETCH(QString, path);
    QFETCH(QString, refused);

    const QString root = freshDir();
    for (const QString &entry : tree.split(' ')) {
        const QStringList parts = entry.split(':');
        QString name = parts.at(0);
        const bool folder = name.endsWith('/');
        name.chop(folder ? 1 : 0);
        const QString full = root + "/" + name;
        QVERIFY(folder ? QDir().mkpath(full) : writeFile(full, "content"));
        QVERIFY(setOwnerAndMode(full, uid_t(parts.at(1).toUInt()), mode_t(parts.at(2).toUInt(nullptr, 8))));
    }

    QString reason;
    QCOMPARE(Installation::isRootOnly(root + "/" + path, &reason), refused.isEmpty());
    if (!refused.isEmpty())
        QVERIFY2(reason.startsWith(root + "/" + refused + " "), qPrintable(reason));
}

void TestInstallation::helperPlace()
{
    // The usual layout, both ways.
    QCOMPARE(Installation::helperPath("/opt/lumivane/bin"),
             QStringLiteral("/opt/lumivane/libexec/lumivane/lumivane-update-helper"));
    QCOMPARE(Installation::applicationDirectoryOfHelper("/opt/lumivane/libexec/lumivane/lumivane-update-helper"),
             QStringLiteral("/opt/lumivane/bin"));
}

QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"
