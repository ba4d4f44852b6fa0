/*
 * Builds and runs the capture graph of a single video device: capture filter, sample grabber, null
 * renderer. Commands come in on the facade's thread and are posted as requests; the request
 * functions do the work on the device thread and answer with queued signals. The recursive m_lock
 * guards the state that both threads use, and functions ending in Locked expect it to be held.
 * Initialization has to succeed before playback, input or picture requests have a graph to act on.
 * Detaching the facade stops the graph and turns commands still in the queue into no-ops, after
 * which the worker can be deleted.
 */
#include "device/directshow/dshowvideodeviceimpl.h"

#include "device/directshow/comutils.h"
#include "device/directshow/devicecontext.h"
#include "device/directshow/dshowvideodevice.h"
#include "device/directshow/formatselection.h"
#include "device/directshow/grabbercallback.h"
#include "device/directshow/offeredformats.h"
#include "device/directshow/held.h"
#include "device/directshow/platform/com.h"
#include "device/directshow/platform/driver.h"

#include "common/assert.h"
#include "common/error.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace platform;

namespace {

// REFERENCE_TIME counts in steps of 100 ns, which makes ten million to the second.
constexpr qint64 UnitsPerSecond = 10000000;

/// Nearest integer, halves going up.
qint64 nearest(double value)
{
    return qint64(std::floor(value + 0.5));
}

// The division truncates: an interval of 333333 gives 30, but 333667 (29.97 frames) gives 29. A
// zero or negative interval gives 0 instead of a division by zero.
int framesPerSecond(REFERENCE_TIME interval)
{
    return interval > 0 ? int(UnitsPerSecond / interval) : 0;
}

QString subtypeName(const GUID &subtype)
{
    static const struct
    {
        GUID subtype;
        const char *name;
    } names[] = {
        {MEDIASUBTYPE_RGB24, "RGB24"},   {MEDIASUBTYPE_RGB32, "RGB32"}, {MEDIASUBTYPE_RGB555, "RGB555"},
        {MEDIASUBTYPE_RGB565, "RGB565"}, {MEDIASUBTYPE_YUY2, "YUY2"},   {MEDIASUBTYPE_YVYU, "YVYU"},
        {MEDIASUBTYPE_YUYV, "YUYV"},     {MEDIASUBTYPE_IYUV, "IYUV"},   {MEDIASUBTYPE_UYVY, "UYVY"},
        {MEDIASUBTYPE_YV12, "YV12"},     {MEDIASUBTYPE_YVU9, "YVU9"},   {MEDIASUBTYPE_Y411, "Y411"},
        {MEDIASUBTYPE_Y41P, "Y41P"},     {MEDIASUBTYPE_Y211, "Y211"},   {MEDIASUBTYPE_AYUV, "AYUV"},
    };
    // Searched in order for the debug log only, so a subtype missing from the table costs nothing
    // but a readable name.
    for (const auto &entry : names) {
        if (entry.subtype == subtype)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("Other");
}

/// "YUY2, 16 BPP, 29 FPS"
QString formatDescription(const VideoFormat &format)
{
    return QStringLiteral("%1, %2 BPP, %3 FPS")
        .arg(subtypeName(format.subtype))
        .arg(format.bitCount)
        .arg(framesPerSecond(format.frameInterval));
}

// Connector types without a counterpart become UnknownInput, and the callers log the raw type in
// that case. The connectors listed here must match those in connectorOfInput(), or an input could
// be detected but not selected.
VideoDevice::Input inputOfConnector(LONG type)
{
    switch (type) {
    case PhysConn_Video_Tuner: return VideoDevice::Tuner;
    case PhysConn_Video_Composite: return VideoDevice::Composite;
    case PhysConn_Video_SVideo: return VideoDevice::SVideo;
    case PhysConn_Video_1394: return VideoDevice::Ieee1394;
    case PhysConn_Video_USB: return VideoDevice::Usb;
    default: return VideoDevice::UnknownInput;
    }
}

// The input must be one of the five real connectors. UnknownInput has no platform value and runs
// into the assertion, which is why buildGraphLocked() tests for it before routing.
LONG connectorOfInput(int input)
{
    switch (input) {
    case VideoDevice::Composite: return PhysConn_Video_Composite;
    case VideoDevice::SVideo: return PhysConn_Video_SVideo;
    case VideoDevice::Tuner: return PhysConn_Video_Tuner;
    case VideoDevice::Usb: return PhysConn_Video_USB;
    case VideoDevice::Ieee1394: return PhysConn_Video_1394;
    }
    LV_ASSERT(false);
    return 0;
}

LONG platformProperty(VideoDevice::ImageProperty property)
{
    switch (property) {
    case VideoDevice::Hue: return VideoProcAmp_Hue;
    case VideoDevice::Saturation: return VideoProcAmp_Saturation;
    case VideoDevice::Brightness: return VideoProcAmp_Brightness;
    case VideoDevice::Contrast: return VideoProcAmp_Contrast;
    case VideoDevice::Sharpness: return VideoProcAmp_Sharpness;
    }
    LV_ASSERT(false);
    return 0;
}

// Both the reset and the capability query walk this table, so a new property needs an entry here
// and a case in platformProperty().
const VideoDevice::ImageProperty AllImageProperties[] = {
    VideoDevice::Hue, VideoDevice::Saturation, VideoDevice::Brightness, VideoDevice::Contrast, VideoDevice::Sharpness};

double limited(double value)
{
    // NaN needs its own test: it compares false with both bounds, so clamp would return it
    // unchanged and the later conversion to an integer would be undefined. Otherwise 1.7 becomes
    // 1.0 and -0.2 becomes 0.0.
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

/// The stream configuration of the capture filter: preview pin first, then the
/// capture pin; `category` receives the one that answered.
IAMStreamConfig *findStreamConfig(ICaptureGraphBuilder2 *builder, IBaseFilter *capture, const GUID **category)
{
    // The caller owns the returned reference. Finding no configuration on either pin throws,
    // because without one there is no output format to work with.
    IAMStreamConfig *config = nullptr;
    HRESULT hr = builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, capture, IID_IAMStreamConfig,
                                        reinterpret_cast<void **>(&config));
    if (hr == S_OK) {
        *category = &PIN_CATEGORY_PREVIEW;
        return config;
    }
    SafeRelease(config);
    hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, IID_IAMStreamConfig,
                                reinterpret_cast<void **>(&config));
    if (hr == S_OK) {
        *category = &PIN_CATEGORY_CAPTURE;
        return config;
    }
    SafeRelease(config);
    // A call can succeed with a code other than S_OK and still bring no interface; E_NOINTERFACE
    // then stands in, so the error carries a failure code.
    throw utils::resultCodeError(FAILED(hr) ? hr : E_NOINTERFACE, __FILE__, __LINE__);
}

/// The crossbar upstream of the pin `category`, or null: interleaved media
/// type first, then video.
IAMCrossbar *findCrossbar(ICaptureGraphBuilder2 *builder, IBaseFilter *capture, const GUID *category)
{
    // The caller owns the returned reference. A failed search counts the same as no crossbar,
    // since a device can work without one.
    for (const GUID *type : {&MEDIATYPE_Interleaved, &MEDIATYPE_Video}) {
        IAMCrossbar *crossbar = nullptr;
        if (builder->FindInterface(category, type, capture, IID_IAMCrossbar, reinterpret_cast<void **>(&crossbar))
            == S_OK)
            return crossbar;
        SafeRelease(crossbar);
    }
    return nullptr;
}

// Values handed between threads are copied element by element, so the caller's
// copy and the worker's never share data that one side changes in place.
VideoDevice::ImageProperties unshared(const VideoDevice::ImageProperties &properties)
{
    VideoDevice::ImageProperties copy;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        copy.insert(it.key(), it.value());
    return copy;
}

VideoDeviceSettings unshared(const VideoDeviceSettings &settings)
{
    // Only the video mode and the input are carried over. A field added to VideoDeviceSettings has
    // to be copied here as well, or it falls back to its default on the way between threads.
    const VideoMode mode = settings.videoMode();
    VideoDeviceSettings copy;
    copy.setVideoMode(
        VideoMode(QSize(mode.size().width(), mode.size().height()), mode.frameRate(), mode.bitsPerPixel()));
    copy.setInput(settings.input());
    return copy;
}

} // namespace

