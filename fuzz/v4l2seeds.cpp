// Records the seed corpus of fuzz_v4l2device: the tests' scripted grabbers
// (tests/capture/v4l2/fakev4l2io.*) answer the driver, and their answers are
// written as the inputs that make the fuzzed device answer the same. Each
// input is read back at once and must drive the same calls.
//   v4l2seeds <folder>

#include "v4l2fuzzdevice.h"

#include "../tests/capture/v4l2/fakev4l2io.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QtGlobal>

#include <cstdio>

namespace {

/// The scripted device set, which fills a queued buffer with a grey frame
/// before each poll, so no wait ever times out.
class GrabberModel final : public V4l2Io
{
public:
    explicit GrabberModel(FakeV4l2Io &fake) : m_fake(fake) {}

    std::vector<QString> listDevices() override { return m_fake.listDevices(); }
    bool identify(const QString &path, V4l2NodeIdentity *identity) override { return m_fake.identify(path, identity); }
    int open(const QString &path) override
    {
        const int fd = m_fake.open(path);
        if (fd >= 0)
            m_paths[fd] = path;
        return fd;
    }
    void close(int fd) override { m_fake.close(fd); }
    int ioctl(int fd, unsigned long request, void *argument) override { return m_fake.ioctl(fd, request, argument); }
    void *mmap(int fd, std::size_t length, long offset, int *error) override
    {
        return m_fake.mmap(fd, length, offset, error);
    }
    void munmap(void *address, std::size_t length) override { m_fake.munmap(address, length); }
    int poll(int fd, int timeoutMs) override
    {
        const FakeNode node = m_fake.node(m_paths.value(fd));
        // Longer than any frame: the fake cuts it to the buffer.
        m_fake.deliver(node.path, std::vector<std::uint8_t>(std::size_t(node.width) * node.height * 4, 0x80));
        return m_fake.poll(fd, timeoutMs);
    }

private:
    // Not owned: the fake must outlive this model.
    FakeV4l2Io &m_fake;
    QMap<int, QString> m_paths;
};

struct Seed
{
    // Also the name of the file the input is written to, so it must be unique among the seeds.
    const char *name;
    std::vector<FakeNode> nodes;
    fuzzv4l2::RunPlan plan;
};

std::vector<Seed> seeds()
{
    using fuzzv4l2::RunPlan;
    FakeNode padded = FakeNode::em28xxSaa7113();
    padded.rowPadding = 64;
    FakeNode ntscSignal = FakeNode::em28xxTvp5150(V4L2_STD_PAL);
    ntscSignal.signal = V4L2_STD_NTSC_M;
    FakeNode second = FakeNode::em28xxSaa7113();
    second.path = QStringLiteral("/dev/video1");
    second.bus = "usb-0000:00:14.0-4";
    // RunPlan: scans, source, input, standard (0 keeps it, n the n-th described),
    // mode (likewise), control value, frames, final scan.
    return {
        {"em28xx-saa7113-pal", {FakeNode::em28xxSaa7113()}, RunPlan{1, 0, 0, 0, 1, 0, 3, 0}},
        {"em28xx-saa7113-ntsc-svideo", {FakeNode::em28xxSaa7113(V4L2_STD_NTSC)}, RunPlan{1, 0, 1, 0, 5, 2, 2, 0}},
        {"em28xx-saa7113-half-frame", {FakeNode::em28xxSaa7113()}, RunPlan{2, 0, 0, 0, 3, 1, 1, 1}},
        {"em28xx-saa7113-default-mode", {FakeNode::em28xxSaa7113()}, RunPlan{1, 0, 1, 0, 0, 3, 2, 0}},
        {"em28xx-saa7113-secam", {FakeNode::em28xxSaa7113()}, RunPlan{1, 0, 0, 15, 0, 0, 2, 0}},
        {"em28xx-rgb565", {FakeNode::em28xxSaa7113()}, RunPlan{1, 0, 0, 0, 12, 0, 2, 0}},
        {"em28xx-padded-rows", {padded}, RunPlan{1, 0, 0, 0, 1, 0, 2, 0}},
        {"em28xx-tvp5150-ntsc-signal", {ntscSignal}, RunPlan{1, 0, 0, 0, 0, 0, 2, 0}},
        {"two-grabbers-second", {FakeNode::em28xxSaa7113(), second}, RunPlan{1, 1, 1, 0, 5, 0, 2, 1}},
        {"grabber-and-webcam", {FakeNode::em28xxSaa7113(), FakeNode::webcam()}, RunPlan{1, 1, 0, 0, 3, 0, 2, 0}},
        {"stk1160-ntsc", {FakeNode::stk1160()}, RunPlan{1, 0, 4, 0, 2, 0, 2, 0}},
        {"usbtv-ntsc", {FakeNode::usbtv()}, RunPlan{1, 0, 1, 0, 2, 0, 2, 0}},
        {"usbtv-to-pal", {FakeNode::usbtv()}, RunPlan{1, 0, 0, 6, 0, 0, 2, 0}},
    };
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: v4l2seeds <folder>\n");
        return 2;
    }
    // Drops all Qt log output, so that only this tool's own lines are printed.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    for (const Seed &seed : seeds()) {
        // Each seed gets a fresh fake, so no device state carries over from the one before.
        FakeV4l2Io fake;
        for (const FakeNode &node : seed.nodes)
            fake.addNode(node);
        std::vector<std::string> recorded;
        GrabberModel model(fake);
        fuzzv4l2::RecordingChannel recording;
        {
            fuzzv4l2::FuzzedV4l2Io io(recording, &model);
            io.trace = &recorded;
            fuzzv4l2::run(io, recording, seed.plan);
        }
        const std::vector<std::uint8_t> input = recording.input();

        std::vector<std::string> replayed;
        // The provider reads from the vector's memory without copying it, so `input` must stay
        // alive and unchanged during the replay.
        FuzzedDataProvider provider(input.data(), input.size());
        fuzzv4l2::InputChannel reading(provider);
        fuzzv4l2::FuzzedV4l2Io io(reading);
        io.trace = &replayed;
        // The default plan is only a placeholder: when reading, the choices come from the input,
        // so the recorded plan has to come back out of the bytes.
        fuzzv4l2::run(io, reading, fuzzv4l2::RunPlan());
        // Equal traces alone are not enough: bytes left over would mean that the replay consumed
        // less than was recorded.
        if (replayed != recorded || provider.remaining_bytes() != 0) {
            fprintf(stderr, "%s: the input drives other calls (%zu recorded, %zu replayed, %zu bytes left)\n",
                    seed.name, recorded.size(), replayed.size(), provider.remaining_bytes());
            return 1;
        }
        QFile file(folder + QLatin1Char('/') + QLatin1String(seed.name));
        // A short write counts as a failure too. The run stops at the first seed that fails,
        // leaving the files of earlier seeds in place.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(input.data()), qint64(input.size())) != qint64(input.size())) {
            fprintf(stderr, "%s: couldn't write %s\n", seed.name, qPrintable(file.fileName()));
            return 1;
        }
        printf("%s: %zu calls, %zu bytes\n", seed.name, recorded.size(), input.size());
    }
    return 0;
}
