#pragma once

// A scripted em28xx-like V4L2 device set for the driver tests: nodes with
// capabilities, formats, sizes, intervals, standards, inputs and controls, a
// memory-mapped capture queue fed by the test (or automatically), and hooks
// for failures and unplugging. Thread-safe.

#include "device/directshow/platform/v4l2/v4l2io.h"

#include <linux/videodev2.h>

#include <QString>

#include <array>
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

struct FakeNode
{
    QString path = QStringLiteral("/dev/video0");
    bool v4l2 = true; ///< false: QUERYCAP fails with ENOTTY
    int openError = 0; ///< errno of open(), 0: opens
    std::string driver = "em28xx";
    std::string card = "EM2860/SAA711X Reference Design";
    std::string bus = "usb-0000:00:14.0-2";
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;

    std::vector<std::uint32_t> pixelFormats = {V4L2_PIX_FMT_YUYV};
    /// Discrete sizes; when empty, `stepwise` (or no sizes at all without it).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> discreteSizes;
    std::optional<v4l2_frmsize_stepwise> stepwise = v4l2_frmsize_stepwise{48, 720, 1, 32, 576, 1};
    bool continuousSizes = false;
    /// Discrete intervals; when empty, `intervalRange` (or ENOTTY without it).
    std::vector<v4l2_fract> intervals;
    std::optional<v4l2_frmival_stepwise> intervalRange;
    bool timePerFrame = false; ///< G_PARM reports V4L2_CAP_TIMEPERFRAME

    std::vector<std::pair<v4l2_std_id, std::string>> standards = {
        {V4L2_STD_NTSC_M, "NTSC-M"}, {V4L2_STD_PAL_BG, "PAL-BG"}, {V4L2_STD_PAL_M, "PAL-M"}, {V4L2_STD_SECAM, "SECAM"}};
    std::vector<FakeInput> inputs = {{"Composite1", V4L2_INPUT_TYPE_CAMERA}, {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    std::vector<v4l2_queryctrl> controls = defaultControls();

    // Current state
    std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
    std::uint32_t width = 720;
    std::uint32_t height = 576;
    std::uint32_t rowPadding = 0; ///< bytes added to each row of a packed format
    v4l2_std_id standard = V4L2_STD_PAL_BG;
    int input = 0;
    v4l2_fract timePerFrameValue = {1, 25};
    std::map<std::uint32_t, std::int32_t> values;
    int standardChanges = 0;

    static std::vector<v4l2_queryctrl> defaultControls();
    static v4l2_queryctrl control(std::uint32_t id, std::int32_t minimum, std::int32_t maximum, std::int32_t step,
                                  std::int32_t defaultValue, std::uint32_t flags = 0);
};

class FakeV4l2Io final : public vcap::v4l2::V4l2Io
{
public:
    void addNode(const FakeNode &node);
    /// The node leaves the listing; its open descriptors fail with ENODEV.
    void unplug(const QString &path);
    FakeNode node(const QString &path) const;

    /// The next `times` ioctls `request` (on any node) fail with `error`.
    void failIoctl(unsigned long request, int error, int times = 1);

    /// Fills the oldest queued buffer of `path` with `data` (cut to the buffer)
    /// and makes it ready; false when no buffer is queued.
    bool deliver(const QString &path, const std::vector<std::uint8_t> &data, std::uint32_t flags = 0,
                 std::optional<std::uint32_t> bytesUsed = std::nullopt);
    /// While on, every queued buffer of `path` is filled in turn, one per
    /// `frameMs`, with the 4-byte YUYV group `inputColours[input]` repeated.
    void setAutoFrames(const QString &path, bool on, std::vector<std::array<std::uint8_t, 4>> inputColours = {},
                       int frameMs = 10);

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
        std::uint32_t sequence = 0;
    };

    State *stateOfLocked(int fd);
    /// The newest node at `path` (a replugged node is added again).
    State *findLocked(const QString &path);
    const State *findLocked(const QString &path) const;
    int ioctlLocked(State &state, unsigned long request, void *argument);
    std::uint32_t bytesPerLineLocked(const State &state) const;
    std::uint32_t sizeImageLocked(const State &state) const;
    bool fillLocked(State &state, const std::vector<std::uint8_t> *data, std::uint32_t flags,
                    std::optional<std::uint32_t> bytesUsed);

    mutable std::mutex m_lock; // guards everything below
    std::condition_variable m_changed; // a frame became ready or a node went away
    mutable std::condition_variable m_polled; // m_polls grew
    int m_polls = 0;
    std::vector<State> m_nodes;
    std::map<int, std::size_t> m_descriptors; // descriptor -> index in m_nodes
    int m_nextDescriptor = 3;
    int m_mapped = 0;
    std::map<unsigned long, std::pair<int, int>> m_failures; // request -> (errno, times)
};