DShowVideoDeviceImpl::DShowVideoDeviceImpl(IMoniker *moniker, const DeviceInfo &info) : m_info(info), m_moniker(moniker)
{
    // createDevice() releases its own reference right after construction, so the worker needs one.
    // It lasts until the destructor, because each initialization and the capability query bind to
    // the device again.
    m_moniker->AddRef();
}

DShowVideoDeviceImpl::~DShowVideoDeviceImpl()
{
    // A worker that had a facade arrives here with its graph already released by
    // detachDeviceObject(); one that never got a facade has no graph. Either way the release below
    // finds null pointers.
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    releaseGraphLocked();
    SafeRelease(m_moniker);
}

void DShowVideoDeviceImpl::setDeviceObject(DShowVideoDevice *device)
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    // A worker serves one facade in its life: it accepts no second one, and none after detaching.
    LV_ASSERT(!m_device && !m_detached);
    m_device = device;
    // The signals are emitted on the device thread with m_lock held. Queued connections move the
    // slots to the facade's thread, so they run neither on the device thread nor under the lock.
    connect(this, &DShowVideoDeviceImpl::initialized, device, &DShowVideoDevice::workerInitialized,
            Qt::QueuedConnection);
    connect(this, &DShowVideoDeviceImpl::playing, device, &VideoDevice::playing, Qt::QueuedConnection);
    connect(this, &DShowVideoDeviceImpl::stopped, device, &VideoDevice::stopped, Qt::QueuedConnection);
    connect(this, &DShowVideoDeviceImpl::inputChanged, device, &VideoDevice::inputChanged, Qt::QueuedConnection);
}

