#pragma once

// A scripted V4L2 device set for the driver tests, answering as the kernel's
// analogue grabber drivers do: nodes with capabilities, formats, sizes,
// intervals, standards, inputs and controls, a memory-mapped capture queue fed
// by the test (or automatically), and hooks for failures and unplugging.
// Profiles give the grabbers met in the field. Thread-safe.

#include "capture/v4l2/v4l2io.h"

#include <linux/videodev2.h>

#include <QString>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct FakeInput
{
    std::string name;
    std::uint32_t type;
};

/// How a node answers for picture sizes.
enum class FakeScaler {
    /// ENUM_FRAMESIZES lists `discreteSizes` or `stepwise`; S_FMT takes the
    /// nearest size of those.
    Listed,
    /// em28xx: one stepwise range whose limits follow the current standard;
    /// sizes are made even and pass through the bridge's scaler.
    Em28xx,
    /// stk1160: no size enumeration; the bridge drops columns and rows, so
    /// only some sizes come out as asked.
    Stk1160,
    /// usbtv: no size enumeration; always the standard's full frame.
    FullFrame,
};

/// How a node answers G_PARM and S_PARM.
enum class FakeParm {
    Settable,     ///< a camera: the rate can be set
    FromStandard, ///< em28xx: G_PARM reports the standard's period as settable, S_PARM is disabled
    Missing,      ///< neither exists
};

/// What VIDIOC_QUERYSTD can tell about the signal.
enum class FakeDecoder {
    LinesOnly, ///< saa711x class: only the line count of a locked signal
    ColourToo, ///< tvp5150: the exact standard
    None,      ///< QUERYSTD does not exist
};

/// How fast automatic frames come (FakeV4l2Io::setAutoFrames).
enum class FakePace {
    /// One a given number of milliseconds after each poll began; stamped a
    /// frame period of the node's standard apart.
    Fast,
    /// At the frame rate of the signal at the current input (40 ms for 625
    /// lines, 1001/30000 s for 525; the node's standard's without a signal)
    /// on the clock, whoever polls; stamped when each frame is whole, one
    /// such period apart. A frame that finds no buffer queued is lost.
    Signal,
};

struct FakeNode
{
    QString path = QStringLiteral("/dev/video0");
    bool v4l2 = true;  ///< false: QUERYCAP fails with ENOTTY
    int openError = 0; ///< errno of open(), 0: opens
    std::string driver = "em28xx";
    std::string card = "EM2860/SAA711X Reference Design";
    std::string bus = "usb-0000:00:14.0-2";
    /// The node's name in its kernel entry; empty: the system publishes no entry.
    std::string sysfsName = "EM2860/SAA711X Reference Design video";
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;

    std::vector<std::uint32_t> pixelFormats = em28xxFormats();
    FakeScaler scaler = FakeScaler::Em28xx;
    /// Listed scaler: discrete sizes; when empty, `stepwise` (or no sizes at all without it).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> discreteSizes;
    std::optional<v4l2_frmsize_stepwise> stepwise;
    bool continuousSizes = false;
    /// Listed sizes that S_FMT and TRY_FMT still turn into the first listed size.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> refusedSizes;
    /// Discrete intervals; when empty, `intervalRange` (or ENOTTY without it).
    std::vector<v4l2_fract> intervals;
    std::optional<v4l2_frmival_stepwise> intervalRange;
    FakeParm parm = FakeParm::FromStandard;

