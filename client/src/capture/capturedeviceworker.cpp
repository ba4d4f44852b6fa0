#include "capture/capturedeviceworker.h"

#include "capture/capturestream.h"
#include "capture/capturethread.h"
#include "capture/capturevideodevice.h"
#include "capture/formatselection.h"
#include "capture/frameconversion.h"

#include "common/assert.h"
#include "common/error.h"

#include <QDebug>

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

/// Nearest integer, halves going up.
qint64 nearest(double value)
{
    return qint64(std::floor(value + 0.5));
}

QString pixelFormatName(std::uint32_t format)
{
    // The name users of these sticks know for packed 4:2:2.
    if (format == V4L2_PIX_FMT_YUYV)
        return QStringLiteral("YUY2");
    return capture::fourccName(format);
}

/// "YUY2, 16 BPP, 25 FPS"
QString modeDescription(const CaptureMode &mode)
{
    return QStringLiteral("%1, %2 BPP, %3 FPS")
        .arg(pixelFormatName(mode.pixelFormat))
        .arg(capture::bitsPerPixel(mode.pixelFormat))
        .arg(mode.interval.framesPerSecond());
}

VideoDevice::Input inputOfKind(CaptureInputKind kind)
{
    switch (kind) {
    case CaptureInputKind::Composite: return VideoDevice::Composite;
    case CaptureInputKind::SVideo: return VideoDevice::SVideo;
    case CaptureInputKind::Tuner:
    case CaptureInputKind::Other: break;
    }
    return VideoDevice::UnknownInput;
}

CaptureControl controlOf(VideoDevice::ImageProperty property)
{
    switch (property) {
    case VideoDevice::Hue: return CaptureControl::Hue;
    case VideoDevice::Saturation: return CaptureControl::Saturation;
    case VideoDevice::Brightness: return CaptureControl::Brightness;
    case VideoDevice::Contrast: return CaptureControl::Contrast;
    case VideoDevice::Sharpness: return CaptureControl::Sharpness;
    }
    LV_ASSERT(false);
    return CaptureControl::Brightness;
}

const VideoDevice::ImageProperty AllImageProperties[] = {
    VideoDevice::Hue, VideoDevice::Saturation, VideoDevice::Brightness, VideoDevice::Contrast, VideoDevice::Sharpness};

double limited(double value)
{
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

/// An Error carrying a capture error's message.
Error captureError(const std::error_code &error)
{
    return Error(QString::fromStdString(error.message()));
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
    const VideoMode mode = settings.videoMode();
    VideoDeviceSettings copy;
    copy.setVideoMode(
        VideoMode(QSize(mode.size().width(), mode.size().height()), mode.frameRate(), mode.bitsPerPixel()));
    copy.setInput(settings.input());
    return copy;
}

} // namespace

CaptureDeviceWorker::CaptureDeviceWorker(CaptureSourcePtr source, const DeviceInfo &info)
    : m_info(info)
    , m_source(std::move(source))
{}

CaptureDeviceWorker::~CaptureDeviceWorker()
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    stopStreamLocked();
}

void CaptureDeviceWorker::setDeviceObject(CaptureVideoDevice *device)
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    LV_ASSERT(!m_device && !m_detached);
    m_device = device;
    connect(this, &CaptureDeviceWorker::initialized, device, &CaptureVideoDevice::workerInitialized,
            Qt::QueuedConnection);
    connect(this, &CaptureDeviceWorker::playing, device, &VideoDevice::playing, Qt::QueuedConnection);
    connect(this, &CaptureDeviceWorker::stopped, device, &VideoDevice::stopped, Qt::QueuedConnection);
    connect(this, &CaptureDeviceWorker::inputChanged, device, &VideoDevice::inputChanged, Qt::QueuedConnection);
}

void CaptureDeviceWorker::detachDeviceObject(CaptureVideoDevice *device)
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    LV_ASSERT(m_device == device);
    // Stopping waits for a frame delivery in progress; the stream holds the
    // only pointer the streaming thread has to the facade.
    stopStreamLocked();
    resetStateLocked();
    // Signals are emitted under this lock, so none reaches the facade after this.
    disconnect(this, nullptr, device, nullptr);
    m_device = nullptr;
    m_detached = true;
}

void CaptureDeviceWorker::queue(void (CaptureDeviceWorker::*slot)())
{
    CaptureDeviceWorker *const self = this;
    CaptureThread::instance()->post([self, slot] { (self->*slot)(); });
}

void CaptureDeviceWorker::stopStreamLocked()
{
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
}

