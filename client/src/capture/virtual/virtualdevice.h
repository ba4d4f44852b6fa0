#pragma once

// A software analogue grabber: what the virtual grabber driver plugs in.

#include "capture/capturesource.h"
#include "capture/colourstandards.h"
#include "capture/virtual/testpatternpainter.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

/// What the device's decoder tells of the signal (querySignal()), after the
/// decoders of the grabbers met in the field.
enum class VirtualDecoder {
    LinesOnly, ///< saa711x: the line count of a locked signal (all the standards of it)
    Exact,     ///< tvp5150: the standards of the signal's colour system
    None,      ///< usbtv: cannot tell (NotSupported)
};

/// Everything a virtual device is made of. The defaults describe a two-input
/// analogue grabber; tests change any field before plugging the device in.
struct VirtualDeviceConfig
{
    // The rest of the program and its tests know the virtual grabber by these two.
    QString name = QStringLiteral("USB 2861 Video");
    QString description = QStringLiteral("Virtual grabber");

    /// Empty: a device without inputs, which shows the composite picture.
    std::vector<CaptureInput> inputs = defaultInputs();
    /// Selected when the device arrives.
    int initialInput = 0;

    /// The first one is decoded when the device arrives.
    std::vector<CaptureStandard> standards = defaultStandards();
    VirtualDecoder decoder = VirtualDecoder::LinesOnly;
    /// The colour system of the source connected to every input when the
    /// device arrives (setSource() changes one input's).
    capture::ColourSystem sourceSystem = capture::ColourSystem::Pal;

    std::vector<CaptureMode> modes = defaultModes();
    /// Current mode when the device arrives; the first of `modes` when unset.
    std::optional<CaptureMode> initialMode;

    std::vector<CaptureControlRange> controls = defaultControls();

    /// true: frames come at the current mode's rate; false: only when pushed.
    bool timed = true;
    /// The frame nearest each whole second of the monotonic clock (it begins
    /// within half a frame period of it) is white, as a beep of the virtual
    /// sound starts then: what a recording's sync is measured by. Off by
    /// default, for the pictures' sake (LUMIVANE_VIRTUAL_FLASH=1 turns it on
    /// for the program).
    bool flashes = false;

    static std::vector<CaptureInput> defaultInputs();
    /// The seven colour systems (capture::colourSystems()), each with the id
    /// capture::standardsOf() gives, its name (capture::nameOf()) and its line
    /// count: PAL first.
    static std::vector<CaptureStandard> defaultStandards();
    static std::vector<CaptureMode> defaultModes();
    static std::vector<CaptureControlRange> defaultControls();
};

/// A software capture source that behaves as an analogue grabber: a live test
/// picture per input with a bar moving across it, picture controls that change
/// the pixels, and hooks for tests. Frames are drawn in BGRA by the
/// TestPatternPainter and converted to the current mode's pixel format on the
/// thread that waits for them. Thread-safe.
///
/// Its signal runs from start(): frame n begins a frame period after frame
/// n - 1. Its timestamp (on the monotonic clock) is when it is whole, a frame
/// period after it begins, as the grabbers' drivers stamp a buffer when it
/// completes. Frames of 576 and 480 rows are two fields, the top one taken
/// when the frame begins and the bottom one half a frame period later; they are
/// labelled Interlaced, the order unnamed, as em28xx labels its buffers.
/// Smaller frames are progressive, taken at the frame's time. Timed, a frame
/// comes once it is whole, a frame period after its time, and frames nobody
/// waited for in time are lost, as a grabber without a free buffer loses
/// them. Pushed, each push takes the signal's next frame at once: pushed
/// frames are a frame period apart however fast they come, and can run ahead
/// of the clock; a wait for one has no time limit (only a stall ends waits
/// with NoFrame), so a test's pace never looks like a lost signal. Sequence
/// numbers count the frames handed out since start().
///
/// Each input has a source: a colour system and a signal, on or off. The
/// picture is what a decoder makes of it under the current standard:
/// - the standard's colour system is the source's: the test picture in colour;
/// - the same line count, another colour system: the same picture without
///   colour (R = G = B, the luma only), as a decoder that finds no carrier
///   gives;
/// - the other line count: that grey picture, and the frames come at the
///   source's frame rate (1/25 s for 625 lines, 1001/30000 s for 525)
///   whatever the mode says;
/// - no signal: frames at the mode's rate, every pixel alike: black, or
///   with a decoder that cannot tell (None) flat blue, so that a lost
///   signal is told by the flat picture rather than by its colour.
/// A standard that holds several colour systems decodes the first of them in
/// the order of capture::colourSystems().
class VirtualDevice final : public CaptureSource
{
public:
    explicit VirtualDevice(const VirtualDeviceConfig &config);
    ~VirtualDevice() override;

