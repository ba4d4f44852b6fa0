#pragma once

// One V4L2 capture node as a capture source. v4l2device.cpp says what the
// node is (formats, sizes and rates, inputs, standards, controls) and sets
// it up; v4l2streaming.cpp streams from it.

#include "capture/capturesource.h"
#include "capture/v4l2/v4l2io.h"

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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

/// One V4L2 capture node. The node is opened on first use and stays open
/// until the object goes or the node does; every ioctl runs under the
/// object's lock, waiting for a frame does not.
///
/// A frame's road: the driver fills a memory-mapped buffer, waitFrame()
/// dequeues it and hands it out as it lies in the mapping (rows `stride`
/// apart), and the next waitFrame() queues it again.
class V4l2Device final : public CaptureSource
{
public:
    V4l2Device(V4l2IoPtr io, const V4l2NodeInfo &node);
    ~V4l2Device() override;

    const V4l2NodeInfo &node() const { return m_node; }
    /// The node went away: every operation fails with CaptureError::DeviceGone.
    void markGone();

    /// What an input of V4L2 `type` named `name` is: drivers type every
    /// analogue connector as a camera, so the name tells.
    static CaptureInputKind inputKind(std::uint32_t type, const QString &name);

    /// How long one wait for a frame blocks before it looks at interruptions again.
    static constexpr int PollIntervalMs = 40;

    // CaptureSource
    QString name() const override;
    QString description() const override;
    QString nodePath() const override { return m_node.path; }
    bool isPresent() const override;
    std::error_code describe(CaptureDescription *description) const override;
    std::error_code currentMode(CaptureMode *mode) const override;
    std::error_code setMode(const CaptureMode &mode) override;
    std::error_code currentInput(int *index) const override;
    std::error_code setInput(int index) override;
    std::error_code currentStandard(std::uint64_t *id) const override;
    std::error_code setStandard(std::uint64_t id) override;
    std::error_code control(CaptureControl control, int *value) const override;
    std::error_code setControl(CaptureControl control, int value) override;
    std::error_code start() override;
    void stop() override;
    std::error_code querySignal(std::uint64_t *standards) const override;
    std::error_code waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout) override;
    void interrupt() override;

private:
    struct Buffer
    {
        void *address = nullptr;
        std::size_t length = 0;
    };

    std::error_code openLocked() const;
    void closeLocked() const;
    /// Runs one ioctl on the open node. ENODEV also marks the device gone and
    /// closes it. Failures are logged, but for the errno value `quiet`.
    std::error_code ioctlLocked(unsigned long request, void *argument, int quiet = 0) const;
    /// `quiet` for a request whose every refusal is an answer.
    static constexpr int AnyRefusal = -1;
    /// Asks the node something it may refuse (a list's end, a feature it
    /// lacks): true when it answered. Only ENODEV is logged, and handled as
    /// by ioctlLocked().
    bool probeLocked(unsigned long request, void *argument) const;
    /// The node's current format, when it is one the program can convert.
    std::error_code readFormatLocked(CaptureMode *mode, v4l2_pix_format *pix) const;
    void loseLocked() const;

    void loadDescriptionLocked() const;
    void loadModesLocked() const;
    void loadControlsLocked() const;
    /// Adds a mode of each of `intervals` (the default rate when empty).
    void addModesLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
                        std::vector<v4l2_fract> intervals) const;
    void addRangeModesLocked(std::uint32_t fourcc, const v4l2_frmsize_stepwise *range) const;
    /// Whether the device takes `width` x `height` of `fourcc` as it is; true
    /// when it cannot be asked.
    bool takesLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
    std::vector<v4l2_fract> intervalsLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
    v4l2_fract defaultIntervalLocked(std::uint32_t rows) const;
    /// The current standard's line count (525 or 625), 0 when unknown or mixed.
    int currentLinesLocked() const;
    /// The standard a change to `lines` selects: the generic one of that line count.
    std::uint64_t standardForLinesLocked(int lines) const;
    /// Once, for the default mode: a device whose signal clearly has the other
    /// line count is switched to it.
    void followSignalLocked() const;
    const CaptureControlRange *controlRangeLocked(CaptureControl control) const;
    void releaseBuffersLocked();

    const V4l2IoPtr m_io;
    const V4l2NodeInfo m_node;

    mutable std::mutex m_lock;      // guards every member below; held over single ioctls, not while polling
    std::condition_variable m_idle; // signalled when a frame wait leaves its poll
    mutable int m_fd = -1;
    mutable bool m_present = true;

    // What the node offers, loaded once, on first use.
    mutable bool m_descriptionLoaded = false;
    mutable std::vector<CaptureInput> m_inputs;
    mutable std::vector<CaptureStandard> m_standards; // in the device's order
    mutable bool m_modesLoaded = false;
    mutable std::vector<CaptureMode> m_modes;
    mutable bool m_controlsLoaded = false;
    mutable std::vector<CaptureControlRange> m_controls;

    // How it is set up.
    mutable bool m_signalFollowed = false; // the default mode's standard was checked against the signal
    bool m_rateSettable = true;            // S_PARM has not been refused

    // What runs while streaming.
    bool m_streaming = false;
    bool m_interrupted = false;
    bool m_waiting = false; // a waitFrame() is polling outside the lock
    std::vector<Buffer> m_buffers;
    int m_held = -1; // buffer index handed out by the last waitFrame()
    std::uint32_t m_streamFormat = 0;
    CaptureField m_interlacedOrder = CaptureField::Interlaced; // of a buffer labelled V4L2_FIELD_INTERLACED
    int m_streamWidth = 0;
    int m_streamHeight = 0;
    int m_stride = 0;
    std::size_t m_frameLength = 0; // the least a buffer holds of a whole frame
    int m_damagedFrames = 0;       // dropped since the start: flagged by the driver
    std::uint32_t m_damagedSinceFrame = 0; // of those, since the last frame handed out
    int m_shortFrames = 0;         // dropped since the start: shorter than a frame
};
