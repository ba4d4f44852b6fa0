#pragma once

#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/virtual/testpatternpainter.h"

#include <array>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace platform {
namespace virt {

/// Everything a virtual device is made of. The defaults describe a two-input
/// analogue grabber; tests change any field before plugging the device in.
struct VirtualDeviceConfig
{
    QString name = QStringLiteral("USB 2861 Video");
    QString description = QStringLiteral("Virtual grabber");
    DeviceKind kind = DeviceKind::Video;

    bool previewPin = true;
    bool capturePin = true;

    bool crossbar = true;
    /// Whether the crossbar is also found when asked for the interleaved media type.
    bool crossbarForInterleaved = false;
    std::vector<LONG> crossbarInputs = {PhysConn_Video_Composite, PhysConn_Video_SVideo};
    std::vector<LONG> crossbarOutputs = {PhysConn_Audio_Line, PhysConn_Video_VideoDecoder};
    /// Input pin routed to the video decoder output when the device arrives.
    LONG routedInput = 0;

    bool pictureControl = true;
    /// Ranges indexed by VideoProcAmpProperty.
    std::array<PropertyRange, VideoProcAmpPropertyCount> ranges = defaultRanges();

    std::vector<FormatCapability> formats = defaultFormats();
    /// Current format when the device arrives; the first record's format when unset.
    std::optional<VideoFormat> initialFormat;

    /// true: frames come at the current format's rate; false: only when pushed.
    bool timed = true;

    static std::array<PropertyRange, VideoProcAmpPropertyCount> defaultRanges();
    static std::vector<FormatCapability> defaultFormats();
};

/// A capability record for one size, one interval and one subtype, as a simple
/// analogue grabber reports them.
FormatCapability makeCapability(const GUID &subtype, int bitCount, LONG width, LONG height, REFERENCE_TIME interval);

/// A software capture device: a live test picture per input, picture properties
/// that change the pixels, and hooks for tests. Thread-safe.
class VirtualDevice final : public CaptureSource
{
public:
    explicit VirtualDevice(const VirtualDeviceConfig &config);
    ~VirtualDevice() override;

    // CaptureSource
    QString friendlyName() const override;
    QString description() const override;
    DeviceKind kind() const override;
    bool isPresent() const override;
    bool hasPin(const GUID &category) const override;
    std::vector<FormatCapability> capabilities() const override;
    HRESULT currentFormat(VideoFormat *format) const override;
    HRESULT setFormat(const VideoFormat &format) override;
    bool hasCrossbar(const GUID *type) const override;
    HRESULT crossbarPins(std::vector<LONG> *outputTypes, std::vector<LONG> *inputTypes) const override;
    HRESULT routedInput(LONG outputPin, LONG *inputPin) const override;
    HRESULT route(LONG outputPin, LONG inputPin) override;
    bool hasPictureControl() const override;
    HRESULT propertyRange(LONG property, PropertyRange *range) const override;
    HRESULT property(LONG property, LONG *value, LONG *flags) const override;
    HRESULT setProperty(LONG property, LONG value, LONG flags) override;
    HRESULT startStreaming() override;
    void stopStreaming() override;
    HRESULT waitFrame(NativeFrame *frame) override;
    void interrupt() override;

    // Test interface
    void setPresent(bool present);
    bool isStreaming() const;
    /// Queues `count` frames for the streaming thread; false when not streaming.
    bool pushFrames(int count = 1);
    /// Switches between frames at the format's rate and frames only when pushed.
    void setTimed(bool timed);
    /// Changes the native format in the middle of a stream (no checks).
    void changeFormat(const VideoFormat &format);
    /// The next sample reports `mediaType` as its changed media type.
    void forceNextSampleType(const AM_MEDIA_TYPE &mediaType);
    /// The next sample's actual data length is cut to `length` bytes.
    void truncateNextSample(long length);
    /// Called by interrupt() (a graph's Stop() interrupts the stream before it
    /// waits for the streaming thread), on the interrupting thread, with no lock
    /// held; null to remove it.
    void setInterruptHook(std::function<void()> hook);
    /// Physical type of the input routed to the decoder, 0 when none.
    LONG routedInputType() const;
    std::uint64_t framesProduced() const;

    /// Colour (0xAARRGGBB) of the test picture of an input of physical type
    /// `inputType` at (x, y), with the picture properties at their defaults:
    /// TestPatternPainter::patternColour().
    static std::uint32_t patternColour(LONG inputType, int x, int y, int width, int height);

private:
    /// The input whose pattern is shown: the routed one, composite without a crossbar.
    LONG shownInputLocked() const;
    void renderFrameLocked();
    bool fitsCapability(const VideoFormat &format, VideoFormat *accepted) const;
    REFERENCE_TIME intervalLocked() const;

    const VirtualDeviceConfig m_config;

    mutable std::mutex m_lock;      // guards every member below; never held while calling out
    std::condition_variable m_wake; // waitFrame() waits on it
    bool m_present = true;
    bool m_timed;
    VideoFormat m_format;
    LONG m_routedInput;
    std::array<LONG, VideoProcAmpPropertyCount> m_values{};
    bool m_streaming = false;
    bool m_interrupted = false;
    int m_pushed = 0;
    std::chrono::steady_clock::time_point m_nextFrame;
    std::uint64_t m_frames = 0;
    std::shared_ptr<AM_MEDIA_TYPE> m_forcedType;
    long m_lengthLimit = -1;
    std::function<void()> m_interruptHook;

    // Picture: the painter keeps the pattern (redrawn when m_baseDirty) and
    // the frame with its caption strip; m_native is that frame converted.
    TestPatternPainter m_painter;
    bool m_baseDirty = true;
    std::vector<BYTE> m_native;
};

} // namespace virt
} // namespace platform
