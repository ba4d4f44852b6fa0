// Frame hand-over between a video device and its sinks, and the playback rule.

#include "support/fakevideodevice.h"

#include "device/videosink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScopedPointer>
#include <QtTest>

namespace {

// Four bytes per pixel without row padding, so 4x2 gives 32 bytes. Every byte equals fill, which
// lets a test tell by comparison which of several equally sized frames arrived.
QByteArray makeFrame(const QSize &size, char fill)
{
    return QByteArray(size.width() * size.height() * 4, fill);
}

/// Runs the sinks' posted frame events, including those posted while running them.
void drainFrameEvents()
{
    // A null receiver covers all objects of the calling thread. The type filter leaves other
    // posted events, such as queued slot calls, waiting; a pass that finds nothing does nothing.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
}

/// Records a sink's signals as a string: "F" for frameSizeChanged, "D" for
/// frameDataAvailable; keeps the frame seen at each "D".
struct SignalLog
{
    explicit SignalLog(VideoSink *sink)
    {
        QObject::connect(sink, &VideoSink::frameSizeChanged, [this] { text += QLatin1Char('F'); });
        QObject::connect(sink, &VideoSink::frameDataAvailable, [this, sink] {
            text += QLatin1Char('D');
            frames.append(sink->frameData());
            sizes.append(sink->frameSize());
        });
    }

    QString text;
    QList<QByteArray> frames;
    QList<QSize> sizes;
};

} // namespace

class TestVideoSink : public QObject
{
    Q_OBJECT

private slots:
    void attachAndActivateInEitherOrder_data();
    void attachAndActivateInEitherOrder();
    void secondActiveSinkDoesNotRequestPlaybackAgain();
    void lastActiveSinkGoingAwayStopsPlayback_data();
    void lastActiveSinkGoingAwayStopsPlayback();
    void sinkBackBeforeStopTakesEffect();
    void sizeSignals_data();
    void sizeSignals();
    void newestFrameWinsWithOneEventInFlight();
    void slowConsumerGetsExactlyOneMoreFrame();
    void singleFrameSink_data();
    void singleFrameSink();
    void inactiveSinkDropsFrames();
    void attachingTwiceAndDetachingFromWrongDevice();
    void destroyingDeviceLeavesSinksDetached();
};

void TestVideoSink::attachAndActivateInEitherOrder_data()
{
    QTest::addColumn<bool>("activateFirst");
    QTest::addColumn<bool>("deviceReady");

    QTest::newRow("activate, attach, ready device") << true << true;
    QTest::newRow("attach, activate, ready device") << false << true;
    QTest::newRow("activate, attach, device initialized later") << true << false;
    QTest::newRow("attach, activate, device initialized later") << false << false;
}

void TestVideoSink::attachAndActivateInEitherOrder()
{
    QFETCH(bool, activateFirst);
    QFETCH(bool, deviceReady);

    FakeVideoDevice device;
    if (deviceReady)
        device.finishInitialization();
    VideoSink sink;
    SignalLog log(&sink);

    if (activateFirst) {
        sink.setActive(true);
        device.addSink(&sink);
    } else {
        device.addSink(&sink);
        sink.setActive(true);
    }
    QCOMPARE(sink.device(), static_cast<VideoDevice *>(&device));
    QVERIFY(sink.isActive());

    if (deviceReady) {
        QCOMPARE(device.playRequests(), 1);
    } else {
        QCOMPARE(device.playRequests(), 0);
        device.finishInitialization();
        // The start is queued to the device's thread, not made from inside the report.
        QCOMPARE(device.playRequests(), 0);
        QTRY_COMPARE(device.playRequests(), 1);
    }
    QVERIFY(device.isPlaying());

    const QByteArray frame = makeFrame(QSize(4, 2), 'a');
    device.deliverFrame(frame, QSize(4, 2));
    drainFrameEvents();
    QCOMPARE(log.text, QStringLiteral("FD"));
    QCOMPARE(log.frames.value(0), frame);
}

