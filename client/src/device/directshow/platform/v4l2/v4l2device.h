#pragma once

#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/v4l2/v4l2io.h"
#include "device/directshow/platform/v4l2/v4l2pixelformat.h"

#include <linux/videodev2.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
namespace v4l2 {

/// What the V4L2 driver learnt about a node when it listed it.
struct V4l2NodeInfo
{
    QString path;
    QString driver;
    QString card;
    QString busInfo;
    /// An analogue grabber: inputs and TV standards (em28xx also drives webcams).
    bool analogue = false;
};

/// One V4L2 capture node as a capture source. The node is opened on first use
/// and stays open until the object goes; every ioctl runs under the object's
/// lock, waiting for a frame does not.
class V4l2Device final : public CaptureSource
{
public:
    V4l2Device(V4l2IoPtr io, const V4l2NodeInfo &node);
    ~V4l2Device() override;

    const V4l2NodeInfo &node() const { return m_node; }
    /// The node went away: every operation fails with resultFromErrno(ENODEV).
    void markGone();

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

    /// The connector type an input of V4L2 `type` named `name` shows on the crossbar.
    static LONG connectorType(std::uint32_t type, const QString &name);

    /// How long one wait for a frame blocks before it looks at interruptions again.
    static constexpr int PollIntervalMs = 40;

private:
    struct Record
    {
        FormatCapability capability;
        V4l2PixelFormat pixelFormat;
    };

    struct Buffer
    {
        void *address = nullptr;
        std::size_t length = 0;
    };

    HRESULT openLocked() const;
    void closeLocked() const;
    /// Runs one ioctl on the open node; a failure becomes resultFromErrno, and
    /// ENODEV also marks the device gone and closes it. `quiet` errno values
    /// are not logged.
    HRESULT ioctlLocked(unsigned long request, void *argument, int quiet = 0) const;
    /// `quiet` for a request whose every refusal is an answer.
    static constexpr int AnyRefusal = -1;
    /// Asks the node something it may refuse (a list's end, a feature it
    /// lacks): true when it answered. Only ENODEV is logged, and handled as
    /// by ioctlLocked().
    bool probeLocked(unsigned long request, void *argument) const;
    /// The node's current format as a video format, with its pixel format
    /// and the driver's own record of it.
    HRESULT readFormatLocked(VideoFormat *format, V4l2PixelFormat *pixelFormat, v4l2_pix_format *pix) const;
    void loseLocked() const;
    void loadDescriptionLocked() const;
    void loadFormatsLocked() const;
    void loadControlsLocked() const;
    void addRangeRecordsLocked(const V4l2PixelFormat &pixelFormat, const v4l2_frmsize_stepwise *range) const;
    /// Whether the device takes `width` x `height` of `fourcc` as it is; true
    /// when it cannot be asked.
    bool takesLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
    std::vector<REFERENCE_TIME> intervalsLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
    REFERENCE_TIME defaultIntervalLocked(LONG rows) const;
    /// The current standard's line count (525 or 625), 0 when unknown or mixed.
    int currentLinesLocked() const;
    /// The standard a change to `lines` selects: the generic one of that line count.
    std::uint64_t standardForLinesLocked(int lines) const;
    /// Once, for the default mode: a device whose signal clearly has the other
    /// line count is switched to it.
    void followSignalLocked() const;
    void releaseBuffersLocked();

    const V4l2IoPtr m_io;
    const V4l2NodeInfo m_node;

    mutable std::mutex m_lock;      // guards every member below; held over single ioctls, not while polling
    std::condition_variable m_idle; // signalled when a frame wait leaves its poll
    mutable int m_fd = -1;
    mutable bool m_present = true;

    // Loaded once, on first use.
    mutable bool m_describedLoaded = false;
    mutable std::vector<LONG> m_inputTypes;
    mutable std::vector<std::uint64_t> m_standards; // ids in the device's order
    mutable bool m_signalFollowed = false;          // the default mode's standard was checked against the signal
    bool m_rateSettable = true;                     // S_PARM has not been refused
    mutable bool m_formatsLoaded = false;
    mutable std::vector<Record> m_records;
    mutable bool m_controlsLoaded = false;
    mutable std::array<PropertyRange, VideoProcAmpPropertyCount> m_ranges{};

    // Streaming
    bool m_streaming = false;
    bool m_interrupted = false;
    bool m_waiting = false; // a waitFrame() is polling outside the lock
    std::vector<Buffer> m_buffers;
    int m_held = -1; // buffer index handed out by the last waitFrame()
    VideoFormat m_streamFormat;
    V4l2PixelFormat m_streamPixelFormat;
    std::uint32_t m_bytesPerLine = 0;
    bool m_repack = false;
    std::vector<BYTE> m_packed;
};

} // namespace v4l2
} // namespace platform