void DShowVideoDeviceImpl::detachDeviceObject(DShowVideoDevice *device)
{
    // Runs on the facade's thread. Taking the lock waits for a command in progress on the device
    // thread, so the graph is not torn down in the middle of a build.
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    LV_ASSERT(m_device == device);
    // Stopping waits for a frame delivery in progress; the graph holds the only
    // pointer the streaming thread has to the facade.
    releaseGraphLocked();
    resetStateLocked();
    // Signals are emitted under this lock, so none reaches the facade after this.
    disconnect(this, nullptr, device, nullptr);
    m_device = nullptr;
    // Commands still in the queue test this flag and return. Without it, asyncInitialize() would
    // go on to use the null m_device.
    m_detached = true;
}

void DShowVideoDeviceImpl::queue(void (DShowVideoDeviceImpl::*slot)())
{
    // The raw pointer holds up because the facade posts the worker's deletion last, behind the
    // requests it queued earlier.
    DShowVideoDeviceImpl *const self = this;
    DeviceContext::instance()->post([self, slot] { (self->*slot)(); });
}

void DShowVideoDeviceImpl::releaseGraphLocked()
{
    // Stopping comes first, so no frame is on its way through the filters while the interfaces are
    // released. The pointers end up null, which makes a second call harmless and lets other
    // functions test them to see whether a graph exists.
    if (m_mediaControl)
        m_mediaControl->Stop();
    SafeRelease(m_mediaControl);
    SafeRelease(m_crossbar);
    SafeRelease(m_pictureControl);
    SafeRelease(m_graphBuilder);
    SafeRelease(m_filterGraph);
}

void DShowVideoDeviceImpl::resetStateLocked()
{
    // Clears what belongs to one graph. m_settings stays, because asyncInitialize() calls this
    // before it reads the requested mode and input; m_capabilities stays, because it describes the
    // device and not the graph.
    m_imageProperties.clear();
    m_defaultImageProperties.clear();
    m_input = VideoDevice::UnknownInput;
    m_frameFormat = VideoDevice::UnknownFrameFormat;
    m_initialized = false;
    m_playing = false;
}

// ---------------------------------------------------------------------------
// Initialization

void DShowVideoDeviceImpl::initialize(const DeviceSettings *settings)
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    if (settings) {
        const auto *videoSettings = dynamic_cast<const VideoDeviceSettings *>(settings);
        LV_ASSERT(videoSettings);
        m_settings = unshared(*videoSettings);
    } else {
        m_settings = VideoDeviceSettings();
    }
    // The request carries no settings of its own; it reads m_settings when it runs. A second
    // initialize() made before that replaces the settings of the first.
    queue(&DShowVideoDeviceImpl::asyncInitialize);
}

bool DShowVideoDeviceImpl::isInitialized() const
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    return m_initialized;
}

VideoDeviceSettings DShowVideoDeviceImpl::settingsCopy() const
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    return unshared(m_settings);
}

void DShowVideoDeviceImpl::asyncInitialize()
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    // Past this test m_device is not null: the facade attaches itself in its constructor, before
    // it can queue a command, and clears the pointer only together with setting m_detached.
    if (m_detached)
        return;
    // Initializing again starts from nothing: a running capture is stopped and its graph released
    // before the new one is built, so the two never compete for the device.
    releaseGraphLocked();
    resetStateLocked();
    m_device->resetFrameFormat();

    qDebug() << "VideoDevice: Initializing device" << m_info.name();
    try {
        buildGraphLocked();
    } catch (const Error &error) {
        qCritical() << "VideoDevice: Device initialization failed";
        qDebug() << error;
        // buildGraphLocked() may throw halfway and leave some members set; they are released here
        // so that later requests see no graph.
        releaseGraphLocked();
        resetStateLocked();
        // The requested settings were not applied, so the facade, which copies m_settings when
        // initialized() arrives, gets defaults instead.
        m_settings = VideoDeviceSettings();
        emit initialized(false);
        return;
    }

    // Set only after the build, because routeInputLocked() reads it: routing done as part of the
    // build sends no inputChanged().
    m_initialized = true;
    // The device starts from its defaults, and they are known by the time
    // initialized() arrives (callers fill in missing values from them).
    if (m_pictureControl)
        asyncResetImageProperties();
    m_device->notifyInitialized();
    emit initialized(true);
}

