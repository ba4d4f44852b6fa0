// The layer, the virtual grabber and the device model together: a graph on the
// virtual grabber feeds a VideoDevice through the grabber callback, and sinks
// receive live 0x0101 frames showing the selected input's picture.

#include "platformtestsupport.h"

#include "device/deviceinfo.h"
#include "device/directshow/grabbercallback.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"

#include <QtTest>

using namespace platform;
using namespace platform::virt;

namespace {

/// A video device driving a platform graph the way the capture code does:
/// capture filter → sample grabber with the grabber callback → null renderer.
/// Playback requests are queued, never run under the device's lock, because
/// stopping a graph waits for a frame delivery that may need that lock.
class GraphVideoDevice : public VideoDevice
{
    Q_OBJECT

public:
    explicit GraphVideoDevice(IMoniker *moniker, QObject *parent = nullptr)
        : VideoDevice(info(), parent)
        , m_moniker(moniker)
    {
        m_moniker->AddRef();
    }

    ~GraphVideoDevice() override
    {
        // No frame may reach a destroyed device: the graph stops first.
        detachAllSinks();
        if (m_graph.control)
            m_graph.control->Stop();
        m_moniker->Release();
    }

    static DeviceInfo info()
    {
        DeviceInfo info;
        info.setId(0);
        info.setName(QStringLiteral("USB 2861 Video"));
        info.setType(Device::Video);
        return info;
    }

    void initialize(const DeviceSettings *) override
    {
        resetFrameFormat();
        VideoFormat format;
        Held<IBaseFilter> filter;
        m_moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.out());
        auto *callback = new GrabberCallback(this, 720, 576);
        const HRESULT hr = m_graph.build(m_moniker, callback);
        callback->Release(); // the grabber holds its own reference
        m_initialized = hr == S_OK;
        if (m_initialized)
            notifyInitialized();
        emit initialized(m_initialized);
    }

    bool isInitialized() const override { return m_initialized; }
    const DeviceSettings *settings() const override { return &m_settings; }

    void setInput(VideoDevice::Input input) override
    {
        Held<IAMCrossbar> crossbar;
        m_graph.builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, m_graph.capture.get(), IID_IAMCrossbar,
                                       crossbar.out());
        const bool ok = crossbar && crossbar->Route(1, input == SVideo ? 1 : 0) == S_OK;
        emit inputChanged(ok);
    }
    VideoDevice::Input input() const override { return UnknownInput; }
    void setImageProperties(const VideoDevice::ImageProperties &) override {}
    VideoDevice::ImageProperties imageProperties() const override { return {}; }
    VideoDevice::ImageProperties defaultImageProperties() const override { return {}; }
    void resetImageProperties() override {}
    VideoDeviceCapabilities capabilities() const override { return {}; }
    quint32 frameFormat() const override { return m_initialized ? Bgra32FrameFormat : UnknownFrameFormat; }
    bool isPlaying() const override { return m_playing; }
    bool isStopped() const override { return !m_playing; }

    void setBrightness(LONG value)
    {
        Held<IAMVideoProcAmp> procAmp;
        m_graph.capture->QueryInterface(IID_IAMVideoProcAmp, procAmp.out());
        procAmp->Set(VideoProcAmp_Brightness, value, VideoProcAmp_Flags_Manual);
    }

public slots:
    void play() override { QMetaObject::invokeMethod(this, &GraphVideoDevice::runGraph, Qt::QueuedConnection); }
    void stop() override { QMetaObject::invokeMethod(this, &GraphVideoDevice::stopGraph, Qt::QueuedConnection); }

private:
    void runGraph()
    {
        if (!m_playing && m_graph.control->Run() == S_OK) {
            m_playing = true;
            emit playing();
        }
    }
    void stopGraph()
    {
        if (m_playing && m_graph.control->Stop() == S_OK) {
            m_playing = false;
            emit stopped();
        }
    }

    IMoniker *const m_moniker;
    TestGraph m_graph;
    VideoDeviceSettings m_settings;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_playing{false};
};

