// The grabber callback (copy and hand-over of samples), thread preparation and
// result-code texts.

#include "support/fakevideodevice.h"
#include "support/logcapture.h"

#include "device/directshow/comutils.h"
#include "device/directshow/grabbercallback.h"
#include "device/directshow/platform/com.h"
#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/faults.h"
#include "device/videosink.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace platform;

Q_DECLARE_METATYPE(platform::HRESULT)

namespace {

/// A sample as the platform hands it to the callback.
class TestSample final : public ComObject<IMediaSample>
{
public:
    // Takes ownership of changedType, which may be null, and frees it in the destructor, so the
    // caller must not free it after handing it over.
    TestSample(const QByteArray &data, AM_MEDIA_TYPE *changedType, HRESULT pointerResult = S_OK)
        : m_data(data)
        , m_changedType(changedType)
        , m_pointerResult(pointerResult)
    {}
    ~TestSample() override { DeleteMediaType(m_changedType); }

    HRESULT GetPointer(BYTE **buffer) override
    {
        *buffer = FAILED(m_pointerResult) ? nullptr : reinterpret_cast<BYTE *>(m_data.data());
        return m_pointerResult;
    }
    LONG GetActualDataLength() override { return m_data.size(); }
    // Hands out a copy that the caller must free, because the sample keeps its own. S_FALSE with a
    // null pointer means the format is the same as before.
    HRESULT GetMediaType(AM_MEDIA_TYPE **mediaType) override
    {
        *mediaType = m_changedType ? CreateMediaType(m_changedType) : nullptr;
        return m_changedType ? S_OK : S_FALSE;
    }

private:
    QByteArray m_data;
    AM_MEDIA_TYPE *m_changedType;
    HRESULT m_pointerResult;
};

// Four bytes per pixel, so 4 x 2 gives 32 bytes. The height must be positive here; callers drop
// the sign of a top-down height first.
QByteArray frameBytes(int width, int height, char fill = 'x')
{
    return QByteArray(width * height * 4, fill);
}

/// A 32-bit video media type of the given size, then damaged as `damage` says.
AM_MEDIA_TYPE *mediaType(int width, int height, const QString &damage = QString())
{
    VideoFormat format;
    format.subtype = MEDIASUBTYPE_RGB32;
    format.width = width;
    format.height = height;
    format.bitCount = 32;
    // The height keeps its sign in the format, but the image size needs the magnitude: 6 x -3
    // gives 6 * 3 * 4 = 72 bytes.
    format.sizeImage = DWORD(width * std::abs(height) * 4);
    AM_MEDIA_TYPE *type = createVideoMediaType(format);
    if (damage == QLatin1String("not video"))
        type->majortype = MEDIATYPE_Audio;
    else if (damage == QLatin1String("not video-info"))
        type->formattype = FORMAT_None;
    else if (damage == QLatin1String("short block"))
        type->cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    else if (damage == QLatin1String("no block")) {
        // cbFormat keeps its full size here, so a check of the length alone would accept this
        // type; the null pointer has to be noticed too.
        CoTaskMemFree(type->pbFormat);
        type->pbFormat = nullptr;
    }
    return type;
}

// Delivers the queued User events on the calling thread without running an event loop, so a test
// can check the sink right after it returns. Events of other types stay queued.
void drainFrameEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
}

} // namespace

class TestGrabberCallback : public QObject
{
    Q_OBJECT

private slots:
    void samples_data();
    void samples();
    void shortSamplesAreCounted();
    void queryInterface_data();
    void queryInterface();
    void referenceCounting();
    void resultCodeText_data();
    void resultCodeText();
    void resultCodeError();
    void initializeComMarksOnlyTheCallingThread();
    void initializeComFatalCases_data();
    void initializeComFatalCases();
};

