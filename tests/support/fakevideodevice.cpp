#include "support/fakevideodevice.h"

#include <QTimer>

FakeVideoDevice::FakeVideoDevice(QObject *parent)
    : FakeVideoDevice(makeInfo(), VideoDevice::Composite | VideoDevice::SVideo, parent)
{}

FakeVideoDevice::FakeVideoDevice(const DeviceInfo &info, VideoDevice::Inputs inputs, QObject *parent)
    : VideoDevice(info, parent)
    , m_inputs(inputs)
{
    for (auto p : {Hue, Saturation, Brightness, Contrast, Sharpness})
        m_defaults.insert(p, 0.25);
    m_values = m_defaults;
}

FakeVideoDevice::~FakeVideoDevice()
{
    // Done while this class's overrides still exist; from the base destructor a virtual call would
    // no longer reach them.
    detachAllSinks();
}

DeviceInfo FakeVideoDevice::makeInfo()
{
    DeviceInfo info;
    info.setId(0);
    info.setName(QStringLiteral("Fake grabber"));
    info.setType(Device::Video);
    return info;
}

void FakeVideoDevice::finishInitialization()
{
    m_initialized = true;
    notifyInitialized();
    emit initialized(true);
}

void FakeVideoDevice::initialize(const DeviceSettings *settings)
{
    const auto *videoSettings = dynamic_cast<const VideoDeviceSettings *>(settings);
    // Null or settings of another type are recorded as default settings, so the list still grows
    // by one per call.
    initializeCalls.append(videoSettings ? *videoSettings : VideoDeviceSettings());
    if (videoSettings && videoSettings->input() != UnknownInput)
        m_input = videoSettings->input();
    // initializeSucceeds is read when the timer fires, so it can still be changed after
    // initialize() returns.
    QTimer::singleShot(0, this, [this] {
        m_initialized = initializeSucceeds;
        m_values = m_defaults; // a new graph starts from the device's defaults
        if (m_initialized)
            notifyInitialized();
        emit initialized(m_initialized);
    });
}

void FakeVideoDevice::setInput(Input input)
{
    setInputCalls.append(input);
    // Decided at the call, not in the timer: with routingFailures at 1, two calls in a row give
    // one failure, then one success.
    const bool fails = routingFailures > 0;
    if (fails)
        --routingFailures;
    QTimer::singleShot(0, this, [this, input, fails] {
        if (!fails)
            m_input = input;
        emit inputChanged(!fails);
    });
}

void FakeVideoDevice::setImageProperties(const ImageProperties &properties)
{
    setImagePropertiesCalls.append(properties);
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        m_values.insert(it.key(), it.value());
}

VideoDeviceCapabilities FakeVideoDevice::capabilities() const
{
    VideoDeviceCapabilities caps;
    caps.setInputs(m_inputs);
    caps.setVideoModes({VideoMode(QSize(720, 576), 25, 16), VideoMode(QSize(640, 480), 30, 16)});
    return caps;
}

void FakeVideoDevice::play()
{
    ++m_playRequests;
    request(true);
}

void FakeVideoDevice::stop()
{
    ++m_stopRequests;
    // The hook runs before the flag changes, so it can still see isPlaying() as true.
    if (onStop)
        onStop();
    request(false);
}

void FakeVideoDevice::applyRequests()
{
    for (bool playing : qAsConst(m_pendingRequests))
        m_playing = playing;
    m_pendingRequests.clear();
}

void FakeVideoDevice::request(bool playing)
{
    if (m_deferred)
        m_pendingRequests.append(playing);
    else
        m_playing = playing;
}