    /// The standards the node supports; ENUMSTD lists them as the kernel's
    /// video core does (0: no standards, ENODATA).
    v4l2_std_id tvnorms = V4L2_STD_ALL;
    FakeDecoder decoder = FakeDecoder::LinesOnly;
    /// The standard of the source connected to every input without an entry
    /// in `inputSignals`; 0: no signal.
    v4l2_std_id signal = 0;
    /// The sources of single inputs (input index -> standard, 0: none).
    std::map<int, v4l2_std_id> inputSignals;
    /// The sources are black and white: their standard gives only the line
    /// count; no colour under any standard, and tvp5150 names no system.
    bool monochromeSources = false;
    /// The sources' pictures carry a camera's noise: the auto frames' luma
    /// varies by a few levels from pixel to pixel (without a signal they stay flat).
    bool sourceNoise = false;
    std::vector<FakeInput> inputs = {{"Composite1", V4L2_INPUT_TYPE_CAMERA}, {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    std::vector<v4l2_queryctrl> controls = saa7113Controls();
    /// The field label of the format and of every buffer. em28xx, stk1160 and
    /// usbtv say V4L2_FIELD_INTERLACED for every standard, whichever field
    /// they fill first; webcams (em28xx's and uvcvideo) V4L2_FIELD_NONE.
    std::uint32_t field = V4L2_FIELD_INTERLACED;
    /// The clock buffers are stamped with: vb2 drivers set it for their queue.
    std::uint32_t timestampClock = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;

    // Current state; it outlives opening and closing, as a stick keeps it until replugged.
    std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
    std::uint32_t width = 720;
    std::uint32_t height = 576;
    std::uint32_t rowPadding = 0; ///< bytes added to each row of a packed format
    v4l2_std_id standard = V4L2_STD_PAL;
    int input = 0;
    v4l2_fract timePerFrameValue = {1, 25};
    std::map<std::uint32_t, std::int32_t> values;
    int standardChanges = 0;

    /// em28xx with a saa7113 decoder (the common two-input stick), in the given standard.
    static FakeNode em28xxSaa7113(v4l2_std_id standard = V4L2_STD_PAL);
    /// em28xx with a tvp5150 decoder, which recognises the colour system.
    static FakeNode em28xxTvp5150(v4l2_std_id standard = V4L2_STD_PAL);
    /// stk1160 with a saa7113 decoder; starts in NTSC.
    static FakeNode stk1160(v4l2_std_id standard = V4L2_STD_NTSC);
    /// usbtv; starts in NTSC.
    static FakeNode usbtv(v4l2_std_id standard = V4L2_STD_525_60);
    /// A USB webcam (uvcvideo) at /dev/video2: MJPEG and YUYV at listed sizes, no TV standards.
    static FakeNode webcam();

    static std::vector<std::uint32_t> em28xxFormats();
    static std::vector<v4l2_queryctrl> saa7113Controls();
    static v4l2_queryctrl control(std::uint32_t id, std::int32_t minimum, std::int32_t maximum, std::int32_t step,
                                  std::int32_t defaultValue, std::uint32_t flags = 0);
    /// The full frame of `standard`: 720 x 480 or 720 x 576.
    static std::uint32_t fullHeight(v4l2_std_id standard);
    /// How long the node takes for a frame: its standard's frame period
    /// (1/25 s, or 1001/30000 s for 525 lines), a camera's time per frame.
    std::chrono::nanoseconds framePeriod() const;
    /// The standard of the source at `input`; 0: no signal.
    v4l2_std_id signalAt(int input) const;
    /// How long a frame of the signal at the current input takes: 1/25 s for
    /// 625 lines, 1001/30000 s for 525; framePeriod() without a signal.
    std::chrono::nanoseconds signalPeriod() const;
    /// The entries of ENUMSTD for `tvnorms`, in the kernel's order.
    static std::vector<std::pair<v4l2_std_id, std::string>> enumerateStandards(v4l2_std_id tvnorms);
};

class FakeV4l2Io final : public V4l2Io
{
public:
    void addNode(const FakeNode &node);
    /// The node leaves the listing; its open descriptors fail with ENODEV.
    void unplug(const QString &path);
    FakeNode node(const QString &path) const;
    /// Connects a source of standard `signal` (0: none) to every input of
    /// the node at `path`; sources set for single inputs are forgotten.
    void setSignal(const QString &path, v4l2_std_id signal);
    /// Connects a source of standard `signal` (0: none) to one input.
    void setSignal(const QString &path, v4l2_std_id signal, int input);
    /// From now on the node streams but fills no buffer (deliver() and the
    /// automatic frames lose theirs). Each STREAMON that starts a stream
    /// while stalled counts `restarts` down; the one that brings it to 0
    /// ends the stall and streams. Negative: the stall never ends. 0: it
    /// ends at once.
    void stall(const QString &path, int restarts);

    /// The next `times` ioctls `request` (on any node) fail with `error`.
    void failIoctl(unsigned long request, int error, int times = 1);
    /// How often `request` reached the device (on any node), and how often any node was opened.
    int calls(unsigned long request) const;
    int opens() const;

    /// The next frame of `path`'s stream: fills the oldest queued buffer with
    /// `data` (cut to the buffer) and makes it ready, as the grabber drivers do.
    /// Its stamp is the monotonic clock for the stream's first frame and one
    /// frame period later for each frame after it; its number counts the
    /// buffers filled since the stream started, from 0. Without a queued
    /// buffer the frame is lost: false, and its time passes unnumbered.
    bool deliver(const QString &path, const std::vector<std::uint8_t> &data, std::uint32_t flags = 0,
                 std::optional<std::uint32_t> bytesUsed = std::nullopt);
    /// While on, every queued buffer of `path` is filled in turn, one per
    /// `frameMs` (FakePace::Fast), with the 4-byte group (YUYV, or UYVY when
    /// that is the node's format) `inputColours[input]` repeated, black for
    /// an input without one; as the decoder shows the source at the current
    /// input:
    /// - the colour given when the colour system the node's standard decodes
    ///   is the source's (capture::colourSystemOf(); of a standard of several
    ///   systems the first of capture::colourSystems() it holds);
    /// - its luma with U = V = 128 when it is another (the other line count too);
    /// - without a signal black (Y = 16), or with a decoder that cannot tell
    ///   (None) flat blue: flat, but not black.
    void setAutoFrames(const QString &path, bool on, std::vector<std::array<std::uint8_t, 4>> inputColours = {},
                       int frameMs = 10);
    /// The same at `pace`.
    void setAutoFrames(const QString &path, bool on, std::vector<std::array<std::uint8_t, 4>> inputColours,
                       FakePace pace);

    /// Calls of poll() so far; waitForPolls() blocks until there were `count`
    /// (false after `timeoutMs`). A test knows a frame wait is in progress once
    /// it has polled.
    int pollCount() const;
    bool waitForPolls(int count, int timeoutMs = 10000) const;

    int openDescriptors() const;
    int mappedBuffers() const;
    bool isStreaming(const QString &path) const;
    int queuedBuffers(const QString &path) const;

    // V4l2Io
    std::vector<QString> listDevices() override;
    bool identify(const QString &path, V4l2NodeIdentity *identity) override;
    int open(const QString &path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void *argument) override;
    void *mmap(int fd, std::size_t length, long offset, int *error) override;
    void munmap(void *address, std::size_t length) override;
    int poll(int fd, int timeoutMs) override;

private:
    struct Done
    {
        int index;
        std::uint32_t bytesUsed;
        std::uint32_t flags;
        timeval timestamp;
        std::uint32_t sequence;
    };

    struct State
    {
        FakeNode node;
        bool present = true;
        std::vector<std::vector<std::uint8_t>> buffers;
        std::deque<int> queued;
        std::deque<Done> done;
        bool streaming = false;
        bool autoFrames = false;
        std::vector<std::array<std::uint8_t, 4>> inputColours;
        int frameMs = 10;
        FakePace pace = FakePace::Fast;
        std::chrono::steady_clock::time_point nextDue; // FakePace::Signal: when the next frame is whole
        int stall = 0;                                 // STREAMONs until the stall ends; 0: none, negative: for ever
        // The stream's frame clock, from STREAMON.
        std::uint32_t sequence = 0;            // buffers filled
        std::int64_t frames = 0;               // frames of the signal, lost ones too
        std::chrono::nanoseconds firstTime{0}; // the first frame's stamp
    };

    State *stateOfLocked(int fd);
    /// The newest node at `path` (a replugged node is added again).
    State *findLocked(const QString &path);
    const State *findLocked(const QString &path) const;
    int ioctlLocked(State &state, unsigned long request, void *argument);
    /// What the node makes of the format `pix` (TRY_FMT); `pix` is changed to it.
    void adjustLocked(const State &state, v4l2_pix_format *pix) const;
    void describeLocked(const State &state, v4l2_pix_format *pix) const;
    /// Takes the signal's next frame into the oldest queued buffer: `data`,
    /// or the automatic picture without it. Stamped `time`, or one frame
    /// period of the node's standard after the frame before.
    bool fillLocked(State &state, const std::vector<std::uint8_t> *data, std::uint32_t flags,
                    std::optional<std::uint32_t> bytesUsed, std::optional<std::chrono::nanoseconds> time = {});
    /// The automatic picture's 4-byte group for what the current input shows.
    std::array<std::uint8_t, 4> autoColourLocked(const State &state) const;
    /// Starts the clock of FakePace::Signal: the next frame is whole a period from now.
    void restartPaceLocked(State &state);

    mutable std::mutex m_lock;                // guards everything below
    std::condition_variable m_changed;        // a frame became ready or a node went away
    mutable std::condition_variable m_polled; // m_polls grew
    int m_polls = 0;
    std::vector<State> m_nodes;
    std::map<int, std::size_t> m_descriptors; // descriptor -> index in m_nodes
    int m_nextDescriptor = 3;
    int m_mapped = 0;
    int m_opens = 0;
    std::map<unsigned long, std::pair<int, int>> m_failures; // request -> (errno, times)
    std::map<unsigned long, int> m_calls;                    // request -> count
};
