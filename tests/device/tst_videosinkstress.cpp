// Frames delivered from a streaming thread while sinks are attached, detached,
// activated, moved and destroyed on other threads. Run under ThreadSanitizer in CI.

#include "support/fakevideodevice.h"

#include "device/videosink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <QtTest>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int StressMilliseconds = 800;

/// Debug lines ("Sink is not associated ...") are expected by the thousand here.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        return;
    static QtMessageHandler previous = nullptr;
    Q_UNUSED(previous)
    fprintf(stderr, "%s (%s:%d)\n", qPrintable(message), context.file ? context.file : "", context.line);
}

struct ThreadDeleter
{
    void operator()(QThread *thread) const
    {
        thread->wait();
        delete thread;
    }
};
using ThreadPtr = std::unique_ptr<QThread, ThreadDeleter>;

} // namespace

class TestVideoSinkStress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_previousHandler = qInstallMessageHandler(quietHandler); }
    void cleanupTestCase() { qInstallMessageHandler(m_previousHandler); }
    void sinksChurnWhileFramesFlow();
    void deviceDestroyedWhileOwnersUseTheirSinks();

private:
    QtMessageHandler m_previousHandler = nullptr;
};

void TestVideoSinkStress::sinksChurnWhileFramesFlow()
{
    FakeVideoDevice deviceA, deviceB;
    deviceA.finishInitialization();
    deviceB.finishInitialization();
    FakeVideoDevice *devices[2] = {&deviceA, &deviceB};

    std::atomic<bool> stopStreaming{false};
    std::atomic<bool> stopWorkers{false};
    std::atomic<int> framesSeen{0};

    // The streaming thread: one shared array per frame, as the grabber makes them.
    ThreadPtr streamer(QThread::create([&] {
        quint32 n = 0;
        while (!stopStreaming.load()) {
            QByteArray frame(64 * 48 * 4, char(n & 0x7f));
            devices[n % 2]->deliverFrame(frame, QSize(64, 48 + int(n % 3)));
            ++n;
            QThread::yieldCurrentThread();
        }
    }));
    streamer->start();

    // Owners: each thread owns one long-lived sink that the main thread attaches,
    // detaches and moves while the owner activates it, plus short-lived sinks it
    // creates, attaches, toggles and destroys itself.
    constexpr int Owners = 3;
    std::atomic<VideoSink *> sharedSinks[Owners];
    std::atomic<int> ready{0};
    std::vector<ThreadPtr> owners;
    for (int i = 0; i < Owners; ++i) {
        sharedSinks[i].store(nullptr);
        owners.emplace_back(QThread::create([&, i] {
            std::mt19937 random(1234u + unsigned(i));
            auto *shared = new VideoSink;
            shared->setSingleFrame(i == 0);
            QObject::connect(shared, &VideoSink::frameDataAvailable, [&] { ++framesSeen; });
            sharedSinks[i].store(shared);
            ++ready;

            std::vector<VideoSink *> own;
            while (!stopWorkers.load()) {
                switch (random() % 6) {
                case 0: {
                    auto *sink = new VideoSink;
                    sink->setSingleFrame(random() % 4 == 0);
                    QObject::connect(sink, &VideoSink::frameDataAvailable, [&] { ++framesSeen; });
                    if (random() % 2)
                        sink->setActive(true);
                    devices[random() % 2]->addSink(sink);
                    own.push_back(sink);
                    break;
                }
                case 1:
                    if (!own.empty()) {
                        VideoSink *sink = own[random() % own.size()];
                        sink->setActive(!sink->isActive());
                    }
                    break;
                case 2:
                    if (!own.empty()) {
                        // Destroyed while attached (and perhaps active).
                        const std::size_t index = random() % own.size();
                        delete own[index];
                        own.erase(own.begin() + std::ptrdiff_t(index));
                    }
                    break;
                case 3:
                    if (!own.empty()) {
                        VideoSink *sink = own[random() % own.size()];
                        devices[random() % 2]->addSink(sink); // moves it, or logs a duplicate
                    }
                    break;
                case 4: shared->setActive(!shared->isActive()); break;
                default:
                    if (!own.empty()) {
                        VideoSink *sink = own[random() % own.size()];
                        devices[random() % 2]->removeSink(sink);
                    }
                    break;
                }
                QCoreApplication::processEvents();
            }
            // The main thread has stopped touching the shared sink by now.
            for (VideoSink *sink : own)
                delete sink;
            delete shared;
        }));
        owners.back()->start();
    }
    QTRY_COMPARE(ready.load(), Owners);

    // The main thread attaches, moves and detaches the owners' shared sinks.
    std::mt19937 random(99);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < StressMilliseconds) {
        VideoSink *sink = sharedSinks[random() % Owners].load();
        FakeVideoDevice *device = devices[random() % 2];
        if (random() % 3)
            device->addSink(sink);
        else
            device->removeSink(sink);
    }

    stopWorkers.store(true);
    owners.clear(); // waits for every owner thread
    stopStreaming.store(true);
    streamer.reset();

    QVERIFY2(framesSeen.load() > 0, "no frame reached any sink");
    // Every sink is gone, so the active counts are back at zero and both devices
    // stopped; a miscounted activation would leave one playing (or would have
    // ended the run through the assertion on negative counts).
    QVERIFY(deviceA.isStopped());
    QVERIFY(deviceB.isStopped());

    VideoSink probe;
    probe.setActive(true);
    deviceA.addSink(&probe);
    QVERIFY(deviceA.isPlaying());
    probe.setActive(false);
    QVERIFY(deviceA.isStopped());
}

