// The OpenGL view's picture of interlaced frames: each deinterlacing mode's
// lines read back from the X screen, every field shown at field rate, and the
// camera's shape. Frames come from a fake device; the view shows them pixel
// for pixel (square pixels, a window of the frame's size).
#include "screenshots.h"

#include "support/fakevideodevice.h"

#include "device/videosink.h"
#include "widgets/videowidget.h"

#include <QtTest>

#include <ctime>

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr qint64 kFramePeriod = 40000000; // 25 frames a second

qint64 monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// A grey frame whose top field's lines (the picture's lines 0, 2 … from the
/// top) have level `top` and whose bottom field's have `bottom`. BGRA, rows
/// bottom-up.
QByteArray fieldsFrame(int top, int bottom)
{
    QByteArray frame(kWidth * kHeight * 4, Qt::Uninitialized);
    for (int row = 0; row < kHeight; ++row) {
        const int line = kHeight - 1 - row;
        const char level = char(line % 2 == 0 ? top : bottom);
        char *pixels = frame.data() + row * kWidth * 4;
        for (int x = 0; x < kWidth; ++x) {
            pixels[x * 4] = pixels[x * 4 + 1] = pixels[x * 4 + 2] = level;
            pixels[x * 4 + 3] = char(255);
        }
    }
    return frame;
}

} // namespace

class TestVideoWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deinterlacedLines_data();
    void deinterlacedLines();
    void everyFieldShown_data();
    void everyFieldShown();
    void shape_data();
    void shape();

private:
    /// Hands the view a frame taken now, of `order`.
    void deliver(const QByteArray &frame, picture::FieldOrder order, const QSize &size = QSize(kWidth, kHeight));

    std::unique_ptr<FakeVideoDevice> m_device;
    std::unique_ptr<VideoSink> m_sink;
    std::unique_ptr<VideoWidget> m_view;
    quint64 m_sequence = 0;
};

void TestVideoWidget::init()
{
    m_device = std::make_unique<FakeVideoDevice>();
    m_device->finishInitialization();
    m_sink = std::make_unique<VideoSink>();
    m_view = std::make_unique<VideoWidget>();
    m_view->setVideoSink(m_sink.get());
    m_device->addSink(m_sink.get());
    m_sink->setActive(true);
    picture::PictureOptions options;
    options.shape = picture::Shape::Square;
    m_view->setPictureOptions(options);
    m_view->resize(kWidth, kHeight);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestVideoWidget::cleanup()
{
    m_view.reset();
    m_sink.reset();
    m_device.reset();
}

void TestVideoWidget::deliver(const QByteArray &frame, picture::FieldOrder order, const QSize &size)
{
    VideoFrameInfo info;
    info.size = size;
    info.fieldOrder = order;
    info.timestamp = monotonicNow();
    info.framePeriod = kFramePeriod;
    info.sequence = ++m_sequence;
    const quint64 uploads = m_view->frameUploads();
    m_device->deliverFrame(frame, info);
    QTRY_VERIFY(m_view->frameUploads() > uploads);
}

void TestVideoWidget::deinterlacedLines_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("moved"); // the frame before differs: something moved
    QTest::addColumn<int>("evenLines");
    QTest::addColumn<int>("oddLines");
    // The frame's top field is 200, its bottom field 40; shown is the last
    // picture of the frame: its newer field where fields are shown.
    using picture::DeinterlaceMode;
    using picture::FieldOrder;
    const int top = int(FieldOrder::TopFirst), bottom = int(FieldOrder::BottomFirst);
    QTest::newRow("off: woven") << int(DeinterlaceMode::Weave) << top << true << 200 << 40;
    QTest::newRow("progressive: woven") << int(DeinterlaceMode::Bob) << int(FieldOrder::Progressive) << true << 200
                                        << 40;
    QTest::newRow("blend: [1 2 1] down the column") << int(DeinterlaceMode::Blend) << top << true << 120 << 120;
    QTest::newRow("bob, top first: the bottom field") << int(DeinterlaceMode::Bob) << top << true << 40 << 40;
    QTest::newRow("bob, bottom first: the top field") << int(DeinterlaceMode::Bob) << bottom << true << 200 << 200;
    QTest::newRow("adaptive, moving: from one field") << int(DeinterlaceMode::Adaptive) << top << true << 40 << 40;
    QTest::newRow("adaptive, still: woven") << int(DeinterlaceMode::Adaptive) << top << false << 200 << 40;
    QTest::newRow("adaptive, still, bottom first: woven")
        << int(DeinterlaceMode::Adaptive) << bottom << false << 200 << 40;
}