// Each row describes one sample followed by a plain one. The rows with a damaged media type expect
// the first to be dropped and the second to arrive under the old size, so a bad format must not
// replace the one in force.
void TestGrabberCallback::samples_data()
{
    QTest::addColumn<QString>("change");  // media type reported by the sample
    QTest::addColumn<int>("lengthDelta"); // bytes added to width × height × 4
    QTest::addColumn<int>("pointerResult");
    QTest::addColumn<QSize>("firstSize");     // size delivered for the sample; invalid: dropped
    QTest::addColumn<QSize>("followingSize"); // size of the next, unchanged sample
    QTest::addColumn<QString>("message");     // debug line expected (regular expression), if any

    const QSize initial(4, 2);
    // The error is rendered as everywhere else: one quoted string item.
    const QString dropped = QStringLiteral("^FrameGrabber: Error processing sample\n\"Error: Unexpected media type\"$");
    QTest::newRow("unchanged") << "" << 0 << int(S_OK) << initial << initial << "";
    QTest::newRow("longer sample") << "" << 16 << int(S_OK) << initial << initial << "";
    QTest::newRow("changed to 6x3") << "6x3" << 0 << int(S_OK) << QSize(6, 3) << QSize(6, 3) << "";
    QTest::newRow("changed to 6x-3 (top-down)") << "6x-3" << 0 << int(S_OK) << QSize(6, 3) << QSize(6, 3) << "";
    QTest::newRow("changed, not video") << "not video" << 0 << int(S_OK) << QSize() << initial << dropped;
    QTest::newRow("changed, not video-info") << "not video-info" << 0 << int(S_OK) << QSize() << initial << dropped;
    QTest::newRow("changed, 87-byte block") << "short block" << 0 << int(S_OK) << QSize() << initial << dropped;
    QTest::newRow("changed, no block") << "no block" << 0 << int(S_OK) << QSize() << initial << dropped;
    // 4 x 2 pixels need 32 bytes; the delta of -1 leaves 31, which is the number the message must
    // show.
    QTest::newRow("sample one byte short") << "" << -1 << int(S_OK) << QSize() << initial
                                           << "^FrameGrabber: Sample dropped, it holds 31 bytes for a frame of 4 x 2$";
    // The error is logged as a quoted string, so its line break appears as a backslash and an n.
    // The pattern matches those two characters, while the break before the quote is a real one.
    QTest::newRow("no data pointer") << "" << 0 << int(E_FAIL) << QSize() << initial
                                     << "^FrameGrabber: Error processing sample\n\"Error: E_FAIL \\(0x80010007\\)\\\\n"
                                        ".*grabbercallback\\.cpp, line \\d+\"$";
}

void TestGrabberCallback::samples()
{
    QFETCH(QString, change);
    QFETCH(int, lengthDelta);
    QFETCH(int, pointerResult);
    QFETCH(QSize, firstSize);
    QFETCH(QSize, followingSize);
    QFETCH(QString, message);

    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    sink.setActive(true);
    device.addSink(&sink);
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);

    // The negative height stands for top-down rows; the sink is still expected to report 4 x 2.
    // The object starts with one reference, which the Release() at the end gives back.
    auto *callback = new GrabberCallback(&device, 4, -2);

    AM_MEDIA_TYPE *changed = nullptr;
    QSize sampleSize(4, 2);
    if (!change.isEmpty()) {
        // An announced message that never arrives fails the test, so this also checks that the
        // change is noticed, even when the new type is then refused.
        QTest::ignoreMessage(QtDebugMsg, "FrameGrabber: Media format changed since last sample");
        // "6x-3" splits into 6 and -3 and becomes a valid type. The damage names contain no "x",
        // stay in one piece and are passed on as the kind of damage.
        const QStringList wh = change.split(QLatin1Char('x'));
        if (wh.size() == 2) {
            changed = mediaType(wh[0].toInt(), wh[1].toInt());
            sampleSize = QSize(wh[0].toInt(), std::abs(wh[1].toInt()));
        } else {
            changed = mediaType(4, 2, change);
        }
    }
    if (!message.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(message));

    QByteArray data = frameBytes(sampleSize.width(), sampleSize.height(), 's');
    data.resize(data.size() + lengthDelta);
    auto *sample = new TestSample(data, changed, HRESULT(pointerResult));
    // S_OK is expected for dropped samples as well: a bad sample must not be reported to the
    // caller as a failure.
    QCOMPARE(callback->SampleCB(0.0, sample), S_OK);
    // Given up before the event is delivered, so the bytes compared below must come from a copy
    // and not from the sample's own buffer.
    sample->Release();
    drainFrameEvents();

    if (firstSize.isValid()) {
        QCOMPARE(frames.count(), 1);
        QCOMPARE(sink.frameSize(), firstSize);
        QCOMPARE(sink.frameData(), data); // the sample's bytes, whole
    } else {
        QCOMPARE(frames.count(), 0);
    }

    // The stream goes on: a plain sample after it is delivered under the size in force.
    const QByteArray next = frameBytes(followingSize.width(), followingSize.height(), 'n');
    // Carries no media type, so its size has to come from what the callback remembers: after a
    // change to 6x3 the frame holds 72 bytes and must arrive as 6 x 3.
    sample = new TestSample(next, nullptr);
    QCOMPARE(callback->SampleCB(0.04, sample), S_OK);
    sample->Release();
    drainFrameEvents();
    QCOMPARE(sink.frameSize(), followingSize);
    QCOMPARE(sink.frameData(), next);

    // Zero shows that handling the two samples left no extra reference on the callback.
    QCOMPARE(callback->Release(), ULONG(0));
}

