// The update server's metadata read from its text: what a valid document
// gives, and which flaws refuse the whole document.

#include "releasemetadata.h"

#include <QtTest>

namespace {

const QByteArray Hash(64, 'a');

QByteArray file(const QByteArray &name, const QByteArray &length = "10", const QByteArray &sha256 = Hash,
                const QByteArray &version = "1.0.11")
{
    QByteArray text = "<file name=\"" + name + "\" length=\"" + length + "\" sha256=\"" + sha256 + "\"";
    if (!version.isNull())
        text += " version=\"" + version + "\"";
    return text + "/>";
}

QByteArray listEntry()
{
    return file("updates.xml", "412", Hash, QByteArray());
}

QByteArray document(const QByteArray &files, const QByteArray &serial = "7",
                    const QByteArray &expires = "2030-01-31T12:00:00Z")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata serial=\"" + serial + "\" expires=\"" + expires
        + "\">" + files + "</metadata>";
}

} // namespace

class TestReleaseMetadata : public QObject
{
    Q_OBJECT

private slots:
    void validDocument();
    void refused_data();
    void refused();
    void writtenDocumentReadsBack();
};

void TestReleaseMetadata::validDocument()
{
    const auto metadata = ReleaseMetadata::parse(
        document(listEntry() + "<!-- a note -->\n  " + file("release-a.xml", "0", QByteArray(64, 'F'), "1.0.11.3")
                     + file("release-a.update", "9223372036854775807"),
                 "18446744073709551615"));
    QVERIFY(metadata);
    QCOMPARE(metadata->serial(), std::numeric_limits<quint64>::max());
    QCOMPARE(metadata->expires(), QDateTime(QDate(2030, 1, 31), QTime(12, 0), Qt::UTC));
    QCOMPARE(metadata->entries().size(), 3);

    const ReleaseMetadata::Entry *list = metadata->find(QStringLiteral("updates.xml"));
    QVERIFY(list);
    QCOMPARE(list->length, qint64(412));
    QCOMPARE(list->sha256, QByteArray(32, char(0xaa)));
    QCOMPARE(list->version, utils::Version(0));
    const ReleaseMetadata::Entry *index = metadata->find(QStringLiteral("release-a.xml"));
    QVERIFY(index);
    QCOMPARE(index->length, qint64(0));
    QCOMPARE(index->sha256, QByteArray(32, char(0xff)));
    QCOMPARE(index->version, utils::makeVersion(1, 0, 11, 3));
    QCOMPARE(metadata->find(QStringLiteral("release-a.update"))->length, std::numeric_limits<qint64>::max());
    QVERIFY(!metadata->find(QStringLiteral("release-b.xml")));
    QVERIFY(!metadata->find(QStringLiteral("RELEASE-A.XML")));
}