void CaptureDeviceWorker::resetStateLocked()
{
    m_imageProperties.clear();
    m_defaultImageProperties.clear();
    m_description = CaptureDescription();
    m_input = VideoDevice::UnknownInput;
    m_initialized = false;
    m_playing = false;
}

// ---------------------------------------------------------------------------
// Initialization

void CaptureDeviceWorker::initialize(const DeviceSettings *settings)
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    if (settings) {
        const auto *videoSettings = dynamic_cast<const VideoDeviceSettings *>(settings);
        LV_ASSERT(videoSettings);
        m_settings = unshared(*videoSettings);
    } else {
        m_settings = VideoDeviceSettings();
    }
    queue(&CaptureDeviceWorker::asyncInitialize);
}

bool CaptureDeviceWorker::isInitialized() const
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    return m_initialized;
}

VideoDeviceSettings CaptureDeviceWorker::settingsCopy() const
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    return unshared(m_settings);
}

void CaptureDeviceWorker::asyncInitialize()
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    stopStreamLocked();
    resetStateLocked();

    qDebug() << "VideoDevice: Initializing device" << m_info.name();
    try {
        if (const std::error_code error = m_source->describe(&m_description))
            throw captureError(error);
        selectModeLocked();
        detectInputLocked();
        if (m_settings.input() != VideoDevice::UnknownInput) {
            if (!m_description.inputs.empty())
                routeInputLocked(m_settings.input());
            else
                qWarning() << "VideoDevice: Crossbar not found, couldn't set input connector";
        }
    } catch (const Error &error) {
        qCritical() << "VideoDevice: Device initialization failed";
        qDebug() << error;
        resetStateLocked();
        m_settings = VideoDeviceSettings();
        emit initialized(false);
        return;
    }

    m_initialized = true;
    // The device starts from its defaults, and they are known by the time
    // initialized() arrives (callers fill in missing values from them).
    if (!m_description.controls.empty())
        asyncResetImageProperties();
    m_device->notifyInitialized();
    emit initialized(true);
}

void CaptureDeviceWorker::selectModeLocked()
{
    CaptureMode current;
    if (m_source->currentMode(&current) || current.width <= 0 || current.height <= 0)
        throw Error(QStringLiteral("Couldn't determine default video output format"));
    qDebug().noquote() << QStringLiteral("VideoDevice: Default output format: %1x%2, %3")
                              .arg(current.width)
                              .arg(current.height)
                              .arg(modeDescription(current));

    if (const std::optional<ModeRequest> request = requestedMode(m_settings.videoMode(), current)) {
        qDebug().noquote() << QStringLiteral("VideoDevice: Desired output format: %1x%2, %3 BPP, %4 FPS")
                                  .arg(request->width)
                                  .arg(request->height)
                                  .arg(request->bitsPerPixel)
                                  .arg(request->interval.framesPerSecond());
        const std::optional<CaptureMode> chosen = chooseMode(m_description.modes, *request);
        if (!chosen) {
            qWarning() << "VideoDevice: Couldn't find suitable output format, using default";
        } else {
            qDebug().noquote() << QStringLiteral("VideoDevice: Selected output format: %1x%2, %3")
                                      .arg(chosen->width)
                                      .arg(chosen->height)
                                      .arg(modeDescription(*chosen));
            if (const std::error_code error = m_source->setMode(*chosen)) {
                qWarning() << "VideoDevice: Error setting output format, using default";
                qDebug().noquote() << QString::fromStdString(error.message());
            } else {
                current = *chosen;
            }
        }
    }
    m_settings.setVideoMode(VideoMode(QSize(current.width, current.height), current.interval.framesPerSecond(),
                                      capture::bitsPerPixel(current.pixelFormat)));
}

void CaptureDeviceWorker::detectInputLocked()
{
    if (m_description.inputs.empty())
        return;
    int index = -1;
    if (m_source->currentInput(&index) || index < 0 || index >= int(m_description.inputs.size())) {
        qDebug() << "VideoDevice: Couldn't determine input connector";
        return;
    }
    const CaptureInput &input = m_description.inputs.at(std::size_t(index));
    m_input = inputOfKind(input.kind);
    if (m_input == VideoDevice::UnknownInput)
        qDebug() << "VideoDevice: Default input connector is unknown:" << input.name;
}

// ---------------------------------------------------------------------------
// Capabilities

