// Snapshot JPEGs that carry the shape of their pixels, read back by FFmpeg (a
// peer that honours the JFIF density) and by Qt.
#include "picture/jpegwriter.h"

#include "../http/requiredtool.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/// A BGRA frame, rows bottom-up: red in its top half, blue in its bottom half.
QByteArray twoBands(const QSize &size)
{
    QByteArray frame(size.width() * size.height() * 4, Qt::Uninitialized);
    for (int row = 0; row < size.height(); ++row) {
        const bool top = row >= size.height() / 2; // bottom-up: the last rows are the top
        for (int x = 0; x < size.width(); ++x) {
            char *pixel = frame.data() + (row * size.width() + x) * 4;
            pixel[0] = top ? 0 : char(200);
            pixel[1] = 0;
            pixel[2] = top ? char(200) : 0;
            pixel[3] = char(255);
        }
    }
    return frame;
}

} // namespace

class TestJpegWriter : public QObject
{
    Q_OBJECT

private slots:
    void densityReadByFfmpeg_data();
    void densityReadByFfmpeg();
    void refusals();
};

void TestJpegWriter::densityReadByFfmpeg_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("aspect");
    QTest::addColumn<QString>("probed");
    QTest::newRow("PAL as 4:3") << QSize(720, 576) << QSize(16, 15) << "720,576,16:15";
    QTest::newRow("NTSC as 4:3") << QSize(720, 480) << QSize(8, 9) << "720,480,8:9";
    QTest::newRow("PAL as 16:9") << QSize(720, 576) << QSize(64, 45) << "720,576,64:45";
    QTest::newRow("square pixels") << QSize(768, 576) << QSize(1, 1) << "768,576,1:1";
}

void TestJpegWriter::densityReadByFfmpeg()
{
    QFETCH(QSize, size);
    QFETCH(QSize, aspect);
    QFETCH(QString, probed);
    const QByteArray jpeg = picture::jpegWithPixelAspect(twoBands(size), size, aspect);
    QVERIFY(!jpeg.isEmpty());

    // Upright, whole, in its own colours.
    const QImage decoded = QImage::fromData(jpeg, "JPEG");
    QCOMPARE(decoded.size(), size);
    QVERIFY(qRed(decoded.pixel(10, 10)) > 150 && qBlue(decoded.pixel(10, 10)) < 50);
    QVERIFY(qBlue(decoded.pixel(10, size.height() - 10)) > 150);

    const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    LV_REQUIRE_TOOL(!ffprobe.isEmpty(), "ffprobe");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath("snapshot.jpg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(jpeg), qint64(jpeg.size()));
    file.close();
    QProcess probe;
    probe.start(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,sample_aspect_ratio", "-of", "csv=p=0", file.fileName()});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), probed);
}

void TestJpegWriter::refusals()
{
    const QSize size(64, 48);
    const QByteArray frame = twoBands(size);
    QVERIFY(picture::jpegWithPixelAspect(frame.left(frame.size() - 1), size, QSize(1, 1)).isEmpty());
    QVERIFY(picture::jpegWithPixelAspect(frame, QSize(0, 48), QSize(1, 1)).isEmpty());
    QVERIFY(picture::jpegWithPixelAspect(frame, size, QSize(0, 1)).isEmpty());
    QVERIFY(picture::jpegWithPixelAspect(frame, size, QSize(70000, 1)).isEmpty());
}

QTEST_GUILESS_MAIN(TestJpegWriter)
#include "tst_jpegwriter.moc"
