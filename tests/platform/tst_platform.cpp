// The platform layer's stated results, checked against the virtual grabber.

#include "platformtestsupport.h"

#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/faults.h"

#include <QThread>

#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace platform;
using namespace platform::virt;

// Drives the platform layer's COM-style calls against virtual devices plugged into the single
// VirtualGrabber instance, and compares the HRESULTs and data that come back. That instance is
// shared by all tests, so init() and cleanup() reset it around each test function and each data
// row. Lookup tests bind the first video moniker to a filter and query it through a capture graph
// builder. Frame tests build and run a TestGraph, push frames, and wait with QTRY macros because
// samples reach the RecordingCallback on a streaming thread. The metatype declarations let
// Operation and GUID values travel in the QVariant cells of data tables.
Q_DECLARE_METATYPE(platform::Operation)
Q_DECLARE_METATYPE(platform::GUID)

namespace {

// With timed off, frames come only from pushFrames(), so a test can expect an exact callback
// count. timedStreaming() is the one frame test that keeps the default.
VirtualDeviceConfig pushedConfig()
{
    VirtualDeviceConfig config;
    config.timed = false;
    return config;
}

// Returns a null string when the storage cannot be bound. Otherwise *result is that of Read, so a
// caller that cares whether the property exists must look at *result and not at the text.
QString readProperty(IMoniker *moniker, const wchar_t *name, HRESULT *result)
{
    Held<IPropertyBag> bag;
    *result = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.out());
    if (*result != S_OK)
        return QString();
    VARIANT value;
    // Gives the variant a defined empty state, so that VariantClear below has something valid to
    // work on even when Read fails.
    VariantInit(&value);
    *result = bag->Read(name, &value, nullptr);
    const QString text = value.bstrVal;
    // Clearing frees the BSTR, which is why the text is copied into a QString first.
    VariantClear(&value);
    return text;
}

// Lists the friendly names of a category in enumeration order. *result is that of
// CreateClassEnumerator alone; the results of reading the single names are dropped.
QStringList enumerate(REFCLSID category, HRESULT *result)
{
    Held<ICreateDevEnum> devices;
    CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, devices.out());
    // CreateClassEnumerator takes a typed pointer instead of the void pointer of the IID calls,
    // hence the address of p and not out().
    Held<IEnumMoniker> monikers;
    *result = devices->CreateClassEnumerator(category, &monikers.p, 0);
    QStringList names;
    // S_FALSE ends here too: an empty category gives no enumerator on which Next could be called.
    if (*result != S_OK)
        return names;
    for (;;) {
        IMoniker *moniker = nullptr;
        ULONG fetched = 0;
        // One moniker is asked for at a time, so anything but S_OK means that none was handed over
        // and there is nothing to release.
        if (monikers->Next(1, &moniker, &fetched) != S_OK)
            break;
        HRESULT hr;
        names.append(readProperty(moniker, L"FriendlyName", &hr));
        // Next passes a reference to the caller, so each moniker is released once its name has
        // been read.
        moniker->Release();
    }
    return names;
}

/// Colour of the frame pixel (x, y), counted from the top of the picture, in a
/// BGRA bottom-up frame.
quint32 pixelAt(const QByteArray &frame, int width, int height, int x, int y)
{
    // The bottom row of the picture comes first in memory. With 48 rows, y = 0 is row 47 and y =
    // 47 is row 0.
    const int row = height - 1 - y;
    // Widening row first makes the whole offset calculation std::size_t. For width 66, row 41 and
    // x = 4 the offset is (41 * 66 + 4) * 4 = 10840 bytes.
    const auto *p = reinterpret_cast<const uchar *>(frame.constData()) + (std::size_t(row) * width + x) * 4;
    // The bytes lie as blue, green, red, alpha. The frame's own alpha is replaced by 0xff, so the
    // result reads 0xffRRGGBB and says nothing about the alpha that was delivered.
    return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

// Compares blue, green and red one by one and leaves alpha out. The tolerance is inclusive: with
// 12, channel values 128 and 140 match, while 128 and 141 do not.
bool closeColour(quint32 a, quint32 b, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        // Both channels are cast to int before subtracting, since an unsigned difference would
        // wrap round whenever b is the larger.
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    }
    return true;
}

/// The first video device's capture filter and a capture graph builder, made
/// without checking the results (the tests check what they do with them).
struct CaptureFilter
{
    // A video device must be plugged before this struct is constructed, because the constructor
    // body calls through the moniker at once.
    Held<IMoniker> moniker{firstVideoMoniker()};
    Held<IBaseFilter> filter;
    Held<ICaptureGraphBuilder2> builder;

    CaptureFilter()
    {
        moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.out());
        CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2, builder.out());
    }
};

} // namespace

// QtTest finds these slots by name through the meta-object. init() and cleanup() are hooks, a slot
// ending in _data fills the table of the slot it is named after, and the others run in the order
// declared here. Renaming only one slot of a pair therefore breaks the link without a compile
// error.
class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enumeration();
    void deviceChangeEvents();
    void findInterface_data();
    void findInterface();
    void streamConfiguration();
    void setFormat_data();
    void setFormat();
    void crossbar();
    void pictureControl();
    void renderStream_data();
    void renderStream();
    void injectedFailures_data();
    void injectedFailures();
    void conversion_data();
    void conversion();
    void mediaTypeChangeMidStream();
    void stopWaitsForCallbackInProgress();
    void unpluggedDevice();
    void timedStreaming();
};

// Tests take the first video moniker for the device they have just plugged, so no device of an
// earlier row may remain. Enabling comes after the reset because a disabled driver neither
// enumerates devices nor raises events.
void TestPlatform::init()
{
    VirtualGrabber::instance().reset();
    VirtualGrabber::instance().enable(false);
}

// Runs after a failed row as well. A failing QCOMPARE returns from the test at once, so tests
// leave their plugged devices and injected failures to be removed here.
void TestPlatform::cleanup()
{
    VirtualGrabber::instance().reset();
}