void TestGrabberCallback::shortSamplesAreCounted()
{
    // A driver that keeps sending short samples: the first is logged, then a
    // count at most once per interval, and the rest when the callback ends.
    FakeVideoDevice device;
    device.finishInitialization();
    VideoSink sink;
    sink.setActive(true);
    device.addSink(&sink);
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);

    qint64 now = 1000000;
    auto *callback = new GrabberCallback(&device, 4, 2);
    // The callback reads the time from this variable, so the test moves through whole intervals
    // without waiting. The variable must outlive the callback, which is captured by reference.
    callback->setClock([&now] { return now; });
    // A failed comparison inside the lambda leaves just the lambda; the test function itself runs
    // on, with the failure recorded.
    const auto feed = [&](int bytes) {
        auto *sample = new TestSample(QByteArray(bytes, 's'), nullptr);
        QCOMPARE(callback->SampleCB(0.0, sample), S_OK);
        sample->Release();
    };
    const QString dropped = QStringLiteral("FrameGrabber: Sample dropped, it holds 30 bytes for a frame of 4 x 2");
    const qint64 minute = GrabberCallback::DropReportInterval;

    LogCapture log;
    feed(30);
    QCOMPARE(log.take(), QStringList{dropped});
    // The clock advances 500 * 100 = 50000, still short of the interval. The lengths alternate
    // between 12 and 30 bytes to show that a different length does not trigger a new line.
    for (int i = 0; i < 500; ++i) { // one a frame, for most of a minute
        now += 100;
        feed(i % 2 ? 30 : 12);
    }
    QCOMPARE(log.take(), QStringList());
    // Brings the clock to exactly one interval after the first report, so the limit itself already
    // counts as over. The 500 silent drops and the one fed next make 501.
    now += minute - 500 * 100; // the interval is over: the next drop reports the count
    feed(20);
    QCOMPARE(log.take(),
             QStringList{"FrameGrabber: 501 more samples dropped, the last holding 20 bytes for a frame of 4 x 2"});

    // Good frames go through; drops among them wait for the next report.
    now += 1000;
    // The good frames hold 4 * 2 * 4 = 32 bytes. Neither they nor the two drops between them may
    // log anything this soon after the last report.
    feed(32);
    feed(30);
    feed(30);
    feed(32);
    QCOMPARE(log.take(), QStringList());
    now += minute; // a good frame after the interval reports what is left
    feed(32);
    QCOMPARE(log.take(),
             QStringList{"FrameGrabber: 2 more samples dropped, the last holding 30 bytes for a frame of 4 x 2"});
    drainFrameEvents();
    QCOMPARE(frames.count(), 1); // one event for the newest of the three good frames

    // Drops not reported yet are when the callback ends.
    now += 10;
    feed(8);
    // The last reference goes here, and with it the callback, which must report the one pending
    // drop even though just 10 has passed on the clock.
    QCOMPARE(callback->Release(), ULONG(0));
    QCOMPARE(log.take(),
             QStringList{"FrameGrabber: 1 more samples dropped, the last holding 8 bytes for a frame of 4 x 2"});
}