    // CaptureSource
    QString name() const override;
    QString description() const override;
    QString nodePath() const override { return QString(); }
    bool isPresent() const override;
    std::error_code describe(CaptureDescription *description) const override;
    std::error_code currentMode(CaptureMode *mode) const override;
    std::error_code setMode(const CaptureMode &mode) override;
    std::error_code currentInput(int *index) const override;
    std::error_code setInput(int index) override;
    std::error_code currentStandard(std::uint64_t *id) const override;
    /// EBUSY for another standard while streaming, as em28xx answers.
    std::error_code setStandard(std::uint64_t id) override;
    std::error_code control(CaptureControl control, int *value) const override;
    /// A value outside the control's range fails with EINVAL and changes nothing.
    std::error_code setControl(CaptureControl control, int value) override;
    /// EBUSY when already streaming; NotSupported when the current mode's pixel
    /// format cannot be drawn.
    std::error_code start() override;
    void stop() override;
    /// By the decoder class, for the current input's source: LinesOnly
    /// V4L2_STD_625_50 or V4L2_STD_525_60, Exact capture::standardsOf() its
    /// colour system, both 0 without a signal; None NotSupported, as a device
    /// without standards. Allowed while streaming.
    std::error_code querySignal(std::uint64_t *standards) const override;
    /// NotStreaming when stopped (also for a wait that stop() ends).
    std::error_code waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout) override;
    void interrupt() override;

    // Test interface: plain calls for the driver and for tests, never used by
    // the program's capture code.

    /// Plugs the device in or out; out, every call fails with DeviceGone and a
    /// waitFrame() in progress returns so.
    void setPresent(bool present);
    bool isStreaming() const;
    /// Queues `count` frames for the waiting thread; false when not streaming
    /// or stalled (the frames are lost).
    bool pushFrames(int count = 1);
    /// Switches between frames at the mode's rate and frames only when pushed.
    void setTimed(bool timed);
    /// Changes the mode in the middle of a stream, without checking it against
    /// the described ones. Frames of a pixel format that cannot be drawn are empty.
    void changeMode(const CaptureMode &mode);
    /// The next frame's length is cut to `length` bytes (when shorter than the frame).
    void truncateNextFrame(std::size_t length);
    /// Called by interrupt(), on the interrupting thread with no lock held (the
    /// moment a stopping consumer has interrupted the stream and is about to
    /// wait for its thread); null to remove it.
    void setInterruptHook(std::function<void()> hook);
    /// The colour system of the source at `input` (0 for a device without
    /// inputs); false for an input the device lacks.
    bool setSource(int input, capture::ColourSystem system);
    /// A black-and-white source at `input`, of `lines` (625 or 525): no colour
    /// under any standard; a decoder that tells the colour system tells only
    /// its line count. false for an input the device lacks or another count.
    bool setMonochromeSource(int input, int lines);
    /// Connects (on) or disconnects the source at `input`; false for an input
    /// the device lacks. While streaming the next frame shows the change.
    bool setSignal(int input, bool on);
    /// From now on the stream stays on but no frame completes: waitFrame()
    /// returns NoFrame at its timeout (or waits on without one, until it is
    /// interrupted or the stream stops). Each start() while stalled counts
    /// `restarts` down; the one that brings it to 0 ends the stall and
    /// streams. -1 (any negative count): the stall never ends. 0: it ends at
    /// once, and the stream's frames begin again from now.
    void stall(int restarts);
    /// Index of the selected input, -1 when the device has none.
    int currentInputIndex() const;
    /// Frames made since the device was created.
    std::uint64_t framesProduced() const;

    /// Colour (0xAARRGGBB) of the test picture of an input of kind `input` at
    /// (x, y), with the picture controls at their defaults:
    /// TestPatternPainter::patternColour().
    static std::uint32_t patternColour(CaptureInputKind input, int x, int y, int width, int height);

private:
    /// The input whose pattern is shown: the selected one, composite without inputs.
    CaptureInputKind shownInputLocked() const;
    /// Index into m_config.controls, -1 when the device lacks `control`.
    int controlIndex(CaptureControl control) const;
    /// What the decoder makes of the current input's source.
    enum class Look {
        Colour, ///< the test picture
        Grey,   ///< the test picture, luma only
        Flat,   ///< no signal: every pixel alike
    };
    Look lookLocked() const;
    /// Draws the frame that begins at `time` into m_native.
    void renderFrameLocked(std::chrono::nanoseconds time);
    /// Whether frames of the current mode are two fields.
    bool interlacedLocked() const;
    /// The frame period of the signal: the mode's, or the source's where its
    /// line count is not the standard's.
    std::chrono::nanoseconds intervalLocked() const;

    struct Source
    {
        capture::ColourSystem system;
        bool signal = true;
        bool colour = true; // false: a black-and-white source of the system's line count
    };
    /// The source at the current input.
    const Source &sourceLocked() const;

    const VirtualDeviceConfig m_config;

    mutable std::mutex m_lock;      // guards every member below; never held while calling out
    std::condition_variable m_wake; // waitFrame() waits on it for frames, stop(), interrupt() and unplugging
    std::condition_variable m_idle; // stop() waits on it for the waitFrame() in progress to return
    bool m_present = true;
    bool m_timed;
    CaptureMode m_mode;
    int m_input;
    std::uint64_t m_standard = 0;
    std::vector<int> m_values; // one per entry of m_config.controls
    bool m_streaming = false;
    bool m_interrupted = false;
    int m_waiting = 0; // threads inside waitFrame()
    int m_pushed = 0;
    std::chrono::steady_clock::time_point m_nextFrame; // when the signal's next frame begins
    std::uint64_t m_frames = 0;
    std::uint32_t m_sequence = 0; // frames of the current stream
    std::optional<std::size_t> m_lengthLimit;
    std::function<void()> m_interruptHook;
    std::vector<Source> m_sources; // one per input; one for a device without inputs
    int m_stall = 0;               // start()s until the stall ends; 0: none, negative: for ever

    // Picture: the painter keeps the pattern (redrawn when m_baseDirty) and
    // the frame with its caption strip; m_native is that frame converted.
    TestPatternPainter m_painter;
    bool m_baseDirty = true;
    std::vector<std::uint32_t> m_plain; // a grey or flat frame before conversion
    std::vector<std::uint8_t> m_native;
};