// Checks that devices are listed by kind and in the order they were plugged, and how missing
// devices, properties and classes are reported.
void TestPlatform::enumeration()
{
    VirtualGrabber &grabber = VirtualGrabber::instance();
    HRESULT hr;
    QCOMPARE(enumerate(CLSID_VideoInputDeviceCategory, &hr), QStringList());
    QCOMPARE(hr, S_FALSE); // an empty category is not an error

    grabber.plug(pushedConfig());
    VirtualDeviceConfig second = pushedConfig();
    second.name = QStringLiteral("USB 2861 Device");
    // A device without a description must make the property read fail, which is checked further
    // down through batch[1].
    second.description.clear();
    grabber.plug(second);
    VirtualDeviceConfig microphone;
    microphone.name = QStringLiteral("Line In");
    microphone.kind = DeviceKind::Audio;
    // The handle is kept because unplug() needs it later to empty the audio category alone.
    auto audio = grabber.plug(microphone);

    // The names come in plugging order, and the audio device plugged after them does not show up
    // among the video devices.
    QCOMPARE(enumerate(CLSID_VideoInputDeviceCategory, &hr), (QStringList{"USB 2861 Video", "USB 2861 Device"}));
    QCOMPARE(hr, S_OK);
    QCOMPARE(enumerate(CLSID_AudioInputDeviceCategory, &hr), QStringList{"Line In"});

    // Descriptions: present on the default device, absent on the second.
    Held<ICreateDevEnum> devices;
    QCOMPARE(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, devices.out()),
             S_OK);
    Held<IEnumMoniker> monikers;
    QCOMPARE(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers.p, 0), S_OK);
    // One slot more than there are video devices, so that a single Next call shows both a partly
    // filled batch and the result that marks the end.
    IMoniker *batch[3] = {};
    ULONG fetched = 0;
    QCOMPARE(monikers->Next(3, batch, &fetched), S_FALSE); // fewer than asked: the end
    QCOMPARE(fetched, ULONG(2));
    QCOMPARE(readProperty(batch[0], L"Description", &hr), QStringLiteral("Virtual grabber"));
    QCOMPARE(hr, S_OK);
    // The returned text is ignored, as only the result tells a missing property from an empty one.
    readProperty(batch[1], L"Description", &hr);
    QVERIFY(FAILED(hr));
    readProperty(batch[1], L"NoSuchProperty", &hr);
    QVERIFY(FAILED(hr));
    // Just the two fetched entries carry a reference; the third slot was not filled.
    batch[0]->Release();
    batch[1]->Release();

    grabber.unplug(audio);
    // The audio category is empty again and reports S_FALSE, although two video devices are still
    // plugged.
    QCOMPARE(enumerate(CLSID_AudioInputDeviceCategory, &hr), QStringList());
    QCOMPARE(hr, S_FALSE);

    // A disabled driver takes no part in enumeration.
    grabber.disable();
    // Both video devices are still plugged at this point, so the empty list comes from disable()
    // and not from a lack of devices.
    QCOMPARE(enumerate(CLSID_VideoInputDeviceCategory, &hr), QStringList());
    grabber.enable(false);

    // Unknown classes are refused.
    Held<IUnknown> unknown;
    // A media type GUID serves as a class id that no creatable class has.
    QCOMPARE(CoCreateInstance(MEDIATYPE_Video, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.out()), E_CLASSNOTREG);
}

// Only real changes on an enabled driver may be reported. Five calls that could raise an event are
// made while the listener is registered or just after, and two events are expected.
void TestPlatform::deviceChangeEvents()
{
    QList<DeviceChange> changes;
    QMutex lock;
    // The listener holds references to the local list and mutex, so it must be removed before this
    // function returns. The mutex covers a listener call made from another thread.
    const int id = addDeviceChangeListener([&](DeviceChange change) {
        QMutexLocker guard(&lock);
        changes.append(change);
    });
    VirtualGrabber &grabber = VirtualGrabber::instance();
    auto device = grabber.plug(pushedConfig());
    grabber.unplug(device);
    grabber.unplug(device); // already gone: no event
    grabber.disable();
    grabber.plug(pushedConfig()); // a disabled driver raises nothing
    // Removed before the driver is enabled again, so whatever enabling raises is not recorded. It
    // also comes before the only check, so a failed comparison cannot leave behind a listener that
    // refers to dead locals.
    removeDeviceChangeListener(id);
    grabber.enable(false);
    // The arrival is from the first plug() and the removal from the first unplug(); the second
    // unplug() and the plug() on the disabled driver add nothing.
    QCOMPARE(changes, (QList<DeviceChange>{DeviceChange::Arrival, DeviceChange::Removal}));
}

// The texts in these columns are turned into GUIDs and device settings by findInterface(), so a
// new word here needs a matching branch there.
void TestPlatform::findInterface_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("category"); // "preview", "capture" or "" (none)
    QTest::addColumn<QString>("type");     // "video", "interleaved" or "" (none)
    QTest::addColumn<QString>("device");   // change to the default device
    // HRESULTs are stored as int and cast back where they are compared, since QCOMPARE wants both
    // sides to have the same type.
    QTest::addColumn<int>("expected");

    QTest::newRow("stream config, preview") << "config"
                                            << "preview"
                                            << "video"
                                            << "" << int(S_OK);
    QTest::newRow("stream config, capture") << "config"
                                            << "capture"
                                            << "video"
                                            << "" << int(S_OK);
    // Without a category the stream configuration is not found, whereas the picture control
    // further down is found with neither category nor type.
    QTest::newRow("stream config, no category") << "config"
                                                << ""
                                                << "video"
                                                << "" << int(E_NOINTERFACE);
    QTest::newRow("stream config, no preview pin") << "config"
                                                   << "preview"
                                                   << "video"
                                                   << "no preview" << int(E_NOINTERFACE);
    // The device's modes are plain video, so asking for the same pin category with the interleaved
    // type finds no stream configuration.
    QTest::newRow("stream config, interleaved") << "config"
                                                << "capture"
                                                << "interleaved"
                                                << "" << int(E_NOINTERFACE);
    QTest::newRow("crossbar, video") << "crossbar"
                                     << "capture"
                                     << "video"
                                     << "" << int(S_OK);
    QTest::newRow("crossbar, interleaved") << "crossbar"
                                           << "capture"
                                           << "interleaved"
                                           << "" << int(E_NOINTERFACE);
    // The crossbar answers for the interleaved type only when the device is set up to offer it
    // there; the row above has the same query with the default device.
    QTest::newRow("crossbar, interleaved offered") << "crossbar"
                                                   << "capture"
                                                   << "interleaved"
                                                   << "interleaved crossbar" << int(S_OK);
    QTest::newRow("crossbar, none") << "crossbar"
                                    << "preview"
                                    << "video"
                                    << "no crossbar" << int(E_NOINTERFACE);
    QTest::newRow("picture control") << "procamp"
                                     << ""
                                     << ""
                                     << "" << int(S_OK);
    QTest::newRow("picture control, none") << "procamp"
                                           << ""
                                           << ""
                                           << "no procamp" << int(E_NOINTERFACE);
}