void TestGrabberCallback::queryInterface_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<int>("expected");
    QTest::newRow("sample grabber callback") << "ISampleGrabberCB" << int(S_OK);
    QTest::newRow("unknown") << "IUnknown" << int(S_OK);
    QTest::newRow("other interface") << "IMediaSample" << int(E_NOINTERFACE);
    QTest::newRow("null output") << "" << int(E_POINTER);
}

void TestGrabberCallback::queryInterface()
{
    QFETCH(QString, interface);
    QFETCH(int, expected);

    FakeVideoDevice device;
    auto *callback = new GrabberCallback(&device, 2, 2);
    // A non-null start value makes the null check below meaningful: a refused query has to clear
    // the output itself.
    void *object = reinterpret_cast<void *>(1);
    HRESULT hr;
    if (interface.isEmpty())
        hr = callback->QueryInterface(IID_IUnknown, nullptr);
    else if (interface == QLatin1String("ISampleGrabberCB"))
        hr = callback->QueryInterface(IID_ISampleGrabberCB, &object);
    else if (interface == QLatin1String("IUnknown"))
        hr = callback->QueryInterface(IID_IUnknown, &object);
    else
        hr = callback->QueryInterface(IID_IMediaSample, &object);
    QCOMPARE(hr, HRESULT(expected));

    if (hr == S_OK) {
        // Both successful queries must yield the same address, the one of the ISampleGrabberCB
        // base, so the comparison casts to that base before going to void.
        QCOMPARE(object, static_cast<void *>(static_cast<ISampleGrabberCB *>(callback)));
        QCOMPARE(callback->Release(), ULONG(1)); // the reference the query added
    } else if (!interface.isEmpty()) {
        QCOMPARE(object, nullptr);
    }
    QCOMPARE(callback->BufferCB(0.0, nullptr, 0), E_NOTIMPL);
    QCOMPARE(callback->Release(), ULONG(0));
}

// The test keeps its own reference throughout, so the count cannot reach zero and destroy the
// object while the threads work. Four threads make 10000 balanced pairs each; a lost update would
// show in the exact totals at the end.
void TestGrabberCallback::referenceCounting()
{
    // The counts change atomically: callers on several threads agree on the total.
    FakeVideoDevice device;
    auto *callback = new GrabberCallback(&device, 2, 2);
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([callback] {
            for (int i = 0; i < 10000; ++i) {
                callback->AddRef();
                callback->Release();
            }
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        // A QThread must have finished before it is deleted, and the totals below are meaningful
        // only once no thread still changes the count.
        thread->wait();
        delete thread;
    }
    QCOMPARE(callback->AddRef(), ULONG(2));
    QCOMPARE(callback->Release(), ULONG(1));
    QCOMPARE(callback->Release(), ULONG(0));
}

void TestGrabberCallback::resultCodeText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("named failure") << int(E_FAIL) << "E_FAIL (0x80010007)";
    QTest::newRow("named capture failure") << int(VFW_E_NOT_CONNECTED) << "VFW_E_NOT_CONNECTED (0x80020002)";
    QTest::newRow("success with a name") << int(S_FALSE) << "S_FALSE (0x1)";
    // The expected text comes from strerror() at run time, since its wording depends on the system
    // and locale. The low part of the code is the errno value: ENODEV is 19, or 0x13.
    QTest::newRow("errno code: system text")
        << int(resultFromErrno(ENODEV)) << QString::fromLocal8Bit(std::strerror(ENODEV)) + " (0x80030013)";
    // The failure bit, facility 0x7ff and code 0x1234 combine to 0x87ff1234. With neither a name
    // nor a system text, the bare number is the whole result, without brackets.
    QTest::newRow("no text, no name") << int(makeFailure(0x7ff, 0x1234)) << "0x87ff1234";
    QTest::newRow("unnamed success") << int(makeSuccess(0x7ff, 0x10)) << "0x7ff0010";
}