void DShowVideoDeviceImpl::buildGraphLocked()
{
    // The graph: capture filter, filter graph, capture graph builder.
    Held<IBaseFilter> capture;
    // Anything that fails a check from here on throws to asyncInitialize(). Interfaces needed
    // later go into members, while the filters are held locally and live on through the graph's
    // own references.
    LV_CHECK_RESULT(m_moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()));
    LV_CHECK_RESULT(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&m_filterGraph)));
    const std::wstring name = m_info.name().toStdWString();
    LV_CHECK_RESULT(m_filterGraph->AddFilter(capture.p, name.c_str()));
    LV_CHECK_RESULT(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2,
                                     reinterpret_cast<void **>(&m_graphBuilder)));
    LV_CHECK_RESULT(m_graphBuilder->SetFiltergraph(m_filterGraph));

    // Picture control is optional. A device without it still initializes, and the null pointer
    // later makes picture requests end with "Not supported".
    if (capture.p->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void **>(&m_pictureControl)) != S_OK)
        SafeRelease(m_pictureControl);

    // Samples are passed on as they arrive, not scheduled against a clock.
    Held<IMediaFilter> mediaFilter;
    LV_CHECK_RESULT(m_filterGraph->QueryInterface(IID_IMediaFilter, mediaFilter.out()));
    LV_CHECK_RESULT(mediaFilter.p->SetSyncSource(nullptr));
    LV_CHECK_RESULT(m_filterGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&m_mediaControl)));

    const GUID *category = nullptr;
    Held<IAMStreamConfig> config;
    // Also reports which pin answered, because the crossbar search below has to start from the
    // same pin.
    config.p = findStreamConfig(m_graphBuilder, capture.p, &category);

    // The default output format.
    OutputFormat defaults;
    {
        AM_MEDIA_TYPE *raw = nullptr;
        LV_CHECK_RESULT(config.p->GetFormat(&raw));
        // Takes ownership at once, so the media type is freed on the throwing path too.
        const MediaTypePtr mediaType(raw);
        VideoFormat format;
        if (!mediaType || !videoFormatFromMediaType(*mediaType, &format))
            throw Error(QStringLiteral("Couldn't determine default video output format"));
        defaults.width = format.width;
        // A negative height marks rows stored top-down. Sizes are compared and reported without
        // the sign, so -480 becomes 480.
        defaults.height = std::abs(format.height);
        defaults.interval = format.frameInterval;
        defaults.bitCount = format.bitCount;
        qDebug().noquote() << QStringLiteral("VideoDevice: Default output format: %1x%2, %3")
                                  .arg(defaults.width)
                                  .arg(defaults.height)
                                  .arg(formatDescription(format));
    }

    // The format has to be settled before RenderStream() connects the pin, since the connection is
    // made with the format set at that time.
    const OutputFormat current = selectOutputFormatLocked(config.p, defaults);
    VideoMode mode(QSize(current.width, current.height), framesPerSecond(current.interval), current.bitCount);
    // From here m_settings describes the mode in use, which may differ from the one requested;
    // settingsCopy() passes it to the facade.
    m_settings.setVideoMode(mode);

    // Input connectors.
    m_crossbar = findCrossbar(m_graphBuilder, capture.p, category);
    // The present route is read before a requested one is applied, so m_input still names the
    // active connector if routing fails. A routing failure is only logged, while a failed pin
    // query inside detectInputLocked() throws and ends the initialization.
    if (m_crossbar)
        detectInputLocked();
    if (m_settings.input() != VideoDevice::UnknownInput) {
        if (m_crossbar)
            routeInputLocked(m_settings.input());
        else
            qWarning() << "VideoDevice: Crossbar not found, couldn't set input connector";
    }

    // Capture filter → sample grabber (32-bit frames to the grabber callback) → null renderer.
    Held<IBaseFilter> grabberFilter;
    LV_CHECK_RESULT(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabberFilter.out()));
    Held<ISampleGrabber> grabber;
    LV_CHECK_RESULT(grabberFilter.p->QueryInterface(IID_ISampleGrabber, grabber.out()));
    // The grabber must neither stop after its first sample nor keep a copy of samples; frames
    // leave through the callback alone.
    LV_CHECK_RESULT(grabber.p->SetOneShot(0));
    LV_CHECK_RESULT(grabber.p->SetBufferSamples(0));
    // Asking for 32-bit video before connecting makes the graph convert whatever the camera
    // delivers. Only the type fields are filled in, so the size is left to the connection.
    AM_MEDIA_TYPE grabberType{};
    grabberType.majortype = MEDIATYPE_Video;
    grabberType.subtype = MEDIASUBTYPE_ARGB32;
    grabberType.formattype = FORMAT_VideoInfo;
    LV_CHECK_RESULT(grabber.p->SetMediaType(&grabberType));
    // The callback holds the facade's address and the frame size chosen above. It lives as long as
    // the grabber, so releasing the graph also ends its use of the facade.
    auto *callback = new GrabberCallback(m_device, current.width, current.height);
    // The result is kept and checked only after the Release() below, so a failure does not leak
    // the callback.
    const HRESULT callbackResult = grabber.p->SetCallback(callback, 0);
    callback->Release(); // the grabber holds its own reference
    LV_CHECK_RESULT(callbackResult);
    m_frameFormat = VideoDevice::Bgra32FrameFormat;
    LV_CHECK_RESULT(m_filterGraph->AddFilter(grabberFilter.p, L"SampleGrabber"));

    // Gives the chain an end that discards samples; otherwise RenderStream() would pick a renderer
    // itself.
    Held<IBaseFilter> renderer;
    LV_CHECK_RESULT(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, renderer.out()));
    LV_CHECK_RESULT(m_filterGraph->AddFilter(renderer.p, L"NullRenderer"));

    // Connecting comes last, when the filters are in the graph and both the output format and the
    // grabber's type are fixed.
    LV_CHECK_RESULT(
        m_graphBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, capture.p, grabberFilter.p, renderer.p));
}