// Play is requested when the number of active attached sinks goes from 0 to 1, stop when it
// returns to 0. Here the number runs 0, 1, 2, 1, 0, giving one play and one stop request.
void TestVideoSink::secondActiveSinkDoesNotRequestPlaybackAgain()
{
    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink first, second;
    device.addSink(&first);
    device.addSink(&second);
    QCOMPARE(device.playRequests(), 0);

    first.setActive(true);
    QCOMPARE(device.playRequests(), 1);
    second.setActive(true);
    // The second sink is already active, so the number drops from 2 to 1 and playback goes on
    // without a gap.
    first.setActive(false);
    QCOMPARE(device.playRequests(), 1);
    QCOMPARE(device.stopRequests(), 0);

    second.setActive(false);
    QCOMPARE(device.stopRequests(), 1);
    QVERIFY(device.isStopped());

    // Setting the same value again changes nothing.
    second.setActive(false);
    QCOMPARE(device.stopRequests(), 1);
}

void TestVideoSink::lastActiveSinkGoingAwayStopsPlayback_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deactivated") << QStringLiteral("deactivate");
    QTest::newRow("detached") << QStringLiteral("detach");
    QTest::newRow("destroyed") << QStringLiteral("destroy");
    QTest::newRow("moved to another device") << QStringLiteral("move");
    QTest::newRow("single frame delivered") << QStringLiteral("single");
}

// Each row takes away the only active sink in a different way, and all of them must end in the
// same state, checked once after the branches.
void TestVideoSink::lastActiveSinkGoingAwayStopsPlayback()
{
    QFETCH(QString, how);

    FakeVideoDevice device, other;
    device.finishInitialization();
    other.finishInitialization();
    // Held on the heap so that the "destroy" row can end the sink's life while the device still
    // exists.
    QScopedPointer<VideoSink> sink(new VideoSink);
    sink->setSingleFrame(how == QLatin1String("single"));
    VideoSink idle; // attached but inactive: does not keep the device playing
    device.addSink(&idle);
    sink->setActive(true);
    device.addSink(sink.data());
    QCOMPARE(device.playRequests(), 1);

    if (how == QLatin1String("deactivate")) {
        sink->setActive(false);
    } else if (how == QLatin1String("detach")) {
        QVERIFY(device.removeSink(sink.data()));
        QCOMPARE(sink->device(), static_cast<VideoDevice *>(nullptr));
        // Detaching does not clear the sink's own active flag; it only stops counting for this
        // device.
        QVERIFY(sink->isActive());
    } else if (how == QLatin1String("destroy")) {
        sink.reset();
    } else if (how == QLatin1String("move")) {
        // Attaching to another device takes the sink off the first one without a removeSink call,
        // so one call causes a stop here and a play there.
        other.addSink(sink.data());
        QCOMPARE(sink->device(), static_cast<VideoDevice *>(&other));
        QCOMPARE(other.playRequests(), 1);
    } else {
        device.deliverFrame(makeFrame(QSize(2, 2), 'x'), QSize(2, 2));
        QCOMPARE(device.stopRequests(), 0); // not before the consumer has the frame
        drainFrameEvents();
        QVERIFY(!sink->isActive());
    }
    QCOMPARE(device.stopRequests(), 1);
    QVERIFY(device.isStopped());
    QCOMPARE(idle.device(), static_cast<VideoDevice *>(&device));
}

void TestVideoSink::sinkBackBeforeStopTakesEffect()
{
    // Requests take effect later on a real device: a sink switched off and on
    // again while the stop is on its way must still find the device playing.
    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    device.addSink(&sink);
    // From here on requests wait until applyRequests(), which lets the test change the sink
    // between a request and its effect.
    device.setDeferred(true);
    sink.setActive(true);
    device.applyRequests();
    QVERIFY(device.isPlaying());

    sink.setActive(false); // stop requested, still playing
    sink.setActive(true);
    // The sink went off and on before this call, so the last wish, playing, must win. Skipping the
    // second request because the device still looked like it was playing would leave it stopped
    // with an active sink.
    device.applyRequests();
    QVERIFY(device.isPlaying());

    sink.setActive(false); // and the other way round
    device.applyRequests();
    QVERIFY(device.isStopped());
    sink.setActive(true); // play requested, still stopped
    sink.setActive(false);
    device.applyRequests();
    QVERIFY(device.isStopped());
    device.removeSink(&sink);
}

void TestVideoSink::sizeSignals_data()
{
    // Steps: "WxH" delivers a frame of that size and runs the sink's events;
    // "reattach" detaches and attaches the sink again.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("signalsSeen");

    QTest::newRow("first frame") << QStringList{"4x2"} << "FD";
    QTest::newRow("same size again") << QStringList{"4x2", "4x2", "4x2"} << "FDDD";
    QTest::newRow("width changes") << QStringList{"4x2", "6x2"} << "FDFD";
    QTest::newRow("height changes") << QStringList{"4x2", "4x3", "4x3"} << "FDFDD";
    QTest::newRow("size survives reattaching") << QStringList{"4x2", "reattach", "4x2"} << "FDD";
}