quint32 pixelAt(const QByteArray &frame, const QSize &size, int x, int y)
{
    const int row = size.height() - 1 - y; // rows are stored bottom-up
    const auto *p = reinterpret_cast<const uchar *>(frame.constData()) + (std::size_t(row) * size.width() + x) * 4;
    return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

int luma(quint32 colour)
{
    return (int((colour >> 16) & 0xff) * 299 + int((colour >> 8) & 0xff) * 587 + int(colour & 0xff) * 114) / 1000;
}

/// Whether the frame shows the test picture of `inputType` (checked at the
/// centres of an 8 × 4 grid over the picture area).
bool showsPattern(const QByteArray &frame, const QSize &size, LONG inputType, QString *mismatch)
{
    for (int gx = 0; gx < 8; ++gx) {
        for (int gy = 0; gy < 4; ++gy) {
            const int x = (2 * gx + 1) * size.width() / 16;
            const int y = (2 * gy + 1) * (size.height() * 7 / 8) / 8;
            const quint32 expected = VirtualDevice::patternColour(inputType, x, y, size.width(), size.height());
            const quint32 actual = pixelAt(frame, size, x, y);
            for (int shift = 0; shift <= 16; shift += 8) {
                if (std::abs(int((actual >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 12) {
                    *mismatch = QStringLiteral("(%1, %2): %3 instead of %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(actual, 8, 16)
                                    .arg(expected, 8, 16);
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

class TestLiveCapture : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        VirtualGrabber::instance().reset();
        VirtualGrabber::instance().enable(false);
    }
    void cleanup() { VirtualGrabber::instance().reset(); }

    void sinkShowsSelectedInput();
    void liveFramesAtTheModeRate();
};

void TestLiveCapture::sinkShowsSelectedInput()
{
    VirtualDeviceConfig config;
    config.timed = false;
    auto grabber = VirtualGrabber::instance().plug(config);
    Held<IMoniker> moniker(firstVideoMoniker());
    QVERIFY(moniker);

    GraphVideoDevice device(moniker.get());
    QSignalSpy initialized(&device, &Device::initialized);
    device.initialize(nullptr);
    QCOMPARE(initialized.value(0).value(0).toBool(), true);

    VideoSink sink;
    QSignalSpy formatChanges(&sink, &VideoSink::frameFormatChanged);
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    sink.setActive(true);
    device.addSink(&sink);
    QTRY_VERIFY(device.isPlaying()); // the first active sink starts playback
    QTRY_VERIFY(grabber->isStreaming());

    // Composite: colour bars.
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 1);
    QCOMPARE(formatChanges.count(), 1);
    QCOMPARE(sink.frameFormat(), VideoDevice::Bgra32FrameFormat);
    QCOMPARE(sink.frameSize(), QSize(720, 576));
    QCOMPARE(sink.frameData().size(), 720 * 576 * 4);
    QString mismatch;
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_Composite, &mismatch),
             qPrintable(mismatch));
    const int blackBarX = 15 * 720 / 16;
    QVERIFY(luma(pixelAt(sink.frameData(), sink.frameSize(), blackBarX, 100)) < 10);

    // S-Video: the other picture.
    QSignalSpy inputChanged(&device, &VideoDevice::inputChanged);
    device.setInput(VideoDevice::SVideo);
    QCOMPARE(inputChanged.value(0).value(0).toBool(), true);
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 2);
    QCOMPARE(formatChanges.count(), 1); // same size and format
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_SVideo, &mismatch), qPrintable(mismatch));
    QVERIFY(!showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_Composite, &mismatch));

    // Picture properties change the pixels.
    device.setInput(VideoDevice::Composite);
    device.setBrightness(120);
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 3);
    QVERIFY(luma(pixelAt(sink.frameData(), sink.frameSize(), blackBarX, 100)) > 50); // the black bar lightens
    device.setBrightness(0);

    // A sample shorter than the frame is dropped; the stream goes on.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^FrameGrabber: Sample dropped"));
    grabber->truncateNextSample(720 * 576 * 4 - 1);
    QVERIFY(grabber->pushFrames(2));
    QTRY_COMPARE(frames.count(), 4);
    QCOMPARE(sink.frameData().size(), 720 * 576 * 4);

    // A media type change mid-stream reaches the sink as a new frame size.
    QTest::ignoreMessage(QtDebugMsg, "FrameGrabber: Media format changed since last sample");
    VideoFormat smaller;
    smaller.subtype = MEDIASUBTYPE_YUY2;
    smaller.width = 352;
    smaller.height = 288;
    smaller.bitCount = 16;
    smaller.frameInterval = 400000;
    grabber->changeFormat(smaller);
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 5);
    QCOMPARE(formatChanges.count(), 2);
    QCOMPARE(sink.frameSize(), QSize(352, 288));
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_Composite, &mismatch),
             qPrintable(mismatch));

    // The last active sink going away stops the graph.
    sink.setActive(false);
    QTRY_VERIFY(device.isStopped());
    QVERIFY(!grabber->isStreaming());
}

void TestLiveCapture::liveFramesAtTheModeRate()
{
    VirtualGrabber::instance().plug(VirtualDeviceConfig()); // timed, 720×576 at 25 fps
    Held<IMoniker> moniker(firstVideoMoniker());
    auto *device = new GraphVideoDevice(moniker.get());
    device->initialize(nullptr);

    VideoSink first, second;
    QList<QByteArray> seen;
    connect(&first, &VideoSink::frameDataAvailable, this, [&] { seen.append(first.frameData()); });
    QSignalSpy secondFrames(&second, &VideoSink::frameDataAvailable);
    device->addSink(&first);
    device->addSink(&second);
    first.setActive(true);
    second.setActive(true);

    QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 3 && secondFrames.count() >= 3, 10000);
    // Live: consecutive frames differ (counter and moving block), yet show the same input.
    QVERIFY(seen[0] != seen[1] && seen[1] != seen[2]);
    QString mismatch;
    QVERIFY2(showsPattern(seen[2], QSize(720, 576), PhysConn_Video_Composite, &mismatch), qPrintable(mismatch));

    // Destroying the playing device stops its graph and leaves the sinks detached.
    delete device;
    QCOMPARE(first.device(), static_cast<VideoDevice *>(nullptr));
    QCOMPARE(second.device(), static_cast<VideoDevice *>(nullptr));
}

QTEST_GUILESS_MAIN(TestLiveCapture)
#include "tst_livecapture.moc"