OutputFormat DShowVideoDeviceImpl::selectOutputFormatLocked(IAMStreamConfig *config, const OutputFormat &defaults)
{
    // Without a wanted format the pin is left alone and keeps its default. When nothing suitable
    // is on offer or the device refuses the choice, the defaults are returned as well, with a
    // warning; only a failing query throws.
    const std::optional<OutputFormat> wanted = wantedOutputFormat(m_settings.videoMode(), defaults);
    if (!wanted)
        return defaults;
    qDebug().noquote() << QStringLiteral("VideoDevice: Desired output format: %1x%2, %3 BPP, %4 FPS")
                              .arg(wanted->width)
                              .arg(wanted->height)
                              .arg(wanted->bitCount)
                              .arg(framesPerSecond(wanted->interval));

    int count = 0;
    int size = 0;
    LV_CHECK_RESULT(config->GetNumberOfCapabilities(&count, &size));
    // GetStreamCaps() writes this many bytes into a VIDEO_STREAM_CONFIG_CAPS, so another size
    // would not fit the structure.
    LV_ASSERT(size == int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    std::vector<OfferedFormat> offered;
    LV_CHECK_RESULT(readOfferedFormats(config, count, &offered));

    const std::optional<FormatChoice> choice = chooseOutputFormat(offered, *wanted);
    if (!choice) {
        qWarning() << "VideoDevice: Couldn't find suitable output format, using default";
        return defaults;
    }
    // A capability record can cover a range of sizes, so the choice names a width and height
    // besides the record's index.
    const int bestIndex = choice->index;
    const LONG bestWidth = choice->width;
    const LONG bestHeight = choice->height;

    AM_MEDIA_TYPE *raw = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    LV_CHECK_RESULT(config->GetStreamCaps(bestIndex, &raw, reinterpret_cast<BYTE *>(&caps)));
    const MediaTypePtr mediaType(raw);
    VideoFormat record;
    // Zero sizes are turned away because the width and height are divisors below.
    if (!mediaType || !videoFormatFromMediaType(*mediaType, &record) || record.width == 0 || record.height == 0) {
        qWarning() << "VideoDevice: Error setting output format, using default";
        return defaults;
    }
    qDebug().noquote() << QStringLiteral("VideoDevice: Selected output format: %1x%2, %3")
                              .arg(bestWidth)
                              .arg(bestHeight)
                              .arg(formatDescription(record));

    // Same subtype, bit count and frame interval; the new size keeps the row
    // order (sign of the height) and scales the sample size.
    const quint32 recordRows = quint32(std::abs(record.height));
    const quint32 bytesPerPixel = record.sizeImage / quint32(record.width) / recordRows;
    // For a 640x480 record of 614400 bytes, bytesPerPixel is 2, so a choice of 320x240 gets a
    // sample size of 153600.
    const quint32 sampleSize = quint32(bestWidth) * bytesPerPixel * quint32(bestHeight);
    VIDEOINFOHEADER info;
    // The header is copied out, changed and copied back over itself, so bytes that follow it in
    // the format block stay as the device supplied them.
    std::memcpy(&info, mediaType->pbFormat, sizeof(info));
    info.bmiHeader.biWidth = bestWidth;
    info.bmiHeader.biHeight = record.height < 0 ? -bestHeight : bestHeight;
    info.bmiHeader.biSizeImage = sampleSize;
    std::memcpy(mediaType->pbFormat, &info, sizeof(info));
    mediaType->lSampleSize = sampleSize;

    if (config->SetFormat(mediaType.get()) != S_OK) {
        qWarning() << "VideoDevice: Error setting output format, using default";
        return defaults;
    }
    OutputFormat current;
    current.width = bestWidth;
    current.height = bestHeight;
    // Depth and interval come from the record, not from the request, because the record is what
    // the device was set to.
    current.bitCount = record.bitCount;
    current.interval = record.frameInterval;
    return current;
}

void DShowVideoDeviceImpl::detectInputLocked()
{
    LONG outputs = 0;
    LONG inputs = 0;
    // Looks for the output pin that feeds the video decoder, asks which input is routed to it and
    // translates that input's connector type. m_input stays UnknownInput when the route cannot be
    // read.
    LV_CHECK_RESULT(m_crossbar->get_PinCounts(&outputs, &inputs));
    // One past the last output means that no decoder pin was found; the route query below is then
    // made with an index that no pin has.
    LONG decoder = outputs;
    for (LONG pin = 0; pin < outputs; ++pin) {
        LONG related = 0;
        LONG type = 0;
        // The first argument selects the side of the crossbar: 0 for output pins, 1 for input
        // pins.
        LV_CHECK_RESULT(m_crossbar->get_CrossbarPinInfo(0, pin, &related, &type));
        if (type == PhysConn_Video_VideoDecoder) {
            decoder = pin;
            break;
        }
    }
    LONG routed = -1;
    // Nothing routed (-1) cannot be looked up either.
    if (m_crossbar->get_IsRoutedTo(decoder, &routed) != S_OK || routed < 0) {
        qDebug() << "VideoDevice: Couldn't determine input connector";
        return;
    }
    LONG related = 0;
    LONG type = 0;
    LV_CHECK_RESULT(m_crossbar->get_CrossbarPinInfo(1, routed, &related, &type));
    m_input = inputOfConnector(type);
    if (m_input == VideoDevice::UnknownInput)
        qDebug() << "VideoDevice: Default input connector is unknown:" << type;
}

// ---------------------------------------------------------------------------
// Capabilities

VideoDeviceCapabilities DShowVideoDeviceImpl::capabilities() const
{
    {
        const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
        // The result is gathered once and then served from here, also across later
        // initializations. The first call blocks until the device thread has done the work.
        if (m_capabilities)
            return *m_capabilities;
    }
    // Gathered on the device thread without this lock held here: an
    // initialization queued before this request takes the lock over there.
    auto *self = const_cast<DShowVideoDeviceImpl *>(this);
    const auto gather = [self] {
        {
            const DeviceLockGuard<std::recursive_mutex> lock(self->m_lock);
            if (self->m_capabilities)
                return; // another caller's request got there first
        }
        self->asyncUpdateCapabilities();
    };
    DeviceContext::instance()->invoke(gather);
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    // If gathering failed, the cache is still empty: the caller gets empty capabilities, and the
    // next call tries again.
    return m_capabilities ? *m_capabilities : VideoDeviceCapabilities();
}

void DShowVideoDeviceImpl::asyncUpdateCapabilities()
{
    // Runs without m_lock until the result is stored, so other queries are not held up by the
    // device. That works because it reads only m_moniker and m_info, which this code leaves
    // unchanged between construction and destruction.
    qDebug() << "VideoDevice: Getting capabilities of device" << m_info.name();
    try {
        // A graph of its own, so the capture graph is not disturbed.
        Held<IBaseFilter> capture;
        LV_CHECK_RESULT(m_moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out()));
        Held<IGraphBuilder> graph;
        LV_CHECK_RESULT(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, graph.out()));
        const std::wstring name = m_info.name().toStdWString();
        LV_CHECK_RESULT(graph.p->AddFilter(capture.p, name.c_str()));
        Held<ICaptureGraphBuilder2> builder;
        LV_CHECK_RESULT(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2,
                                         builder.out()));
        LV_CHECK_RESULT(builder.p->SetFiltergraph(graph.p));

        const GUID *category = nullptr;
        Held<IAMStreamConfig> config;
        config.p = findStreamConfig(builder.p, capture.p, &category);

        int count = 0;
        int size = 0;
        LV_CHECK_RESULT(config.p->GetNumberOfCapabilities(&count, &size));
        LV_ASSERT(size == int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
        QList<VideoMode> modes;
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE *raw = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps;
            const HRESULT hr = config.p->GetStreamCaps(i, &raw, reinterpret_cast<BYTE *>(&caps));
            // Owns the media type before the result is checked, so it is freed if the check
            // throws.
            const MediaTypePtr mediaType(raw);
            LV_CHECK_RESULT(hr);
            VideoFormat format;
            // A success code other than S_OK or a format that cannot be read drops this record
            // only; the loop goes on with the next.
            if (hr != S_OK || !mediaType || !videoFormatFromMediaType(*mediaType, &format))
                continue;
            const int rate = framesPerSecond(format.frameInterval);
            // Widths and heights are combined freely: three widths and two heights give six modes,
            // which share the record's rate and depth. The heights do not depend on the width, so
            // they are worked out once.
            const std::vector<LONG> heights =
                outputSizes(caps.MinOutputSize.cy, caps.MaxOutputSize.cy, caps.OutputGranularityY);
            for (LONG width : outputSizes(caps.MinOutputSize.cx, caps.MaxOutputSize.cx, caps.OutputGranularityX)) {
                for (LONG height : heights)
                    modes.append(VideoMode(QSize(width, height), rate, format.bitCount));
            }
        }
        // By depth, rate and diagonal; width and height break the remaining ties
        // so that equal modes end up next to each other.
        const auto key = [](const VideoMode &mode) {
            // Tuples compare from the left, so depth outweighs rate and rate outweighs size:
            // 640x480 at 16 bits and 30 frames sorts before 320x240 at 24 bits and 15 frames.
            return std::make_tuple(mode.bitsPerPixel(), mode.frameRate(),
                                   frameDiagonal(mode.size().width(), mode.size().height()), mode.size().width(),
                                   mode.size().height());
        };
        std::sort(modes.begin(), modes.end(),
                  [&key](const VideoMode &a, const VideoMode &b) { return key(a) < key(b); });
        modes.erase(std::unique(modes.begin(), modes.end()), modes.end());

        VideoDevice::Inputs inputs;
        Held<IAMCrossbar> crossbar;
        crossbar.p = findCrossbar(builder.p, capture.p, category);
        if (crossbar.p) {
            LONG outputCount = 0;
            LONG inputCount = 0;
            LV_CHECK_RESULT(crossbar.p->get_PinCounts(&outputCount, &inputCount));
            for (LONG pin = 0; pin < inputCount; ++pin) {
                LONG related = 0;
                LONG type = 0;
                LV_CHECK_RESULT(crossbar.p->get_CrossbarPinInfo(1, pin, &related, &type));
                const VideoDevice::Input input = inputOfConnector(type);
                if (input == VideoDevice::UnknownInput)
                    qDebug() << "VideoDevice: Unknown input connector supported:" << type;
                else
                    inputs |= input;
            }
        }

        VideoDevice::ImagePropertyFlags properties;
        Held<IAMVideoProcAmp> pictureControl;
        if (capture.p->QueryInterface(IID_IAMVideoProcAmp, pictureControl.out()) == S_OK && pictureControl.p) {
            for (VideoDevice::ImageProperty property : AllImageProperties) {
                LONG value = 0;
                LONG flags = 0;
                // A property counts as supported when its present value can be read. A device
                // without picture control ends up with an empty set.
                if (pictureControl.p->Get(platformProperty(property), &value, &flags) == S_OK)
                    properties |= property;
            }
        }

        auto capabilities = std::make_unique<VideoDeviceCapabilities>();
        capabilities->setVideoModes(modes);
        capabilities->setInputs(inputs);
        capabilities->setImageProperties(properties);
        // The object is complete before the lock is taken, so a reader finds either no
        // capabilities or all of them.
        const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
        m_capabilities = std::move(capabilities);
    } catch (const Error &error) {
        qWarning() << "VideoDevice: Couldn't determine device capabilities";
        qDebug() << error;
    }
}