void TestVideoSink::sizeSignals()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, signalsSeen);

    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    sink.setActive(true);
    device.addSink(&sink);
    SignalLog log(&sink);

    for (const QString &step : steps) {
        if (step == QLatin1String("reattach")) {
            QVERIFY(device.removeSink(&sink));
            device.addSink(&sink);
        } else {
            const QStringList wh = step.split(QLatin1Char('x'));
            const QSize size(wh[0].toInt(), wh[1].toInt());
            device.deliverFrame(makeFrame(size, 'p'), size);
            drainFrameEvents();
            QCOMPARE(sink.frameSize(), size);
        }
    }
    QCOMPARE(log.text, signalsSeen);
}

void TestVideoSink::newestFrameWinsWithOneEventInFlight()
{
    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    sink.setActive(true);
    device.addSink(&sink);
    SignalLog log(&sink);

    // All five frames arrive before any event runs. The first one leaves an event pending and the
    // later ones only replace the frame, so 'e' is what the consumer gets.
    for (char c = 'a'; c <= 'e'; ++c)
        device.deliverFrame(makeFrame(QSize(2, 2), c), QSize(2, 2));
    // One event only: a single pass over the posted events yields one frame.
    QCoreApplication::sendPostedEvents(&sink, QEvent::User);
    QCOMPARE(log.text, QStringLiteral("FD"));
    QCOMPARE(log.frames.value(0), makeFrame(QSize(2, 2), 'e'));

    // Shows that the four replaced frames left no further events behind.
    drainFrameEvents();
    QCOMPARE(log.text, QStringLiteral("FD"));
}

void TestVideoSink::slowConsumerGetsExactlyOneMoreFrame()
{
    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    sink.setActive(true);
    device.addSink(&sink);
    SignalLog log(&sink);

    // While the consumer is busy with the first frame, three more arrive.
    bool first = true;
    // Connected after the log, and Qt calls slots in connection order, so 'a' is recorded before
    // this slot delivers more frames from within the signal.
    connect(&sink, &VideoSink::frameDataAvailable, this, [&] {
        // Only the first frame triggers the burst; otherwise every "D" would deliver three more
        // frames and cause another one.
        if (!first)
            return;
        first = false;
        for (char c = 'b'; c <= 'd'; ++c)
            device.deliverFrame(makeFrame(QSize(2, 2), c), QSize(2, 2));
    });

    device.deliverFrame(makeFrame(QSize(2, 2), 'a'), QSize(2, 2));
    drainFrameEvents();
    QCOMPARE(log.text, QStringLiteral("FDD"));
    // Index 0 holds 'a'; 'b' and 'c' were overwritten by 'd' before the follow-up event read the
    // frame.
    QCOMPARE(log.frames.value(1), makeFrame(QSize(2, 2), 'd'));

    // The sink is ready again: the next frame gets through.
    device.deliverFrame(makeFrame(QSize(2, 2), 'z'), QSize(2, 2));
    drainFrameEvents();
    QCOMPARE(log.text, QStringLiteral("FDDD"));
}

void TestVideoSink::singleFrameSink_data()
{
    QTest::addColumn<bool>("otherSinkActive");
    QTest::newRow("only sink") << false;
    QTest::newRow("another sink keeps playing") << true;
}