void TestVideoSinkStress::deviceDestroyedWhileOwnersUseTheirSinks()
{
    for (int round = 0; round < 20; ++round) {
        auto *device = new FakeVideoDevice;
        device->finishInitialization();

        constexpr int Owners = 2;
        constexpr int SinksPerOwner = 4;
        std::atomic<int> attached{0};
        std::atomic<bool> deviceGone{false};
        std::atomic<int> stillAttached{0}; // sinks that named the destroyed device afterwards
        std::atomic<int> survivors{0};     // sinks alive when the device was gone
        // Plain threads: their join is a hand-over the sanitizer sees, so the
        // next round's counters on this stack are not taken for a race.
        std::vector<std::thread> owners;
        for (int i = 0; i < Owners; ++i) {
            owners.emplace_back([&, i] {
                std::mt19937 random(unsigned(round * 10 + i));
                std::vector<VideoSink *> sinks;
                for (int k = 0; k < SinksPerOwner; ++k) {
                    auto *sink = new VideoSink;
                    device->addSink(sink);
                    sinks.push_back(sink);
                }
                ++attached;
                // Toggle and destroy sinks while the device is being destroyed;
                // the last one lives on until the device is gone.
                int steps = 0;
                bool checked = false;
                while (!sinks.empty()) {
                    if (!checked && deviceGone.load()) {
                        // The destructor detached every sink it had, whatever the owner was doing.
                        checked = true;
                        for (VideoSink *survivor : sinks)
                            stillAttached += survivor->device() ? 1 : 0;
                        survivors += int(sinks.size());
                    }
                    VideoSink *sink = sinks.back();
                    sink->setActive(!sink->isActive());
                    if ((sinks.size() > 1 && random() % 3 == 0) || (deviceGone.load() && ++steps > 50)) {
                        delete sink;
                        sinks.pop_back();
                    }
                }
            });
        }
        QTRY_COMPARE(attached.load(), Owners);
        delete device;
        deviceGone.store(true);
        for (std::thread &owner : owners)
            owner.join();
        QVERIFY(survivors.load() >= Owners);
        QCOMPARE(stillAttached.load(), 0);
    }
}

QTEST_GUILESS_MAIN(TestVideoSinkStress)
#include "tst_videosinkstress.moc"