// ---------------------------------------------------------------------------
// Input routing

void DShowVideoDeviceImpl::setInput(VideoDevice::Input input)
{
    DShowVideoDeviceImpl *const self = this;
    // The input travels inside the request, unlike the settings and picture values, so two calls
    // in a row are both carried out, in order.
    DeviceContext::instance()->post([self, input] { self->asyncSetInput(int(input)); });
}

VideoDevice::Input DShowVideoDeviceImpl::input() const
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    return m_input;
}

void DShowVideoDeviceImpl::asyncSetInput(int input)
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    routeInputLocked(input);
}

void DShowVideoDeviceImpl::routeInputLocked(int input)
{
    // Errors are caught here and not passed on, which lets buildGraphLocked() call this without a
    // failed route ending the initialization.
    try {
        if (!m_crossbar)
            throw Error(QStringLiteral("No crossbar found for device"));
        LONG outputs = 0;
        LONG inputs = 0;
        LV_CHECK_RESULT(m_crossbar->get_PinCounts(&outputs, &inputs));
        const LONG target = connectorOfInput(input);
        // With tuner, composite and S-Video on input pins 0 to 2 and the decoder on output pin 0,
        // a request for Composite stops at input pin 1 and calls Route(0, 1). The first pin of the
        // wanted type is taken.
        LONG inputPin = 0;
        for (; inputPin < inputs; ++inputPin) {
            LONG related = 0;
            LONG type = 0;
            LV_CHECK_RESULT(m_crossbar->get_CrossbarPinInfo(1, inputPin, &related, &type));
            if (type == target)
                break;
        }
        LONG outputPin = 0;
        for (; outputPin < outputs; ++outputPin) {
            LONG related = 0;
            LONG type = 0;
            LV_CHECK_RESULT(m_crossbar->get_CrossbarPinInfo(0, outputPin, &related, &type));
            if (type == PhysConn_Video_VideoDecoder)
                break;
        }
        // A counter that reached its limit means its pin was not found. These tests stand first,
        // so Route() is never called with such an index.
        if (inputPin == inputs || outputPin == outputs || m_crossbar->Route(outputPin, inputPin) != S_OK)
            throw Error(QStringLiteral("Couldn't route crossbar"));
        // Changed only after the route was accepted; on failure input() keeps returning the
        // previous connector.
        m_input = VideoDevice::Input(input);
        // During a build this is still false, and the outcome is covered by initialized() instead.
        if (m_initialized)
            emit inputChanged(true);
    } catch (const Error &error) {
        qWarning() << "VideoDevice: Couldn't set input connector";
        qDebug() << error;
        if (m_initialized)
            emit inputChanged(false);
    }
}