void TestGrabberCallback::resultCodeText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(utils::resultCodeText(HRESULT(code)), text);
}

// The result code and source position go into the details alone; code and message stay empty. The
// file path is expected unchanged.
void TestGrabberCallback::resultCodeError()
{
    const Error error = utils::resultCodeError(E_NOINTERFACE, "client/src/x.cpp", 42);
    QVERIFY(!error.hasCode());
    QVERIFY(error.message().isEmpty());
    QCOMPARE(error.details(), QStringLiteral("E_NOINTERFACE (0x80010003)\nclient/src/x.cpp, line 42"));
}

void TestGrabberCallback::initializeComMarksOnlyTheCallingThread()
{
    // Starts as true so that a thread that never ran fails the test. It becomes false only if the
    // thread began unmarked and was marked after its own initializeCom().
    bool markedElsewhere = true;
    QThread *other = QThread::create([&] {
        markedElsewhere = isThreadInitialized();
        utils::initializeCom(); // first time on this thread: silent
        markedElsewhere = markedElsewhere || !isThreadInitialized();
        utils::uninitializeCom();
    });

    // The other thread has been created but not started. It runs after this thread has initialized
    // twice, so a mark shared between threads would be seen there.
    QVERIFY(!isThreadInitialized());
    utils::initializeCom();
    QVERIFY(isThreadInitialized());
    QTest::ignoreMessage(QtDebugMsg, "COM is already initialized for current thread");
    utils::initializeCom();

    other->start();
    // Besides bounding the wait, this makes the thread's last write to markedElsewhere visible
    // before the check reads it.
    QVERIFY(other->wait(10000));
    delete other;
    QVERIFY(!markedElsewhere);

    utils::uninitializeCom();
    QVERIFY(isThreadInitialized()); // the second call needs its own uninitialization
    utils::uninitializeCom();
    QVERIFY(!isThreadInitialized());
}

void TestGrabberCallback::initializeComFatalCases_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    QTest::newRow("other threading model") << "changed-model"
                                           << "COM is already initialized with different threading model";
    QTest::newRow("failure") << "failure"
                             << "Couldn't initialize COM";
}

void TestGrabberCallback::initializeComFatalCases()
{
    QFETCH(QString, scenario);
    QFETCH(QString, message);

    // The fatal path ends the process, so the case runs in a child copy of this test.
    QProcess child;
    // Starts from the parent's environment so that the child keeps what it needs to start, such as
    // library paths; the added variable is what main() looks for.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMIVANE_COM_CHILD"), scenario);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-silent")});
    QVERIFY(child.waitForFinished(30000));
    // The fatal path may end in an abort or in a non-zero exit code depending on the platform, so
    // either is accepted. The message check then tells the intended failure from another one.
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    QVERIFY2(child.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

/// Child mode for initializeComFatalCases: run the scenario and die.
static int runComChild(const QByteArray &scenario)
{
    // Claims the thread for the apartment model first, so that the request made by initializeCom()
    // meets a different one. The other scenario makes CoInitializeEx itself fail with
    // E_OUTOFMEMORY.
    if (scenario == "changed-model")
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    else
        faults::set(Operation::CoInitializeEx, E_OUTOFMEMORY);
    utils::initializeCom();
    // Should initializeCom() return after all, the child exits normally with 0, which the parent's
    // exit check treats as a failure.
    return 0; // not reached
}

int main(int argc, char *argv[])
{
    // Checked before the application object and the test run exist, so a child runs its scenario
    // alone and does not start the tests, and with them further children, again.
    const QByteArray scenario = qgetenv("LUMIVANE_COM_CHILD");
    if (!scenario.isEmpty())
        return runComChild(scenario);
    QCoreApplication app(argc, argv);
    TestGrabberCallback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_grabbercallback.moc"