VideoDeviceCapabilities CaptureDeviceWorker::capabilities() const
{
    {
        const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
        if (m_capabilities)
            return *m_capabilities;
    }
    // Gathered on the capture thread without this lock held here: an
    // initialization queued before this request takes the lock over there.
    auto *self = const_cast<CaptureDeviceWorker *>(this);
    const auto gather = [self] {
        {
            const CaptureLockGuard<std::recursive_mutex> lock(self->m_lock);
            if (self->m_capabilities)
                return; // another caller's request got there first
        }
        self->asyncUpdateCapabilities();
    };
    CaptureThread::instance()->invoke(gather);
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    return m_capabilities ? *m_capabilities : VideoDeviceCapabilities();
}

void CaptureDeviceWorker::asyncUpdateCapabilities()
{
    qDebug() << "VideoDevice: Getting capabilities of device" << m_info.name();
    CaptureDescription description;
    if (const std::error_code error = m_source->describe(&description)) {
        qWarning() << "VideoDevice: Couldn't determine device capabilities";
        qDebug().noquote() << QString::fromStdString(error.message());
        return;
    }
    QList<VideoMode> modes;
    for (const CaptureMode &mode : description.modes) {
        if (mode.width > 0 && mode.height > 0)
            modes.append(VideoMode(QSize(mode.width, mode.height), mode.interval.framesPerSecond(),
                                   capture::bitsPerPixel(mode.pixelFormat)));
    }
    // By depth, rate and diagonal; width and height break the remaining ties
    // so that equal modes end up next to each other.
    const auto key = [](const VideoMode &mode) {
        return std::make_tuple(mode.bitsPerPixel(), mode.frameRate(),
                               frameDiagonal(mode.size().width(), mode.size().height()), mode.size().width(),
                               mode.size().height());
    };
    std::sort(modes.begin(), modes.end(), [&key](const VideoMode &a, const VideoMode &b) { return key(a) < key(b); });
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());

    VideoDevice::Inputs inputs;
    for (const CaptureInput &input : description.inputs) {
        const VideoDevice::Input kind = inputOfKind(input.kind);
        if (kind == VideoDevice::UnknownInput)
            qDebug() << "VideoDevice: Unknown input connector supported:" << input.name;
        else
            inputs |= kind;
    }

    VideoDevice::ImagePropertyFlags properties;
    for (VideoDevice::ImageProperty property : AllImageProperties) {
        const CaptureControl control = controlOf(property);
        if (std::any_of(description.controls.begin(), description.controls.end(),
                        [control](const CaptureControlRange &range) { return range.control == control; }))
            properties |= property;
    }

    auto capabilities = std::make_unique<VideoDeviceCapabilities>();
    capabilities->setVideoModes(modes);
    capabilities->setInputs(inputs);
    capabilities->setImageProperties(properties);
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    m_capabilities = std::move(capabilities);
}

// ---------------------------------------------------------------------------
// Inputs

void CaptureDeviceWorker::setInput(VideoDevice::Input input)
{
    CaptureDeviceWorker *const self = this;
    CaptureThread::instance()->post([self, input] { self->asyncSetInput(int(input)); });
}

VideoDevice::Input CaptureDeviceWorker::input() const
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    return m_input;
}

void CaptureDeviceWorker::asyncSetInput(int input)
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    routeInputLocked(input);
}

void CaptureDeviceWorker::routeInputLocked(int input)
{
    try {
        if (m_description.inputs.empty())
            throw Error(QStringLiteral("No crossbar found for device"));
        const auto &inputs = m_description.inputs;
        const auto found = std::find_if(inputs.begin(), inputs.end(), [input](const CaptureInput &candidate) {
            return inputOfKind(candidate.kind) == input;
        });
        if (found == inputs.end())
            throw Error(QStringLiteral("Couldn't route crossbar"));
        if (const std::error_code error = m_source->setInput(int(found - inputs.begin())))
            throw captureError(error);
        m_input = VideoDevice::Input(input);
        // Another camera: its signal and colour system are found anew.
        if (m_stream)
            m_stream->detectAgain(colourSystemLocked());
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

void CaptureDeviceWorker::setColourSystem(VideoDevice::Input input, capture::ColourSystem system)
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    m_colourSystems[input] = system;
    if (m_stream && input == m_input)
        m_stream->detectAgain(system);
}

capture::ColourSystem CaptureDeviceWorker::colourSystemLocked() const
{
    const auto found = m_colourSystems.find(m_input);
    return found != m_colourSystems.end() ? found->second : capture::ColourSystem::Unknown;
}

void CaptureDeviceWorker::play()
{
    queue(&CaptureDeviceWorker::asyncPlay);
}

void CaptureDeviceWorker::stop()
{
    queue(&CaptureDeviceWorker::asyncStop);
}

void CaptureDeviceWorker::asyncPlay()
{
    // The lock is held throughout, so the stream cannot be stopped under a
    // running call (the facade's teardown stops it on its own thread).
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (!m_initialized)
            throw Error(QStringLiteral("Device is not initialized"));
        if (m_playing) {
            qDebug() << "VideoDevice: Playback is already started";
            return;
        }
        auto stream = std::make_unique<CaptureStream>(m_source, m_device);
        stream->detectAgain(colourSystemLocked());
        if (const std::error_code error = stream->start())
            throw captureError(error);
        m_stream = std::move(stream);
        m_playing = true;
        emit playing();
    } catch (const Error &error) {
        qWarning() << "VideoDevice: Couldn't start playback";
        qDebug() << error;
    }
}