// ---------------------------------------------------------------------------
// Playback

void DShowVideoDeviceImpl::play()
{
    // Returns before anything has started: playing() reports success later, and a failure is only
    // logged.
    queue(&DShowVideoDeviceImpl::asyncPlay);
}

void DShowVideoDeviceImpl::stop()
{
    queue(&DShowVideoDeviceImpl::asyncStop);
}

void DShowVideoDeviceImpl::asyncPlay()
{
    // The lock is held throughout, so the graph cannot be released under a
    // running call (the facade's teardown releases it on its own thread).
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (!m_mediaControl)
            throw Error(QStringLiteral("Device is not initialized"));
        // A repeated play() leaves the running graph alone and sends no second playing().
        if (m_playing) {
            qDebug() << "VideoDevice: Playback is already started";
            return;
        }
        LV_CHECK_RESULT(m_mediaControl->Run());
        // Set before the signal, so a receiver that calls isPlaying() finds the new state unless a
        // later command has changed it again.
        m_playing = true;
        emit playing();
    } catch (const Error &error) {
        qWarning() << "VideoDevice: Couldn't start playback";
        qDebug() << error;
    }
}

void DShowVideoDeviceImpl::asyncStop()
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (!m_mediaControl)
            throw Error(QStringLiteral("Device is not initialized"));
        // Also true right after an initialization, so stop() on an idle device sends no stopped().
        if (!m_playing) {
            qDebug() << "VideoDevice: Playback is not started";
            return;
        }
        // Only halts the graph. It stays built, so a later play() can run it again without another
        // initialization.
        LV_CHECK_RESULT(m_mediaControl->Stop());
        m_playing = false;
        emit stopped();
    } catch (const Error &error) {
        qWarning() << "VideoDevice: Couldn't stop playback";
        qDebug() << error;
    }
}