// Looks one interface up through the capture graph builder, on a device that differs from the
// default in at most one setting.
void TestPlatform::findInterface()
{
    QFETCH(QString, interface);
    QFETCH(QString, category);
    QFETCH(QString, type);
    QFETCH(QString, device);
    QFETCH(int, expected);

    VirtualDeviceConfig config = pushedConfig();
    // Each word in the device column switches one of the four settings below. An empty text leaves
    // the preview pin, crossbar and picture control present and the interleaved crossbar off.
    config.previewPin = device != QLatin1String("no preview");
    config.crossbar = device != QLatin1String("no crossbar");
    config.crossbarForInterleaved = device == QLatin1String("interleaved crossbar");
    config.pictureControl = device != QLatin1String("no procamp");
    VirtualGrabber::instance().plug(config);

    Held<IMoniker> moniker(firstVideoMoniker());
    QVERIFY(moniker);
    Held<IBaseFilter> filter;
    QCOMPARE(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.out()), S_OK);
    Held<ICaptureGraphBuilder2> builder;
    QCOMPARE(
        CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2, builder.out()),
        S_OK);

    // An empty text becomes a null pointer, which is how FindInterface is told that no category is
    // given. The media type below works the same way.
    const GUID *pinCategory = category == QLatin1String("preview") ? &PIN_CATEGORY_PREVIEW
        : category == QLatin1String("capture")                     ? &PIN_CATEGORY_CAPTURE
                                                                   : nullptr;
    const GUID *mediaType = type == QLatin1String("video") ? &MEDIATYPE_Video
        : type == QLatin1String("interleaved")             ? &MEDIATYPE_Interleaved
                                                           : nullptr;
    // Anything other than "config" or "crossbar" selects the picture control, so a misspelt
    // interface name in the table would end up there.
    const IID &iid = interface == QLatin1String("config") ? IID_IAMStreamConfig
        : interface == QLatin1String("crossbar")          ? IID_IAMCrossbar
                                                          : IID_IAMVideoProcAmp;
    Held<IUnknown> found;
    QCOMPARE(builder->FindInterface(pinCategory, mediaType, filter.get(), iid, found.out()), HRESULT(expected));
    // The out pointer must be set exactly when the call succeeds, and stay null after
    // E_NOINTERFACE.
    QCOMPARE(bool(found), expected == S_OK);

    // The picture control is also found on the filter itself.
    if (interface == QLatin1String("procamp")) {
        // The filter has to agree with the builder: S_OK by default, E_NOINTERFACE when the device
        // has no picture control.
        Held<IAMVideoProcAmp> direct;
        QCOMPARE(filter->QueryInterface(IID_IAMVideoProcAmp, direct.out()), HRESULT(expected));
    }
}

// Reads the capability list of the default device entry by entry, then the end of the list and the
// current format.
void TestPlatform::streamConfiguration()
{
    VirtualGrabber::instance().plug(pushedConfig());
    Held<IMoniker> moniker(firstVideoMoniker());
    Held<IBaseFilter> filter;
    QCOMPARE(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.out()), S_OK);
    Held<ICaptureGraphBuilder2> builder;
    CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2, builder.out());
    Held<IAMStreamConfig> config;
    QCOMPARE(builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, filter.get(), IID_IAMStreamConfig,
                                    config.out()),
             S_OK);

    int count = 0, size = 0;
    QCOMPARE(config->GetNumberOfCapabilities(&count, &size), S_OK);
    QCOMPARE(count, 5);
    // The size in bytes of VIDEO_STREAM_CONFIG_CAPS, which is what a caller must provide as the
    // buffer for GetStreamCaps.
    QCOMPARE(size, 128);

    struct Expected
    {
        LONG width, height;
        REFERENCE_TIME interval;
    };
    // Intervals are in units of 100 ns: 10,000,000 / 400000 = 25 frames per second, 333667 gives
    // about 29.97 and 333333 gives 30. The order matters, as entry i is compared with capability
    // i.
    const Expected expected[] = {
        {720, 576, 400000}, {720, 480, 333667}, {640, 480, 333333}, {352, 288, 400000}, {320, 240, 333333}};
    for (int i = 0; i < count; ++i) {
        // GetStreamCaps allocates the media type and the caller frees it with DeleteMediaType,
        // once per round of the loop.
        AM_MEDIA_TYPE *type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        QCOMPARE(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)), S_OK);
        QCOMPARE(type->majortype, MEDIATYPE_Video);
        QCOMPARE(type->subtype, MEDIASUBTYPE_YUY2);
        QCOMPARE(type->formattype, FORMAT_VideoInfo);
        // The size of a VIDEOINFOHEADER: 48 bytes of rectangles, rates and interval plus a
        // BITMAPINFOHEADER of 40.
        QCOMPARE(type->cbFormat, ULONG(88));
        VIDEOINFOHEADER info;
        // The format block is a plain byte buffer, so it is copied into a proper struct instead of
        // being read through a cast pointer.
        std::memcpy(&info, type->pbFormat, sizeof(info));
        QCOMPARE(info.bmiHeader.biWidth, expected[i].width);
        QCOMPARE(info.bmiHeader.biHeight, expected[i].height);
        QCOMPARE(int(info.bmiHeader.biBitCount), 16);
        QCOMPARE(info.AvgTimePerFrame, expected[i].interval);
        // The smallest width and the largest height both equal the mode's own, so an entry stands
        // for one size and not for a range.
        QCOMPARE(caps.MinOutputSize.cx, expected[i].width);
        QCOMPARE(caps.MaxOutputSize.cy, expected[i].height);
        QCOMPARE(caps.MinFrameInterval, expected[i].interval);
        DeleteMediaType(type);
    }
    AM_MEDIA_TYPE *type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    // Valid indexes run from 0 to 4, so count is the first one past the end. It yields S_FALSE and
    // leaves the type pointer null.
    QCOMPARE(config->GetStreamCaps(count, &type, reinterpret_cast<BYTE *>(&caps)), S_FALSE);
    QVERIFY(!type);

    // The current format is the default mode.
    QCOMPARE(config->GetFormat(&type), S_OK);
    VideoFormat format;
    QVERIFY(videoFormatFromMediaType(*type, &format));
    // 720 x 576 at 400000 is also the first entry of the list above. setFormat() relies on this
    // default for its refused rows.
    QCOMPARE(format.width, LONG(720));
    QCOMPARE(format.height, LONG(576));
    QCOMPARE(format.frameInterval, REFERENCE_TIME(400000));
    DeleteMediaType(type);
}