void TestVideoWidget::deinterlacedLines()
{
    QFETCH(int, mode);
    QFETCH(int, order);
    QFETCH(bool, moved);
    QFETCH(int, evenLines);
    QFETCH(int, oddLines);
    picture::PictureOptions options = m_view->pictureOptions();
    options.deinterlace = picture::DeinterlaceMode(mode);
    m_view->setPictureOptions(options);

    const auto fieldOrder = picture::FieldOrder(order);
    deliver(moved ? fieldsFrame(40, 200) : fieldsFrame(200, 40), fieldOrder);
    deliver(fieldsFrame(200, 40), fieldOrder);
    // Where fields are shown, the frame's second field comes a field period later.
    const bool fields = fieldOrder != picture::FieldOrder::Progressive
        && (options.deinterlace == picture::DeinterlaceMode::Bob
            || options.deinterlace == picture::DeinterlaceMode::Adaptive);
    QTRY_COMPARE(m_view->presentedField(), fields ? 1 : -1);

    const QImage shot = testing::grabScreen(m_view.get(), QStringLiteral("deinterlaced-%1").arg(QTest::currentDataTag()));
    QCOMPARE(shot.size(), QSize(kWidth, kHeight));
    // Lines inside the picture (the edges have one neighbour only).
    for (int line = 2; line < kHeight - 2; ++line) {
        const int expected = line % 2 == 0 ? evenLines : oddLines;
        const int shown = qGreen(shot.pixel(kWidth / 2, line));
        QVERIFY2(qAbs(shown - expected) <= 3,
                 qPrintable(QStringLiteral("line %1 shows %2, not %3").arg(line).arg(shown).arg(expected)));
    }
}

void TestVideoWidget::everyFieldShown_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("fields");
    using picture::DeinterlaceMode;
    using picture::FieldOrder;
    QTest::newRow("adaptive") << int(DeinterlaceMode::Adaptive) << int(FieldOrder::TopFirst) << true;
    QTest::newRow("bob, bottom first") << int(DeinterlaceMode::Bob) << int(FieldOrder::BottomFirst) << true;
    QTest::newRow("blend") << int(DeinterlaceMode::Blend) << int(FieldOrder::TopFirst) << false;
    QTest::newRow("adaptive on progressive frames") << int(DeinterlaceMode::Adaptive)
                                                    << int(FieldOrder::Progressive) << false;
}

void TestVideoWidget::everyFieldShown()
{
    QFETCH(int, mode);
    QFETCH(int, order);
    QFETCH(bool, fields);
    picture::PictureOptions options = m_view->pictureOptions();
    options.deinterlace = picture::DeinterlaceMode(mode);
    m_view->setPictureOptions(options);

    // Each frame's first field is drawn when it comes, its second one field
    // period later, on the view's own timer.
    for (int frame = 0; frame < 5; ++frame) {
        const quint64 pictures = m_view->picturesPresented();
        deliver(fieldsFrame(frame % 2 ? 200 : 40, 120), picture::FieldOrder(order));
        QTRY_COMPARE(m_view->presentedField(), fields ? 1 : -1);
        QVERIFY(m_view->picturesPresented() >= pictures + (fields ? 2 : 1));
    }
}

void TestVideoWidget::shape_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<int>("shape");
    QTest::addColumn<double>("aspect");
    using picture::Shape;
    QTest::newRow("PAL, auto: 4:3") << QSize(720, 576) << int(Shape::Auto) << 4.0 / 3;
    QTest::newRow("NTSC, auto: 4:3") << QSize(720, 480) << int(Shape::Auto) << 4.0 / 3;
    QTest::newRow("PAL, 16:9") << QSize(720, 576) << int(Shape::Wide) << 16.0 / 9;
    QTest::newRow("PAL, square pixels") << QSize(720, 576) << int(Shape::Square) << 720.0 / 576;
    QTest::newRow("CIF, auto: its own shape") << QSize(352, 288) << int(Shape::Auto) << 352.0 / 288;
}

void TestVideoWidget::shape()
{
    QFETCH(QSize, frame);
    QFETCH(int, shape);
    QFETCH(double, aspect);
    picture::PictureOptions options = m_view->pictureOptions();
    options.shape = picture::Shape(shape);
    m_view->setPictureOptions(options);
    m_view->resize(800, 400);
    QTRY_COMPARE(m_view->size(), QSize(800, 400));
    deliver(QByteArray(frame.width() * frame.height() * 4, char(180)), picture::FieldOrder::Progressive, frame);
    QTRY_VERIFY(m_view->picturesPresented() > 0);

    // On the screen: the grey picture between black bars.
    const QImage shot = testing::grabScreen(m_view.get(), QStringLiteral("shape-%1").arg(QTest::currentDataTag()));
    int left = -1, right = -1;
    for (int x = 0; x < shot.width(); ++x) {
        if (qGreen(shot.pixel(x, 200)) > 90) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    QVERIFY(left >= 0);
    const double shown = double(right - left + 1) / shot.height();
    QVERIFY2(qAbs(shown / aspect - 1) < 0.01, qPrintable(QStringLiteral("shown as %1, not %2").arg(shown).arg(aspect)));
}

QTEST_MAIN(TestVideoWidget)
#include "tst_videowidget.moc"