// ---------------------------------------------------------------------------
// Picture properties

LONG DShowVideoDeviceImpl::toDeviceValue(double value, LONG minimum, LONG maximum)
{
    // Worked out in 64 bits, because the span between the limits may exceed a LONG. With limits 0
    // and 255, 0.5 gives 127.5 and rounds to 128; with limits -64 and 64, 0.25 gives -64 + 32 =
    // -32.
    const double range = double(qint64(maximum) - qint64(minimum));
    const qint64 result = qint64(minimum) + nearest(range * limited(value));
    // std::clamp needs its bounds in order. If a device reports a maximum below its minimum, the
    // upper bound becomes the minimum, and so does the result.
    return LONG(std::clamp<qint64>(result, minimum, std::max(minimum, maximum)));
}

double DShowVideoDeviceImpl::fromDeviceValue(LONG value, LONG minimum, LONG maximum)
{
    // A property with a single possible value has no span to divide by, so it maps to 0.
    if (maximum == minimum)
        return 0.0;
    // Not an exact inverse of toDeviceValue(): 0.5 in 0 to 255 is stored as 128, and 128 comes
    // back as about 0.502.
    const double normalised = double(qint64(value) - minimum) / double(qint64(maximum) - minimum);
    return std::clamp(normalised, 0.0, 1.0);
}

void DShowVideoDeviceImpl::setImageProperties(const VideoDevice::ImageProperties &properties)
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    // Replaces the previous request as a whole. If two calls come before the first one runs, both
    // runs apply the second map, so a caller should pass all the properties it wants changed.
    m_requestedImageProperties = unshared(properties);
    queue(&DShowVideoDeviceImpl::asyncSetImageProperties);
}

VideoDevice::ImageProperties DShowVideoDeviceImpl::imageProperties() const
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    return unshared(m_imageProperties);
}

VideoDevice::ImageProperties DShowVideoDeviceImpl::defaultImageProperties() const
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    return unshared(m_defaultImageProperties);
}

void DShowVideoDeviceImpl::resetImageProperties()
{
    queue(&DShowVideoDeviceImpl::asyncResetImageProperties);
}

void DShowVideoDeviceImpl::asyncSetImageProperties()
{
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (!m_pictureControl)
            throw Error(QStringLiteral("Not supported"));
        // Properties are handled one by one: an unsupported or refused one is logged and skipped,
        // and those missing from the request keep their values.
        for (auto it = m_requestedImageProperties.constBegin(); it != m_requestedImageProperties.constEnd(); ++it) {
            const LONG property = platformProperty(it.key());
            const double value = limited(it.value());
            LONG minimum = 0, maximum = 0, step = 0, defaultValue = 0, flags = 0;
            if (m_pictureControl->GetRange(property, &minimum, &maximum, &step, &defaultValue, &flags) != S_OK) {
                qDebug().noquote() << "VideoDevice: Image property is not supported:"
                                   << VideoDevice::imagePropertyName(it.key());
                continue;
            }
            const LONG deviceValue = toDeviceValue(value, minimum, maximum);
            // Manual mode keeps the device from adjusting the value itself. On success the
            // requested fraction is remembered, not the rounded device value, so a caller reads
            // back the 0.5 it set.
            if (m_pictureControl->Set(property, deviceValue, VideoProcAmp_Flags_Manual) == S_OK)
                m_imageProperties.insert(it.key(), value);
            else
                qDebug().noquote() << "VideoDevice: Couldn't set image property:"
                                   << VideoDevice::imagePropertyName(it.key());
        }
    } catch (const Error &error) {
        qDebug().nospace() << "VideoDevice: Couldn't change image properties\n" << error;
    }
}

void DShowVideoDeviceImpl::asyncResetImageProperties()
{
    // asyncInitialize() calls this with the lock already held, which works only because the mutex
    // is recursive.
    const DeviceLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (!m_pictureControl)
            throw Error(QStringLiteral("Not supported"));
        for (VideoDevice::ImageProperty property : AllImageProperties) {
            const LONG platformId = platformProperty(property);
            LONG minimum = 0, maximum = 0, step = 0, defaultValue = 0, flags = 0;
            // Unsupported properties get no entry in either map, so callers can tell them from a
            // property whose value is 0.
            if (m_pictureControl->GetRange(platformId, &minimum, &maximum, &step, &defaultValue, &flags) != S_OK)
                continue;
            m_pictureControl->Set(platformId, defaultValue, VideoProcAmp_Flags_Manual);
            const double normalised = fromDeviceValue(defaultValue, minimum, maximum);
            // Both maps start out equal. Later changes touch only m_imageProperties, so the
            // defaults remain available for comparison.
            m_imageProperties.insert(property, normalised);
            m_defaultImageProperties.insert(property, normalised);
        }
    } catch (const Error &error) {
        qDebug().nospace() << "VideoDevice: Couldn't reset image properties\n" << error;
    }
}