// Each refused row differs from the accepted 640 x 480, 16 bit row in one respect, so that a
// refusal can be traced to it.
void TestPlatform::setFormat_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("expected");

    QTest::newRow("offered mode") << 640 << 480 << 16 << true << int(S_OK);
    QTest::newRow("unknown size") << 800 << 600 << 16 << true << int(VFW_E_INVALID_MEDIA_TYPE);
    QTest::newRow("other bit depth") << 640 << 480 << 24 << true << int(VFW_E_INVALID_MEDIA_TYPE);
    QTest::newRow("not a video type") << 640 << 480 << 16 << false << int(VFW_E_INVALID_MEDIA_TYPE);
}

// Offers a format to the stream configuration, then asks the device itself which format is in
// force.
void TestPlatform::setFormat()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bitCount);
    QFETCH(bool, video);
    QFETCH(int, expected);

    auto device = VirtualGrabber::instance().plug(pushedConfig());
    CaptureFilter capture;
    Held<IAMStreamConfig> config;
    capture.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture.filter.get(), IID_IAMStreamConfig,
                                   config.out());

    VideoFormat wanted;
    wanted.subtype = MEDIASUBTYPE_YUY2;
    wanted.width = width;
    wanted.height = height;
    wanted.bitCount = bitCount;
    // The interval of the offered 640 x 480 mode, so that the interval does not set the rows
    // apart.
    wanted.frameInterval = 333333;
    AM_MEDIA_TYPE *type = createVideoMediaType(wanted);
    // Only the major type is altered, after the whole type has been built, so the subtype and
    // format block still describe valid video.
    if (!video)
        type->majortype = MEDIATYPE_Audio;
    QCOMPARE(config->SetFormat(type), HRESULT(expected));
    DeleteMediaType(type);

    VideoFormat current;
    QCOMPARE(device->currentFormat(&current), S_OK);
    // A refused format must leave the default 720 x 576 untouched, not merely return an error.
    QCOMPARE(current.width, LONG(expected == S_OK ? width : 720));
    QCOMPARE(current.height, LONG(expected == S_OK ? height : 576));
}

// Checks the pin layout, the initial route and switching, and compares the crossbar's answers with
// the input the device reports.
void TestPlatform::crossbar()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    CaptureFilter capture;
    Held<IAMCrossbar> crossbar;
    QCOMPARE(capture.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture.filter.get(),
                                            IID_IAMCrossbar, crossbar.out()),
             S_OK);

    LONG outputs = 0, inputs = 0;
    QCOMPARE(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
    QCOMPARE(outputs, LONG(2));
    QCOMPARE(inputs, LONG(2));
    LONG related = 0, type = 0;
    // The first argument tells inputs (1) from outputs (0); the second is the index within that
    // group.
    QCOMPARE(crossbar->get_CrossbarPinInfo(1, 0, &related, &type), S_OK);
    QCOMPARE(type, LONG(PhysConn_Video_Composite));
    QCOMPARE(crossbar->get_CrossbarPinInfo(1, 1, &related, &type), S_OK);
    QCOMPARE(type, LONG(PhysConn_Video_SVideo));
    QCOMPARE(crossbar->get_CrossbarPinInfo(0, 0, &related, &type), S_OK);
    QVERIFY(type != PhysConn_Video_VideoDecoder); // another output comes before the decoder
    QCOMPARE(crossbar->get_CrossbarPinInfo(0, 1, &related, &type), S_OK);
    QCOMPARE(type, LONG(PhysConn_Video_VideoDecoder));
    // There are two inputs, so index 2 is the first one out of range.
    QCOMPARE(crossbar->get_CrossbarPinInfo(1, 2, &related, &type), E_INVALIDARG);

    // Starts at a value that is neither a pin index nor the -1 of an unrouted pin, so the check
    // below proves that the call has written it.
    LONG routed = -2;
    // Output 1 is the video decoder found above. It starts out on input 0, the composite one.
    QCOMPARE(crossbar->get_IsRoutedTo(1, &routed), S_OK);
    QCOMPARE(routed, LONG(0));
    QCOMPARE(device->routedInputType(), LONG(PhysConn_Video_Composite));

    // Route takes the output first and then the input: decoder output 1 now gets S-Video input 1.
    QCOMPARE(crossbar->Route(1, 1), S_OK);
    QCOMPARE(crossbar->get_IsRoutedTo(1, &routed), S_OK);
    QCOMPARE(routed, LONG(1));
    QCOMPARE(device->routedInputType(), LONG(PhysConn_Video_SVideo));

    QVERIFY(crossbar->Route(0, 0) != S_OK); // video input to a non-video output
    QCOMPARE(crossbar->Route(1, 5), E_INVALIDARG);
    // Neither refused call may disturb the route that was set before.
    QCOMPARE(device->routedInputType(), LONG(PhysConn_Video_SVideo));
}

