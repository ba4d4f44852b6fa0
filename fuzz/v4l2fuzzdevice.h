#pragma once

// A V4L2 device set whose every answer comes from a byte stream, for the V4L2
// driver's fuzzing harness, and the run that drives the driver over it. The
// same code reads the answers from a fuzz input (FuzzedDataProvider) or, when
// a model device is given, writes the model's answers into such an input: the
// seed corpus is recorded from the tests' scripted grabbers that way
// (v4l2seeds.cpp), so both sides decode a value exactly as it was encoded.

#include "capture/v4l2/v4l2io.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FuzzedDataProvider;

namespace fuzzv4l2 {

/// Where the answers come from, or go to.
class Channel
{
public:
    virtual ~Channel() = default;
    /// A value below `count`: read from the input, or `value` written to it.
    virtual std::uint32_t pick(std::uint32_t count, std::uint32_t value) = 0;
    /// A number of `bytes` bytes (1 to 8), read or written.
    virtual std::uint64_t number(unsigned bytes, std::uint64_t value) = 0;
    /// `size` bytes of `field`, read into it or written from it.
    virtual void bytes(unsigned char *field, std::size_t size) = 0;
};

/// Reads the answers from a fuzz input. Once the input is used up every pick
/// and number is 0, which the device turns into failures, so every run ends.
class InputChannel final : public Channel
{
public:
    explicit InputChannel(FuzzedDataProvider &input) : m_input(input) {}
    std::uint32_t pick(std::uint32_t count, std::uint32_t value) override;
    std::uint64_t number(unsigned bytes, std::uint64_t value) override;
    void bytes(unsigned char *field, std::size_t size) override;

private:
    FuzzedDataProvider &m_input;
};

/// Writes the answers as an input that InputChannel reads back the same:
/// picks and numbers go to the end (FuzzedDataProvider takes them from there,
/// last byte first), bytes to the front.
class RecordingChannel final : public Channel
{
public:
    std::uint32_t pick(std::uint32_t count, std::uint32_t value) override;
    std::uint64_t number(unsigned bytes, std::uint64_t value) override;
    void bytes(unsigned char *field, std::size_t size) override;

    std::vector<std::uint8_t> input() const;

private:
    void put(std::uint64_t range, std::uint64_t value);

    std::vector<std::uint8_t> m_front;
    std::vector<std::uint8_t> m_back; // in the order they are read
};

/// The V4L2 device set. Without a model, it answers from the channel: each
/// call fails with an errno of the input or succeeds with the records filled
/// from it, and mappings are buffers it owns. With a model, the model answers
/// and the answers are written to the channel. Either way it checks how the
/// driver uses it: no descriptor used after it was closed, no mapping
/// unmapped that was not handed out (or with another length); ends() says
/// whether anything is still open or mapped.
class FuzzedV4l2Io final : public V4l2Io
{
public:
    explicit FuzzedV4l2Io(Channel &channel, V4l2Io *model = nullptr);
    ~FuzzedV4l2Io() override;

    /// Called from a poll() with the channel's pick of an action (never 0),
    /// to do what another thread may do while the streaming thread waits.
    std::function<void(std::uint32_t action)> duringPoll;
    static constexpr std::uint32_t PollActions = 5;

    /// When set, every call and its outcome is written down here.
    std::vector<std::string> *trace = nullptr;

    /// Aborts with a message when a descriptor is open or a mapping is left.
    void checkAllReleased() const;
    /// Whether `length` bytes at `data` lie within one mapping handed out.
    bool isMapped(const void *data, std::size_t length) const;

    std::vector<QString> listDevices() override;
    bool identify(const QString &path, V4l2NodeIdentity *identity) override;
    int open(const QString &path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void *argument) override;
    void *mmap(int fd, std::size_t length, long offset, int *error) override;
    void munmap(void *address, std::size_t length) override;
    int poll(int fd, int timeoutMs) override;

    /// Longest mapping handed out; longer ones fail with ENOMEM.
    static constexpr std::size_t MaxMapping = 4u << 20;

private:
    void checkOpen(int fd, const char *call) const;
    void log(const std::string &call, long long result);
    /// 0 or -errno: the input's outcome of a call, or the model's `result`.
    int outcome(int result);
    void fill(unsigned long request, void *argument);

    Channel &m_channel;
    V4l2Io *const m_model;
    std::set<int> m_open;
    int m_nextDescriptor = 3;
    std::map<void *, std::vector<unsigned char>> m_owned; // mappings of the input's device
    std::map<void *, std::size_t> m_mapped;               // address -> length, either device
};

/// What the run does where it has a choice; the input decides when reading,
/// these values are written when recording.
struct RunPlan
{
    std::uint32_t scans = 1;        ///< listings before the device is used (1 to 3)
    std::uint32_t source = 0;       ///< which listed source is used
    std::uint32_t input = 0;        ///< the input chosen; one past the described ones is refused
    std::uint32_t standard = 0;     ///< 0 keeps the standard, n chooses the described one n - 1
    std::uint32_t mode = 0;         ///< 0 keeps the mode, n chooses the described one n - 1
    std::uint32_t controlValue = 0; ///< 0 default, 1 minimum, 2 maximum, 3 out of range
    std::uint32_t frames = 3;       ///< frames waited for (0 to 7)
    std::uint32_t finalScan = 0;    ///< 1: a listing before the end (the device may go)
};

/// Drives the V4L2 driver over `io` as the program does: lists the nodes (a
/// few times, as hot-plug events do), describes one source, reads its current
/// input, standard and mode and chooses others among the described ones (or
/// one it does not describe), reads and sets the picture controls, then
/// streams a few frames through the colour conversion and stops. Every frame
/// handed out must lie in a mapping, fit its format and convert.
/// Single-threaded: what other threads do while a frame wait polls is done
/// from inside poll(). Everything is released and checked before it returns.
void run(FuzzedV4l2Io &io, Channel &channel, const RunPlan &plan);

} // namespace fuzzv4l2
