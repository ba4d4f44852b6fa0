// A grabber's sound end to end over a fake sysfs tree and a scripted card:
// the paired card is the one captured, its chunks reach every listener of the
// register they are handed to, and a removed listener hears no more.

#include "sound/chunklisteners.h"
#include "sound/grabbersound.h"
#include "fakesysfs.h"
#include "scriptedsoundinput.h"
#include "support/logcapture.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>

using sound::ChunkListeners;
using sound::GrabberSound;
using sound::SoundCapture;
using sound::SoundChunk;
using sound::SoundInput;
using sound::SoundPairing;

namespace {

/// Counts a listener's chunks.
struct Counter
{
    std::mutex lock;
    std::condition_variable changed;
    int chunks = 0;

    ChunkListeners::Listener listener()
    {
        return [this](const SoundChunk &) {
            std::lock_guard<std::mutex> guard(lock);
            ++chunks;
            changed.notify_all();
        };
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return chunks >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return chunks;
    }
};

} // namespace

class TestGrabberSound : public QObject
{
    Q_OBJECT

private slots:
    void pairedCardToListeners();
    void nodeWithoutCard();
};

void TestGrabberSound::pairedCardToListeners()
{
    FakeSysfs sys;
    QVERIFY(sys.isValid());
    sys.usbDevice(QStringLiteral("1-2"));
    sys.videoNode(0, sys.usbInterface(QStringLiteral("1-2"), 0));
    sys.usbDevice(QStringLiteral("1-4"));
    const QString second = sys.usbInterface(QStringLiteral("1-4"), 0);
    sys.videoNode(2, second);
    sys.soundCard(1, QStringLiteral("Em28xxAudio"), second);

    QStringList asked;
    SoundCapture::Openers openers;
    openers.alsa = [&asked](const QString &pcm, int *) -> std::unique_ptr<SoundInput> {
        asked << pcm;
        return std::make_unique<ScriptedInput>(48000, 2, 1000000, 0);
    };
    LogCapture log;
    GrabberSound grabber(SoundPairing(sys.root()), openers);
    ChunkListeners listeners;
    Counter first;
    Counter secondListener;
    const int firstId = listeners.add(first.listener());
    listeners.add(secondListener.listener());

    const SoundCapture::Result result =
        grabber.start(QStringLiteral("/dev/video2"), [&listeners](const SoundChunk &chunk) { listeners.deliver(chunk); });
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(asked, QStringList{QStringLiteral("hw:CARD=Em28xxAudio")});
    QVERIFY(grabber.card());
    QCOMPARE(grabber.card()->number, 1);
    QVERIFY(first.waitFor(3));
    QVERIFY(secondListener.waitFor(3));

    listeners.remove(firstId);
    const int heard = first.count();
    QVERIFY(secondListener.waitFor(secondListener.count() + 10));
    QCOMPARE(first.count(), heard);
    grabber.stop();
    QVERIFY(!grabber.isRunning());
}

void TestGrabberSound::nodeWithoutCard()
{
    FakeSysfs sys;
    QVERIFY(sys.isValid());
    sys.usbDevice(QStringLiteral("1-2"));
    sys.videoNode(0, sys.usbInterface(QStringLiteral("1-2"), 0));
    bool opened = false;
    SoundCapture::Openers openers;
    openers.alsa = [&opened](const QString &, int *error) -> std::unique_ptr<SoundInput> {
        opened = true;
        *error = -ENOENT;
        return nullptr;
    };
    LogCapture log;
    GrabberSound grabber(SoundPairing(sys.root()), openers);
    const SoundCapture::Result result = grabber.start(QStringLiteral("/dev/video0"), [](const SoundChunk &) {});
    QVERIFY(!result.ok);
    QVERIFY(!opened);
    QVERIFY(!grabber.card());
    QVERIFY(log.contains(QStringLiteral("GrabberSound: no sound card beside /dev/video0")));
}

QTEST_GUILESS_MAIN(TestGrabberSound)
#include "tst_grabbersound.moc"