// Covers a control with a normal range, one with a single possible value and one that is not
// supported.
void TestPlatform::pictureControl()
{
    VirtualDeviceConfig config = pushedConfig();
    config.ranges[VideoProcAmp_Sharpness].supported = false;
    config.ranges[VideoProcAmp_Hue] = {true, 5, 5, 1, 5, VideoProcAmp_Flags_Manual}; // maximum = minimum
    VirtualGrabber::instance().plug(config);
    Held<IMoniker> moniker(firstVideoMoniker());
    Held<IBaseFilter> filter;
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.out());
    Held<IAMVideoProcAmp> procAmp;
    QCOMPARE(filter->QueryInterface(IID_IAMVideoProcAmp, procAmp.out()), S_OK);

    LONG minimum, maximum, step, defaultValue, flags;
    QCOMPARE(procAmp->GetRange(VideoProcAmp_Brightness, &minimum, &maximum, &step, &defaultValue, &flags), S_OK);
    QVERIFY(minimum < 0); // the default ranges differ from 0…255
    QCOMPARE(defaultValue, LONG(0));
    QCOMPARE(procAmp->GetRange(VideoProcAmp_Hue, &minimum, &maximum, &step, &defaultValue, &flags), S_OK);
    // A range of one value is still a valid answer; callers that scale by maximum minus minimum
    // have to expect zero.
    QCOMPARE(minimum, maximum);
    QVERIFY(FAILED(procAmp->GetRange(VideoProcAmp_Sharpness, &minimum, &maximum, &step, &defaultValue, &flags)));
    // minimum only serves as a place for the value here; what counts is that an unsupported
    // control cannot be read either.
    QVERIFY(procAmp->Get(VideoProcAmp_Sharpness, &minimum, &flags) != S_OK);

    LONG value = 0;
    QCOMPARE(procAmp->Set(VideoProcAmp_Contrast, 150, VideoProcAmp_Flags_Manual), S_OK);
    QCOMPARE(procAmp->Get(VideoProcAmp_Contrast, &value, &flags), S_OK);
    QCOMPARE(value, LONG(150));
    // A value outside the range is refused and not clamped, and the 150 set before stays in force,
    // as the next read shows.
    QCOMPARE(procAmp->Set(VideoProcAmp_Contrast, 201, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    QCOMPARE(procAmp->Get(VideoProcAmp_Contrast, &value, &flags), S_OK);
    QCOMPARE(value, LONG(150));
}

// The expected value is the result of RenderStream alone; the variants are put into effect by
// renderStream().
void TestPlatform::renderStream_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("expected");
    QTest::newRow("complete graph") << "" << int(S_OK);
    // YUY2 is the format of the device's own modes, yet a grabber that asks for it is not
    // connected; the complete graph asks for ARGB32.
    QTest::newRow("grabber asks for YUY2") << "grabber yuy2" << int(VFW_E_CANNOT_CONNECT);
    QTest::newRow("renderer not in graph") << "renderer outside" << int(VFW_E_NOT_IN_GRAPH);
    QTest::newRow("builder without graph") << "no graph" << int(E_UNEXPECTED);
    QTest::newRow("native format not convertible") << "y411" << int(VFW_E_CANNOT_CONNECT);
    QTest::newRow("no preview pin") << "no preview" << int(VFW_E_NOT_FOUND);
}

// Puts capture, sample grabber and null renderer together step by step, leaving out or changing
// one piece per variant.
void TestPlatform::renderStream()
{
    QFETCH(QString, variant);
    QFETCH(int, expected);

    VirtualDeviceConfig config = pushedConfig();
    config.previewPin = variant != QLatin1String("no preview");
    // The Y411 mode replaces the whole default list, so the device has no other format to fall
    // back on.
    if (variant == QLatin1String("y411"))
        config.formats = {makeCapability(MEDIASUBTYPE_Y411, 12, 320, 240, 400000)};
    VirtualGrabber::instance().plug(config);
    Held<IMoniker> moniker(firstVideoMoniker());

    Held<IBaseFilter> capture, grabberFilter, renderer;
    Held<IGraphBuilder> graph;
    Held<ICaptureGraphBuilder2> builder;
    QCOMPARE(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()), S_OK);
    QCOMPARE(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, graph.out()), S_OK);
    QCOMPARE(
        CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2, builder.out()),
        S_OK);
    QCOMPARE(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabberFilter.out()),
             S_OK);
    QCOMPARE(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, renderer.out()), S_OK);
    // In the "no graph" variant the graph still exists and receives its filters; only the builder
    // is not told about it.
    if (variant != QLatin1String("no graph"))
        QCOMPARE(builder->SetFiltergraph(graph.get()), S_OK);
    QCOMPARE(graph->AddFilter(capture.get(), L"Capture"), S_OK);
    // It is the filter object that may be in the graph only once; giving it another name does not
    // help.
    QCOMPARE(graph->AddFilter(capture.get(), L"Capture again"), VFW_E_ALREADY_IN_GRAPH);
    QCOMPARE(graph->AddFilter(grabberFilter.get(), L"SampleGrabber"), S_OK);
    if (variant != QLatin1String("renderer outside"))
        QCOMPARE(graph->AddFilter(renderer.get(), L"NullRenderer"), S_OK);

    Held<ISampleGrabber> grabber;
    QCOMPARE(grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.out()), S_OK);
    // A partial type: only the major type, subtype and format type are set and there is no format
    // block, so the grabber does not ask for a certain size.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = variant == QLatin1String("grabber yuy2") ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_ARGB32;
    type.formattype = FORMAT_VideoInfo;
    QCOMPARE(grabber->SetMediaType(&type), S_OK);
    // One-shot and buffering modes are not implemented when switched on. Switching them off with 0
    // is accepted, as injectedFailures() shows.
    QCOMPARE(grabber->SetOneShot(1), E_NOTIMPL);
    QCOMPARE(grabber->SetBufferSamples(1), E_NOTIMPL);

    QCOMPARE(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, capture.get(), grabberFilter.get(),
                                   renderer.get()),
             HRESULT(expected));
}

void TestPlatform::injectedFailures_data()
{
    QTest::addColumn<Operation>("operation");
    // One row for each Operation below Count. A newly added operation gets its row by itself, and
    // that row fails until the sequence in injectedFailures() performs it.
    for (int i = 0; i < int(Operation::Count); ++i)
        QTest::newRow(operationName(Operation(i))) << Operation(i);
}