void CaptureDeviceWorker::asyncStop()
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (!m_initialized)
            throw Error(QStringLiteral("Device is not initialized"));
        if (!m_playing) {
            qDebug() << "VideoDevice: Playback is not started";
            return;
        }
        stopStreamLocked();
        m_playing = false;
        emit stopped();
    } catch (const Error &error) {
        qWarning() << "VideoDevice: Couldn't stop playback";
        qDebug() << error;
    }
}

// ---------------------------------------------------------------------------
// Picture properties

int CaptureDeviceWorker::toDeviceValue(double value, int minimum, int maximum)
{
    const double range = double(qint64(maximum) - qint64(minimum));
    const qint64 result = qint64(minimum) + nearest(range * limited(value));
    return int(std::clamp<qint64>(result, minimum, std::max(minimum, maximum)));
}

double CaptureDeviceWorker::fromDeviceValue(int value, int minimum, int maximum)
{
    if (maximum == minimum)
        return 0.0;
    const double normalised = double(qint64(value) - minimum) / double(qint64(maximum) - minimum);
    return std::clamp(normalised, 0.0, 1.0);
}

std::optional<CaptureControlRange> CaptureDeviceWorker::controlRangeLocked(VideoDevice::ImageProperty property) const
{
    const CaptureControl control = controlOf(property);
    for (const CaptureControlRange &range : m_description.controls) {
        if (range.control == control)
            return range;
    }
    return std::nullopt;
}

void CaptureDeviceWorker::setImageProperties(const VideoDevice::ImageProperties &properties)
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    m_requestedImageProperties = unshared(properties);
    queue(&CaptureDeviceWorker::asyncSetImageProperties);
}

VideoDevice::ImageProperties CaptureDeviceWorker::imageProperties() const
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    return unshared(m_imageProperties);
}

VideoDevice::ImageProperties CaptureDeviceWorker::defaultImageProperties() const
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    return unshared(m_defaultImageProperties);
}

void CaptureDeviceWorker::resetImageProperties()
{
    queue(&CaptureDeviceWorker::asyncResetImageProperties);
}

void CaptureDeviceWorker::asyncSetImageProperties()
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (m_description.controls.empty())
            throw Error(QStringLiteral("Not supported"));
        for (auto it = m_requestedImageProperties.constBegin(); it != m_requestedImageProperties.constEnd(); ++it) {
            const double value = limited(it.value());
            const std::optional<CaptureControlRange> range = controlRangeLocked(it.key());
            if (!range) {
                qDebug().noquote() << "VideoDevice: Image property is not supported:"
                                   << VideoDevice::imagePropertyName(it.key());
                continue;
            }
            const int deviceValue = toDeviceValue(value, range->minimum, range->maximum);
            if (!m_source->setControl(range->control, deviceValue))
                m_imageProperties.insert(it.key(), value);
            else
                qDebug().noquote() << "VideoDevice: Couldn't set image property:"
                                   << VideoDevice::imagePropertyName(it.key());
        }
    } catch (const Error &error) {
        qDebug().nospace() << "VideoDevice: Couldn't change image properties\n" << error;
    }
}

void CaptureDeviceWorker::asyncResetImageProperties()
{
    const CaptureLockGuard<std::recursive_mutex> lock(m_lock);
    if (m_detached)
        return;
    try {
        if (m_description.controls.empty())
            throw Error(QStringLiteral("Not supported"));
        for (VideoDevice::ImageProperty property : AllImageProperties) {
            const std::optional<CaptureControlRange> range = controlRangeLocked(property);
            if (!range)
                continue;
            m_source->setControl(range->control, range->defaultValue);
            const double normalised = fromDeviceValue(range->defaultValue, range->minimum, range->maximum);
            m_imageProperties.insert(property, normalised);
            m_defaultImageProperties.insert(property, normalised);
        }
    } catch (const Error &error) {
        qDebug().nospace() << "VideoDevice: Couldn't reset image properties\n" << error;
    }
}