// A single-frame sink switches itself off once its frame has been consumed, and that counts like
// any other deactivation: the device stops only if no other sink is active.
void TestVideoSink::singleFrameSink()
{
    QFETCH(bool, otherSinkActive);

    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink other;
    other.setActive(otherSinkActive);
    device.addSink(&other);

    VideoSink sink;
    sink.setSingleFrame(true);
    SignalLog log(&sink);
    sink.setActive(true);
    device.addSink(&sink);
    QCOMPARE(device.playRequests(), 1);

    for (char c = 'a'; c <= 'c'; ++c) {
        device.deliverFrame(makeFrame(QSize(2, 2), c), QSize(2, 2));
        // Events run after every frame, so 'b' and 'c' each get a real chance to show up and are
        // dropped because the sink is already inactive.
        drainFrameEvents();
    }
    QCOMPARE(log.text, QStringLiteral("FD"));
    QVERIFY(!sink.isActive());
    QCOMPARE(sink.device(), static_cast<VideoDevice *>(&device)); // stays attached
    QCOMPARE(device.stopRequests(), otherSinkActive ? 0 : 1);

    sink.setActive(true);
    // Alone, the sink restarts a stopped device, making 2 requests; with the other sink active the
    // device never stopped, so the count stays at 1.
    QCOMPARE(device.playRequests(), otherSinkActive ? 1 : 2);
    device.deliverFrame(makeFrame(QSize(2, 2), 'd'), QSize(2, 2));
    // Both frames arrive before the event runs, so the one frame delivered is the newest, 'e', not
    // the first after reactivation. The size is unchanged, hence no new "F".
    device.deliverFrame(makeFrame(QSize(2, 2), 'e'), QSize(2, 2));
    drainFrameEvents();
    QCOMPARE(log.text, QStringLiteral("FDD"));
    QCOMPARE(log.frames.value(1), makeFrame(QSize(2, 2), 'e'));
}

void TestVideoSink::inactiveSinkDropsFrames()
{
    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    device.addSink(&sink);
    SignalLog log(&sink);

    device.deliverFrame(makeFrame(QSize(2, 2), 'a'), QSize(2, 2));
    drainFrameEvents();
    QVERIFY(log.text.isEmpty());

    sink.setActive(true);
    // A frame handed over before deactivation is not shown after it.
    device.deliverFrame(makeFrame(QSize(2, 2), 'b'), QSize(2, 2));
    // The event for 'b' is already posted at this point, so the sink has to discard the frame when
    // that event runs.
    sink.setActive(false);
    drainFrameEvents();
    QVERIFY(log.text.isEmpty());

    sink.setActive(true);
    device.deliverFrame(makeFrame(QSize(2, 2), 'c'), QSize(2, 2));
    drainFrameEvents();
    // The "F" appears only now: the dropped frames 'a' and 'b' did not use up the format change.
    QCOMPARE(log.text, QStringLiteral("FD"));
    QCOMPARE(log.frames.value(0), makeFrame(QSize(2, 2), 'c'));
}

void TestVideoSink::attachingTwiceAndDetachingFromWrongDevice()
{
    FakeVideoDevice device, other;
    device.finishInitialization();
    VideoSink sink;
    sink.setActive(true);
    device.addSink(&sink);

    // The text must match exactly and be registered before the call; QtTest fails the test if the
    // message never appears.
    QTest::ignoreMessage(QtDebugMsg, "VideoDevice: Sink is already associated with device");
    device.addSink(&sink);
    QTest::ignoreMessage(QtDebugMsg, "VideoDevice: Sink is not associated with device");
    // A refused removal must leave the sink with its real device, which the stop request below
    // confirms.
    QVERIFY(!other.removeSink(&sink));

    // The count was not doubled: one deactivation stops the device.
    sink.setActive(false);
    QCOMPARE(device.stopRequests(), 1);
}

void TestVideoSink::destroyingDeviceLeavesSinksDetached()
{
    // Created on the heap so that it can be deleted while the sinks are still alive, the reverse
    // of the order in the other tests.
    auto *device = new FakeVideoDevice;
    device->finishInitialization();
    VideoSink active, inactive;
    SignalLog log(&active);
    active.setActive(true);
    device->addSink(&active);
    device->addSink(&inactive);
    device->deliverFrame(makeFrame(QSize(2, 2), 'k'), QSize(2, 2));
    drainFrameEvents();

    delete device;
    QCOMPARE(active.device(), static_cast<VideoDevice *>(nullptr));
    QCOMPARE(inactive.device(), static_cast<VideoDevice *>(nullptr));
    QVERIFY(active.isActive());
    // The sink keeps its last frame after the device is gone, so a consumer can still read it.
    QCOMPARE(active.frameData(), makeFrame(QSize(2, 2), 'k'));

    // The survivors work with a new device.
    FakeVideoDevice replacement;
    replacement.finishInitialization();
    replacement.addSink(&active);
    // The sink stayed active through the loss of its device, so attaching alone is enough to
    // request playback.
    QCOMPARE(replacement.playRequests(), 1);
    active.setActive(false);
    // This sink has no device now, and switching it on must work without one.
    inactive.setActive(true);
    QCOMPARE(log.text, QStringLiteral("FD"));
}

// Provides a QCoreApplication, which posted events and QTRY_COMPARE need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestVideoSink)
#include "tst_videosink.moc"