void TestPlatform::injectedFailures()
{
    QFETCH(Operation, operation);

    // Every call of the capture code's sequence, from thread preparation to a
    // stopped graph. The injected failure must come back from exactly the call
    // that performs the operation, and the calls before it must succeed.
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    auto *callback = new RecordingCallback;
    // The code differs from row to row: operation 3 gives 0x103, operation 4 gives 0x104. A
    // failure that belongs to another operation thus cannot pass for the expected one.
    const HRESULT injected = makeFailure(0x155, 0x100 + unsigned(operation));
    VirtualGrabber::instance().failOperation(operation, injected, 1);

    // Count is not an operation, so it can stand for "nothing has failed yet".
    Operation failedAt = Operation::Count;
    HRESULT failure = S_OK;
    // Remembers only the first result other than S_OK, S_FALSE included, and returns false from
    // then on so that the sequence stops there.
    const auto check = [&](Operation op, HRESULT hr) {
        if (failedAt == Operation::Count && hr != S_OK) {
            failedAt = op;
            failure = hr;
        }
        return failedAt == Operation::Count;
    };

    // The sequence is a lambda called on the spot: a return ends it at the failing call and lets
    // its interfaces and graph go out of scope, while the comparisons after it still run.
    [&] {
        if (!check(Operation::CoInitializeEx, CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            return;
        // Balances the successful initialization at once, as that call was made only to check its
        // result.
        CoUninitialize();
        Held<ICreateDevEnum> devices;
        if (!check(
                Operation::CoCreateInstance,
                CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, devices.out())))
            return;
        Held<IEnumMoniker> monikers;
        if (!check(Operation::CreateClassEnumerator,
                   devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers.p, 0)))
            return;
        Held<IMoniker> moniker;
        ULONG fetched = 0;
        if (!check(Operation::EnumNext, monikers->Next(1, &moniker.p, &fetched)))
            return;
        Held<IPropertyBag> bag;
        if (!check(Operation::BindToStorage, moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.out())))
            return;
        VARIANT name;
        if (!check(Operation::PropertyRead, bag->Read(L"FriendlyName", &name, nullptr)))
            return;

        TestGraph g;
        if (!check(Operation::BindToObject,
                   moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, g.capture.out())))
            return;
        // These repeats go unchecked: CoCreateInstance had its checked call above, and its row has
        // ended there. The same holds for later repeats of FindInterface and AddFilter.
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, g.graph.out());
        CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2,
                         g.builder.out());
        if (!check(Operation::AddFilter, g.graph->AddFilter(g.capture.get(), L"Capture")))
            return;
        if (!check(Operation::SetFiltergraph, g.builder->SetFiltergraph(g.graph.get())))
            return;
        Held<IAMStreamConfig> config;
        if (!check(Operation::FindInterface,
                   g.builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, g.capture.get(),
                                            IID_IAMStreamConfig, config.out())))
            return;
        AM_MEDIA_TYPE *type = nullptr;
        if (!check(Operation::GetFormat, config->GetFormat(&type)))
            return;
        DeleteMediaType(type);
        int count = 0, size = 0;
        if (!check(Operation::GetNumberOfCapabilities, config->GetNumberOfCapabilities(&count, &size)))
            return;
        VIDEO_STREAM_CONFIG_CAPS caps;
        if (!check(Operation::GetStreamCaps, config->GetStreamCaps(0, &type, reinterpret_cast<BYTE *>(&caps))))
            return;
        // The result is kept until the type has been freed, because the check after it may leave
        // the sequence.
        const HRESULT setFormat = config->SetFormat(type);
        DeleteMediaType(type);
        if (!check(Operation::SetFormat, setFormat))
            return;

        Held<IAMCrossbar> crossbar;
        g.builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, g.capture.get(), IID_IAMCrossbar,
                                 crossbar.out());
        LONG outputs, inputs, related, physical, routed;
        if (!check(Operation::GetPinCounts, crossbar->get_PinCounts(&outputs, &inputs)))
            return;
        if (!check(Operation::GetCrossbarPinInfo, crossbar->get_CrossbarPinInfo(1, 0, &related, &physical)))
            return;
        if (!check(Operation::GetIsRoutedTo, crossbar->get_IsRoutedTo(1, &routed)))
            return;
        if (!check(Operation::Route, crossbar->Route(1, 1)))
            return;

        Held<IAMVideoProcAmp> procAmp;
        g.capture->QueryInterface(IID_IAMVideoProcAmp, procAmp.out());
        LONG minimum, maximum, step, defaultValue, flags, value;
        if (!check(Operation::GetRange,
                   procAmp->GetRange(VideoProcAmp_Hue, &minimum, &maximum, &step, &defaultValue, &flags)))
            return;
        if (!check(Operation::SetProperty, procAmp->Set(VideoProcAmp_Hue, defaultValue, VideoProcAmp_Flags_Manual)))
            return;
        if (!check(Operation::GetProperty, procAmp->Get(VideoProcAmp_Hue, &value, &flags)))
            return;

        Held<IMediaFilter> mediaFilter;
        g.graph->QueryInterface(IID_IMediaFilter, mediaFilter.out());
        if (!check(Operation::SetSyncSource, mediaFilter->SetSyncSource(nullptr)))
            return;

        CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, g.grabberFilter.out());
        g.grabberFilter->QueryInterface(IID_ISampleGrabber, g.grabber.out());
        // Passes 0, since switching one-shot or buffering on returns E_NOTIMPL and would be
        // recorded as the failure.
        if (!check(Operation::SetOneShot, g.grabber->SetOneShot(0)))
            return;
        if (!check(Operation::SetBufferSamples, g.grabber->SetBufferSamples(0)))
            return;
        AM_MEDIA_TYPE wanted{};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = MEDIASUBTYPE_ARGB32;
        wanted.formattype = FORMAT_VideoInfo;
        if (!check(Operation::SetMediaType, g.grabber->SetMediaType(&wanted)))
            return;
        // The 0 selects SampleCB, which receives the sample object itself. That gives the callback
        // a sample on which to call GetPointer.
        if (!check(Operation::SetCallback, g.grabber->SetCallback(callback, 0)))
            return;
        g.graph->AddFilter(g.grabberFilter.get(), L"SampleGrabber");
        CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, g.renderer.out());
        g.graph->AddFilter(g.renderer.get(), L"NullRenderer");
        if (!check(Operation::RenderStream,
                   g.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, g.capture.get(),
                                           g.grabberFilter.get(), g.renderer.get())))
            return;
        g.graph->QueryInterface(IID_IMediaControl, g.control.out());
        if (!check(Operation::Run, g.control->Run()))
            return;
        device->pushFrames(1);
        // The sample arrives on the streaming thread, so the test waits for it before it looks at
        // what the callback recorded.
        QTRY_COMPARE(callback->count(), 1);
        // This operation happens inside the callback and not in the sequence, so its result is
        // taken from what the callback recorded for the first sample.
        if (!check(Operation::SampleGetPointer, callback->pointerResults().value(0)))
            return;
        if (!check(Operation::Stop, g.control->Stop()))
            return;
    }();

    // Names are compared instead of enum values, so a mismatch prints which operations were
    // involved.
    QCOMPARE(operationName(failedAt), operationName(operation));
    QCOMPARE(failure, injected);
    // The test's own reference goes last, after the graph that used the callback has gone out of
    // scope.
    callback->Release();
}