void TestReleaseMetadata::refused_data()
{
    QTest::addColumn<QByteArray>("xml");

    const QByteArray list = listEntry();
    QTest::newRow("not XML") << QByteArray("<metadata serial=\"1\"");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("other root") << QByteArray("<updates serial=\"1\" expires=\"2030-01-31T12:00:00Z\">" + list
                                              + "</updates>");
    QTest::newRow("unknown root attribute")
        << QByteArray("<metadata serial=\"1\" expires=\"2030-01-31T12:00:00Z\" keys=\"x\">" + list + "</metadata>");
    QTest::newRow("no release list") << document(file("release-a.xml"));
    QTest::newRow("release list twice") << document(list + list);
    QTest::newRow("file twice") << document(list + file("a.xml") + file("a.xml", "11"));
    QTest::newRow("other element") << document(list + "<key/>");
    QTest::newRow("text") << document(list + "text");
    QTest::newRow("child of a file") << document("<file name=\"updates.xml\" length=\"1\" sha256=\"" + Hash
                                                 + "\"><file/></file>");
    QTest::newRow("unknown file attribute") << document(list + file("a.xml").replace("/>", " mode=\"755\"/>"));

    QTest::newRow("serial missing") << document(list, QByteArray()).replace(" serial=\"\"", "");
    QTest::newRow("serial zero") << document(list, "0");
    QTest::newRow("serial negative") << document(list, "-1");
    QTest::newRow("serial signed") << document(list, "+3");
    QTest::newRow("serial too large") << document(list, "18446744073709551616");
    QTest::newRow("serial with space") << document(list, " 3");
    QTest::newRow("serial hexadecimal") << document(list, "0x10");

    QTest::newRow("expiry missing") << document(list, "1", QByteArray()).replace(" expires=\"\"", "");
    QTest::newRow("expiry local time") << document(list, "1", "2030-01-31T12:00:00");
    QTest::newRow("expiry with offset") << document(list, "1", "2030-01-31T12:00:00+02:00");
    QTest::newRow("expiry date only") << document(list, "1", "2030-01-31");
    QTest::newRow("expiry not a date") << document(list, "1", "2030-02-30T12:00:00Z");
    QTest::newRow("expiry as words") << document(list, "1", "next year");

    QTest::newRow("name missing") << document(list + file(""));
    QTest::newRow("name with folder") << document(list + file("a/b.xml"));
    QTest::newRow("name parent") << document(list + file(".."));
    QTest::newRow("name dot") << document(list + file("."));
    QTest::newRow("name absolute") << document(list + file("/etc/passwd"));
    QTest::newRow("name backslash") << document(list + file("a\\b.xml"));
    QTest::newRow("length missing") << document(list + file("a.xml", ""));
    QTest::newRow("length negative") << document(list + file("a.xml", "-1"));
    QTest::newRow("length fraction") << document(list + file("a.xml", "1.5"));
    QTest::newRow("length too large") << document(list + file("a.xml", "9223372036854775808"));
    QTest::newRow("length words") << document(list + file("a.xml", "ten"));
    QTest::newRow("sha256 short") << document(list + file("a.xml", "1", QByteArray(63, 'a')));
    QTest::newRow("sha256 long") << document(list + file("a.xml", "1", QByteArray(65, 'a')));
    QTest::newRow("sha256 not hex") << document(list + file("a.xml", "1", QByteArray(63, 'a') + 'g'));
    QTest::newRow("sha256 missing") << document(list + file("a.xml", "1", QByteArray()));
    QTest::newRow("version missing") << document(list + file("a.xml", "1", Hash, QByteArray()));
    QTest::newRow("version empty") << document(list + file("a.xml", "1", Hash, ""));
    QTest::newRow("version two parts") << document(list + file("a.xml", "1", Hash, "1.0"));
    QTest::newRow("version words") << document(list + file("a.xml", "1", Hash, "1.0.x"));
    QTest::newRow("version zero") << document(list + file("a.xml", "1", Hash, "0.0.0"));
    QTest::newRow("version on the release list") << document(file("updates.xml", "1", Hash, "1.0.11"));
}

void TestReleaseMetadata::refused()
{
    QFETCH(QByteArray, xml);
    QVERIFY(!ReleaseMetadata::parse(xml));
}

void TestReleaseMetadata::writtenDocumentReadsBack()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("release-001.00000.00011.00000000.xml"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write("abc") == 3);
    out.close();
    const auto index = ReleaseMetadata::entryOf(path, utils::makeVersion(1, 0, 11));
    QVERIFY(index);
    QCOMPARE(index->name, QStringLiteral("release-001.00000.00011.00000000.xml"));
    QCOMPARE(index->length, qint64(3));
    QCOMPARE(index->sha256.toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QVERIFY(!ReleaseMetadata::entryOf(folder.filePath(QStringLiteral("missing"))));

    const ReleaseMetadata::Entry list{QStringLiteral("updates.xml"), 412, QByteArray(32, '\x01'), 0};
    const ReleaseMetadata::Entry build{QStringLiteral("b.update"), 0, QByteArray(32, '\x02'),
                                       utils::makeVersion(2, 1, 0, 77)};
    // Written in UTC to the second, whatever time zone it was given in.
    const QDateTime expires(QDate(2030, 6, 1), QTime(1, 2, 3), Qt::OffsetFromUTC, 3600);
    const ReleaseMetadata written(42, expires, {list, *index, build});
    const QByteArray xml = written.toXml();
    QVERIFY2(xml.contains("expires=\"2030-06-01T00:02:03Z\""), xml.constData());
    const auto read = ReleaseMetadata::parse(xml);
    QVERIFY2(read, xml.constData());
    QCOMPARE(read->serial(), quint64(42));
    QCOMPARE(read->expires(), expires);
    QCOMPARE(read->entries(), written.entries());
}

QTEST_GUILESS_MAIN(TestReleaseMetadata)
#include "tst_releasemetadata.moc"
