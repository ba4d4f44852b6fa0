// The update server's release list as the loader reads it: which files a client
// of a given version fetches, and which names make the whole list invalid.
// The loader's runs against a real server are in tst_updatesloader.

#include "common/error.h"
#include "common/version.h"
#include "releaselist.h"

#include <QtTest>

namespace {

QByteArray release(const QByteArray &version, const QByteArray &index, const QByteArray &bundle,
                   const QByteArray &extra = QByteArray())
{
    QByteArray text = "<update version=\"" + version + "\"" + extra + ">";
    if (!index.isNull())
        text += "<index>" + index + "</index>";
    if (!bundle.isNull())
        text += "<bundle>" + bundle + "</bundle>";
    return text + "</update>";
}

QByteArray list(const QList<QByteArray> &releases)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates>";
    for (const QByteArray &r : releases)
        text += r;
    return text + "</updates>";
}

} // namespace

class TestReleaseList : public QObject
{
    Q_OBJECT

private slots:
    void selection_data();
    void selection();
    void notXml();
};

void TestReleaseList::selection_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("currentIndex");
    QTest::addColumn<bool>("refused");

    const QByteArray published = list({release("1.0.9", "a.xml", "a.update"), release("1.0.10", "b.xml", "b.update"),
                                       release("1.0.11", "c.xml", "c.update"), release("1.0.12", "d.xml", "d.update")});
    const QStringList all = {"1.0.9", "1.0.10", "1.0.11", "1.0.12"};
    QTest::newRow("installed in the middle")
        << published << "1.0.10" << all << QStringList{"b.xml", "c.xml", "c.update", "d.xml", "d.update"} << "b.xml"
        << false;
    QTest::newRow("newest installed") << published << "1.0.12" << all << QStringList{"d.xml"} << "d.xml" << false;
    QTest::newRow("installed release not listed")
        << published << "1.0.11.5" << all << QStringList{"d.xml", "d.update"} << "" << false;
    QTest::newRow("breakpoint ends the walk")
        << list({release("1.0.10", "b.xml", "b.update"), release("1.0.11", "c.xml", "c.update", " breakpoint=\"yes\""),
                 release("1.0.12", "d.xml", "d.update")})
        << "1.0.10" << QStringList{"1.0.10", "1.0.11"} << QStringList{"b.xml", "c.xml", "c.update"} << "b.xml" << false;
    QTest::newRow("older breakpoint is passed")
        << list({release("1.0.9", "a.xml", "a.update", " breakpoint=\"true\""), release("1.0.10", "b.xml", "b.update"),
                 release("1.0.11", "c.xml", "c.update")})
        << "1.0.10" << QStringList{"1.0.9", "1.0.10", "1.0.11"} << QStringList{"b.xml", "c.xml", "c.update"} << "b.xml"
        << false;
    QTest::newRow("newer release without package")
        << list({release("1.0.10", "b.xml", "b.update"), release("1.0.11", "c.xml", QByteArray()),
                 release("1.0.12", "d.xml", "d.update")})
        << "1.0.10" << QStringList{"1.0.10", "1.0.11", "1.0.12"} << QStringList{"b.xml", "d.xml", "d.update"} << "b.xml"
        << false;
    QTest::newRow("other elements between releases")
        << list({release("1.0.10", "b.xml", "b.update"), "<note>x</note>", release("1.0.11", "c.xml", "c.update")})
        << "1.0.10" << QStringList{"1.0.10", "1.0.11"} << QStringList{"b.xml", "c.xml", "c.update"} << "b.xml" << false;
    QTest::newRow("empty list") << list({}) << "1.0.10" << QStringList() << QStringList() << "" << false;

    // Every name walked must be one plain path component.
    for (const char *name : {"../x", "/etc/passwd", "a/b", "a\\b", ".", "..", "\tx", "a&#10;b"}) {
        QTest::addRow("newer package named %s", name)
            << list({release("1.0.10", "b.xml", "b.update"), release("1.0.11", "c.xml", name)}) << "1.0.10"
            << QStringList() << QStringList() << "" << true;
        QTest::addRow("older index named %s", name)
            << list({release("1.0.9", name, "a.update"), release("1.0.10", "b.xml", "b.update")}) << "1.0.10"
            << QStringList() << QStringList() << "" << true;
    }
}

void TestReleaseList::selection()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, current);
    QFETCH(QStringList, versions);
    QFETCH(QStringList, files);
    QFETCH(QString, currentIndex);
    QFETCH(bool, refused);

    const ReleaseList releases = ReleaseList::parse(xml);
    if (refused) {
        QVERIFY_EXCEPTION_THROWN(releases.select(utils::versionFromString(current)), Error);
        return;
    }
    const ReleaseList::Selection selection = releases.select(utils::versionFromString(current));
    QStringList walked;
    for (const utils::Version v : selection.versions)
        walked << utils::versionToString(v, utils::versionBuild(v) != 0);
    QCOMPARE(walked, versions);
    QCOMPARE(selection.files, files);
    QCOMPARE(selection.currentIndexName, currentIndex);
}

void TestReleaseList::notXml()
{
    for (const QByteArray &text : {QByteArray(), QByteArray("this is <not xml"), QByteArray("<updates><update>")})
        QVERIFY_EXCEPTION_THROWN(ReleaseList::parse(text), Error);
}

QTEST_GUILESS_MAIN(TestReleaseList)
#include "tst_releaselist.moc"