// Each row makes the device deliver one native format, and the tolerance says how much the
// conversion to 32 bit may lose per channel.
void TestPlatform::conversion_data()
{
    QTest::addColumn<GUID>("subtype");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<int>("height"); // negative: RGB rows top-down
    QTest::addColumn<int>("tolerance");

    // YUV rows allow for the rounding of the colour conversion in both directions.
    QTest::newRow("YUY2") << MEDIASUBTYPE_YUY2 << 16 << 48 << 12;
    QTest::newRow("UYVY") << MEDIASUBTYPE_UYVY << 16 << 48 << 12;
    QTest::newRow("I420") << MEDIASUBTYPE_I420 << 12 << 48 << 12;
    QTest::newRow("IYUV") << MEDIASUBTYPE_IYUV << 12 << 48 << 12;
    QTest::newRow("YV12") << MEDIASUBTYPE_YV12 << 12 << 48 << 12;
    QTest::newRow("NV12") << MEDIASUBTYPE_NV12 << 12 << 48 << 12;
    // RGB24 and RGB32 hold all eight bits of a channel, so these rows demand exact colours.
    QTest::newRow("RGB24 bottom-up") << MEDIASUBTYPE_RGB24 << 24 << 48 << 0;
    QTest::newRow("RGB24 top-down") << MEDIASUBTYPE_RGB24 << 24 << -48 << 0;
    QTest::newRow("RGB32 bottom-up") << MEDIASUBTYPE_RGB32 << 32 << 48 << 0;
    QTest::newRow("RGB32 top-down") << MEDIASUBTYPE_RGB32 << 32 << -48 << 0;
    // Five bits per channel drop the low three of eight, an error of up to 7, which a tolerance of
    // 8 covers.
    QTest::newRow("RGB565") << MEDIASUBTYPE_RGB565 << 16 << 48 << 8;
    QTest::newRow("RGB555") << MEDIASUBTYPE_RGB555 << 16 << 48 << 8;
}

// Sends one frame of the test pattern through the graph and compares sampled pixels with the
// colours the pattern is defined to have.
void TestPlatform::conversion()
{
    QFETCH(GUID, subtype);
    QFETCH(int, bitCount);
    QFETCH(int, height);
    QFETCH(int, tolerance);

    // Chosen so that rows and chroma do not come out even: a 24-bit row has 66 * 3 = 198 bytes,
    // padded to 200 in a DIB, and halved chroma is 33 samples wide.
    const int width = 66;
    // The sign of the height gives only the row order, so sizes and positions use its absolute
    // value.
    const int rows = std::abs(height);
    VirtualDeviceConfig config = pushedConfig();
    config.formats = {makeCapability(subtype, bitCount, width, height, 400000)};
    auto device = VirtualGrabber::instance().plug(config);
    Held<IMoniker> moniker(firstVideoMoniker());
    auto *callback = new RecordingCallback;
    TestGraph g;
    QCOMPARE(g.build(moniker.get(), callback), S_OK);
    QCOMPARE(g.control->Run(), S_OK);
    QVERIFY(device->pushFrames(1));
    QTRY_COMPARE(callback->count(), 1);
    QCOMPARE(g.control->Stop(), S_OK);

    const QByteArray frame = callback->lastData();
    // Four bytes per pixel and no row padding: 66 * 48 * 4 = 12672 bytes for every format.
    QCOMPARE(frame.size(), width * rows * 4);
    // Sample the middle of each colour bar, in the upper and lower part of the picture.
    for (int bar = 0; bar < 8; ++bar) {
        // The centre of one of eight equal bars, 66 / 8 = 8.25 pixels wide: bar 0 gives x = 4 and
        // bar 7 gives 15 * 66 / 16 = 61. Staying away from the edges keeps subsampled chroma of a
        // neighbouring bar out of the comparison.
        const int x = (2 * bar + 1) * width / 16;
        // For 48 rows these are y = 6 and y = 36.
        for (int y : {rows / 8, rows * 3 / 4}) {
            // The composite pattern is expected because that input is routed by default.
            const quint32 expected = VirtualDevice::patternColour(PhysConn_Video_Composite, x, y, width, rows);
            // The converted frame is read as bottom-up in every row, also when the device
            // delivered its rows top-down.
            const quint32 actual = pixelAt(frame, width, rows, x, y);
            QVERIFY2(closeColour(actual, expected, tolerance),
                     qPrintable(QStringLiteral("bar %1 row %2: %3 instead of %4")
                                    .arg(bar)
                                    .arg(y)
                                    .arg(actual, 8, 16)
                                    .arg(expected, 8, 16)));
        }
    }
    callback->Release();
}

// The format changes while the graph is running, and the callback must learn of it with the first
// sample that has the new format.
void TestPlatform::mediaTypeChangeMidStream()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    Held<IMoniker> moniker(firstVideoMoniker());
    auto *callback = new RecordingCallback;
    TestGraph g;
    QCOMPARE(g.build(moniker.get(), callback), S_OK);
    QCOMPARE(g.control->Run(), S_OK);

    device->pushFrames(1);
    // Waiting for the first sample pins the change between samples one and two, on which the order
    // of results below depends.
    QTRY_COMPARE(callback->count(), 1);
    VideoFormat smaller;
    smaller.subtype = MEDIASUBTYPE_YUY2;
    smaller.width = 320;
    smaller.height = 240;
    smaller.bitCount = 16;
    smaller.frameInterval = 333333;
    device->changeFormat(smaller);
    device->pushFrames(2);
    QTRY_COMPARE(callback->count(), 3);
    QCOMPARE(g.control->Stop(), S_OK);

    // S_FALSE means the sample carries no new type. Only the second sample, the first after the
    // change, returns S_OK with one.
    QCOMPARE(callback->typeResults(), (QList<HRESULT>{S_FALSE, S_OK, S_FALSE}));
    QCOMPARE(callback->changedSizes(), QList<QSize>{QSize(320, 240)}); // positive height: bottom-up
    // The output follows the new size: 320 * 240 * 4 = 307200 bytes.
    QCOMPARE(callback->lastData().size(), 320 * 240 * 4);
    callback->Release();
}

// Holds a callback busy on the streaming thread and checks that Stop() does not return before it
// does, then that the graph can run again.
void TestPlatform::stopWaitsForCallbackInProgress()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    Held<IMoniker> moniker(firstVideoMoniker());
    auto *callback = new RecordingCallback;
    // Shared between the test thread and the streaming thread, hence atomic.
    std::atomic<bool> entered{false}, release{false}, returned{false};
    callback->onSample = [&] {
        entered.store(true);
        while (!release.load())
            QThread::yieldCurrentThread();
        // A callback still busy when it is let go: a Stop() that does not wait
        // for it returns long before this one does.
        for (int i = 0; i < 10000; ++i)
            QThread::yieldCurrentThread();
        // Set as the very last step, so finding it true after Stop() means the callback had
        // finished by then.
        returned.store(true);
    };
    TestGraph g;
    QCOMPARE(g.build(moniker.get(), callback), S_OK);
    QCOMPARE(g.control->Run(), S_OK);
    device->pushFrames(1);
    // Stop() is called only once the callback is known to be running, otherwise there would be
    // nothing for it to wait for.
    QTRY_VERIFY(entered.load());

    // The callback is let go from inside Stop(), when it interrupts the stream,
    // just before Stop() waits for the streaming thread.
    bool stopEntered = false;
    // Releasing the callback before Stop() would let it finish early and prove nothing, and
    // releasing it after Stop() would deadlock, as Stop() waits for it. The hook runs at the one
    // point in between.
    device->setInterruptHook([&] {
        stopEntered = true;
        release.store(true);
    });
    QCOMPARE(g.control->Stop(), S_OK);
    QVERIFY(stopEntered);
    QVERIFY(returned.load());
    // The hook refers to locals of this function and has done its work, so it is taken out before
    // the graph runs again.
    device->setInterruptHook(nullptr);

    // Stopped means no more samples.
    QVERIFY(!device->isStreaming());
    // pushFrames() reports false when nothing is streaming, and the unchanged count below confirms
    // that no sample got through.
    QVERIFY(!device->pushFrames(1));
    QCOMPARE(callback->count(), 1);
    // The graph runs again after a stop (the busy callback's work is done:
    // the next sample is only counted, so a loaded machine does not slow it).
    callback->onSample = nullptr;
    QCOMPARE(g.control->Run(), S_OK);
    QVERIFY(device->pushFrames(1));
    // The count goes on across runs: one sample from before the stop and one from after it.
    QTRY_COMPARE(callback->count(), 2);
    callback->Release();
}

// The device vanishes while the graph runs. Streaming must end by itself, Stop() must still
// succeed, and new attempts must report the loss.
void TestPlatform::unpluggedDevice()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    Held<IMoniker> moniker(firstVideoMoniker());
    auto *callback = new RecordingCallback;
    TestGraph g;
    QCOMPARE(g.build(moniker.get(), callback), S_OK);
    QCOMPARE(g.control->Run(), S_OK);
    QVERIFY(device->pushFrames(1));
    QTRY_COMPARE(callback->count(), 1);

    // The streaming thread notices the loss on its own and ends with a debug line.
    static std::atomic<bool> streamingEnded;
    // A message handler is a plain function pointer, so its lambda cannot capture anything; the
    // flag and the previous handler are static for that reason. Being static, the flag has to be
    // cleared explicitly.
    streamingEnded.store(false);
    static QtMessageHandler previous;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        // Only the expected line is taken out of the output; all other messages go on to the
        // previous handler.
        if (text.startsWith(QLatin1String("FilterGraph: Streaming ended")) && text.contains(QLatin1String("ENODEV")))
            streamingEnded.store(true);
        else
            previous(type, context, text);
    });
    VirtualGrabber::instance().unplug(device);
    // The line is written by the streaming thread, so the handler stays installed until it has
    // been seen.
    QTRY_VERIFY(streamingEnded.load());
    qInstallMessageHandler(previous);
    QCOMPARE(g.control->Stop(), S_OK);

    const HRESULT gone = resultFromErrno(ENODEV);
    Held<IBaseFilter> filter;
    // The moniker was obtained before the unplugging and can still be called, but binding it now
    // gives the result made from ENODEV.
    QCOMPARE(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.out()), gone);
    // A graph that was built and had already run reports the same code when it is started again.
    QCOMPARE(g.control->Run(), gone);
    callback->Release();
}

// The only test in which the device produces frames on its own clock instead of through
// pushFrames().
void TestPlatform::timedStreaming()
{
    VirtualDeviceConfig config;                                               // frames at the mode's rate
    config.formats = {makeCapability(MEDIASUBTYPE_YUY2, 16, 64, 48, 100000)}; // 100 fps
    VirtualGrabber::instance().plug(config);
    Held<IMoniker> moniker(firstVideoMoniker());
    auto *callback = new RecordingCallback;
    TestGraph g;
    QCOMPARE(g.build(moniker.get(), callback), S_OK);
    QCOMPARE(g.control->Run(), S_OK);
    // At 10 ms per frame five samples take about 50 ms. The count is compared with >= because
    // frames keep coming while the test polls.
    QTRY_VERIFY(callback->count() >= 5);
    QCOMPARE(g.control->Stop(), S_OK);
    callback->Release();
}

// Creates a QCoreApplication and no GUI, so the tests run without a display; the QTRY macros can
// still process events while they wait.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
