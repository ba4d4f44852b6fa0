// The shared JPEG encodings of the frame senders: the same bytes as a direct
// encoding, one encoding per frame however many callers ask, the newest few frames
// only, and callers on many threads at once (run under ThreadSanitizer in CI).

#include "httptestsupport.h"

#include "http/httperror.h"
#include "http/httpframecache.h"
#include "http/httpframeencoding.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(httpframe::Parameters)

namespace {

struct EncoderDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};
using Encoder = std::unique_ptr<void, EncoderDeleter>;

Encoder newEncoder()
{
    Encoder encoder(tjInitCompress());
    if (!encoder)
        qFatal("Unable to create a JPEG encoder: %s", tjGetErrorStr());
    return encoder;
}

/// A frame with a gradient depending on `seed`, so frames differ in every block.
QByteArray makeFrame(const QSize &size, int seed)
{
    QByteArray data(size.width() * size.height() * 4, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(data.data());
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x, p += 4) {
            p[0] = uchar(x * 3 + seed * 37);
            p[1] = uchar(y * 5 + seed * 11);
            p[2] = uchar((x + y) * 2 + seed * 53);
            p[3] = 0xFF;
        }
    }
    return data;
}

/// The JPEG made without the cache, as the senders made it before.
QByteArray directJpeg(const QByteArray &frame, const QSize &size,
                      const httpframe::Parameters &parameters = httpframe::Parameters())
{
    Encoder encoder = newEncoder();
    QByteArray buffer;
    const int length = httpframe::encode(encoder.get(), frame, size, &buffer, httpframe::Failure::AsError, parameters);
    return buffer.left(length);
}

/// Starts its threads together, so that their first requests overlap.
class StartLine
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_go.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_go.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_go;
    bool m_open = false;
};

} // namespace

class HttpFrameCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsDirectEncoding_data();
    void sameBytesAsDirectEncoding();
    void keyedByFrameSizeAndParameters();
    void freedFrameMemoryIsNotMistakenForIt();
    void keepsOnlyTheNewestFrames();
    void failures_data();
    void failures();
    void concurrentCallersShareOneEncoding();
    void concurrentCallersWithEviction();
};

void HttpFrameCacheTest::sameBytesAsDirectEncoding_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<httpframe::Parameters>("parameters");

    const httpframe::Parameters standard;
    httpframe::Parameters fine;
    fine.quality = 95;
    fine.subsampling = TJ_444;
    QTest::newRow("320x240") << QSize(320, 240) << standard;
    QTest::newRow("720x576") << QSize(720, 576) << standard;
    QTest::newRow("odd 33x17") << QSize(33, 17) << standard;
    QTest::newRow("quality 95, 4:4:4") << QSize(160, 120) << fine;
}

void HttpFrameCacheTest::sameBytesAsDirectEncoding()
{
    QFETCH(QSize, size);
    QFETCH(httpframe::Parameters, parameters);

    const QByteArray frame = makeFrame(size, 1);
    const QByteArray expected = directJpeg(frame, size, parameters);
    QVERIFY(expected.startsWith("\xFF\xD8") && expected.endsWith("\xFF\xD9"));

    HttpFrameCache cache;
    Encoder a = newEncoder();
    Encoder b = newEncoder();
    QByteArray scratchA, scratchB;
    QCOMPARE(cache.encode(a.get(), &scratchA, frame, size, httpframe::Failure::AsError, parameters), expected);
    // A second caller with its own encoder and a copy of the shared frame.
    const QByteArray copy = frame;
    QCOMPARE(cache.encode(b.get(), &scratchB, copy, size, httpframe::Failure::AsHttp500, parameters), expected);
    QCOMPARE(cache.encodeCount(), quint64(1));
    QVERIFY(scratchB.isEmpty()); // the second caller did not encode
}

void HttpFrameCacheTest::keyedByFrameSizeAndParameters()
{
    HttpFrameCache cache(8);
    Encoder encoder = newEncoder();
    QByteArray scratch;
    const QSize wide(64, 48), tall(48, 64);
    const QByteArray frame = makeFrame(wide, 2);
    httpframe::Parameters low;
    low.quality = 30;

    // The same buffer read at another size or with other parameters is another picture.
    QCOMPARE(cache.encode(encoder.get(), &scratch, frame, wide, httpframe::Failure::AsError), directJpeg(frame, wide));
    QCOMPARE(cache.encode(encoder.get(), &scratch, frame, tall, httpframe::Failure::AsError), directJpeg(frame, tall));
    QCOMPARE(cache.encode(encoder.get(), &scratch, frame, wide, httpframe::Failure::AsError, low),
             directJpeg(frame, wide, low));
    QCOMPARE(cache.encodeCount(), quint64(3));

    // Another frame with the same contents is a frame of its own.
    const QByteArray twin(frame.constData(), frame.size());
    QCOMPARE(cache.encode(encoder.get(), &scratch, twin, wide, httpframe::Failure::AsError), directJpeg(frame, wide));
    QCOMPARE(cache.encodeCount(), quint64(4));

    // Asking again for any of them encodes nothing.
    cache.encode(encoder.get(), &scratch, frame, tall, httpframe::Failure::AsError);
    cache.encode(encoder.get(), &scratch, frame, wide, httpframe::Failure::AsError, low);
    QCOMPARE(cache.encodeCount(), quint64(4));
}

void HttpFrameCacheTest::freedFrameMemoryIsNotMistakenForIt()
{
    // A cache that knew frames by address alone would hand out the old picture for
    // a new frame the allocator placed where a released one was.
    HttpFrameCache cache;
    Encoder encoder = newEncoder();
    QByteArray scratch;
    const QSize size(96, 64);
    for (int seed = 0; seed < 20; ++seed) {
        QByteArray frame = makeFrame(size, seed);
        QCOMPARE(cache.encode(encoder.get(), &scratch, frame, size, httpframe::Failure::AsError),
                 directJpeg(frame, size));
    }
    QCOMPARE(cache.encodeCount(), quint64(20));
}

void HttpFrameCacheTest::keepsOnlyTheNewestFrames()
{
    HttpFrameCache cache(3);
    Encoder encoder = newEncoder();
    QByteArray scratch;
    const QSize size(64, 48);
    QList<QByteArray> frames;
    for (int i = 0; i < 6; ++i) {
        frames.append(makeFrame(size, i));
        cache.encode(encoder.get(), &scratch, frames.last(), size, httpframe::Failure::AsError);
        QCOMPARE(cache.entryCount(), qMin(i + 1, 3));
    }
    QCOMPARE(cache.encodeCount(), quint64(6));

    // The dropped frames are released; the three newest are still held.
    for (int i = 0; i < 6; ++i)
        QVERIFY2(frames[i].isDetached() == (i < 3), qPrintable(QString::number(i)));

    cache.encode(encoder.get(), &scratch, frames[5], size, httpframe::Failure::AsError);
    cache.encode(encoder.get(), &scratch, frames[3], size, httpframe::Failure::AsError);
    QCOMPARE(cache.encodeCount(), quint64(6));
    QCOMPARE(cache.encode(encoder.get(), &scratch, frames[0], size, httpframe::Failure::AsError),
             directJpeg(frames[0], size));
    QCOMPARE(cache.encodeCount(), quint64(7));
    QCOMPARE(cache.entryCount(), 3);
}

void HttpFrameCacheTest::failures_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("asHttpError");

    const QByteArray shortFrame(64 * 48 * 4 - 1, '\x40');
    QTest::newRow("short frame") << shortFrame << QSize(64, 48) << false;
    QTest::newRow("short frame, HTTP") << shortFrame << QSize(64, 48) << true;
    QTest::newRow("empty size") << QByteArray(64, '\x40') << QSize(0, 0) << false;
    QTest::newRow("empty size, HTTP") << QByteArray(64, '\x40') << QSize(0, 0) << true;
}

void HttpFrameCacheTest::failures()
{
    QFETCH(QByteArray, frame);
    QFETCH(QSize, size);
    QFETCH(bool, asHttpError);

    QString expected;
    try {
        Encoder encoder = newEncoder();
        QByteArray buffer;
        httpframe::encode(encoder.get(), frame, size, &buffer, httpframe::Failure::AsError);
        QFAIL("the direct encoding did not fail");
    } catch (const Error &error) {
        expected = error.message();
    }
    QVERIFY(!expected.isEmpty());

    // Every caller gets the failure, as an HTTP 500 when it asks for one; the
    // frame is not encoded again.
    HttpFrameCache cache;
    Encoder encoder = newEncoder();
    QByteArray scratch;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            cache.encode(encoder.get(), &scratch, frame, size,
                         asHttpError ? httpframe::Failure::AsHttp500 : httpframe::Failure::AsError);
            QFAIL("the cached encoding did not fail");
        } catch (const HttpError &error) {
            QVERIFY(asHttpError);
            QCOMPARE(error.response().statusCode(), 500);
            QCOMPARE(error.details(), expected);
        } catch (const Error &error) {
            QVERIFY(!asHttpError);
            QCOMPARE(error.message(), expected);
        }
    }
    QCOMPARE(cache.encodeCount(), quint64(1));
}

void HttpFrameCacheTest::concurrentCallersShareOneEncoding()
{
    // Eight threads ask for the same twelve frames in the same order; the cache
    // holds them all, so each is encoded exactly once and every thread gets the
    // direct encoding's bytes.
    constexpr int Threads = 8;
    constexpr int Frames = 12;
    const QSize size(320, 240);
    QList<QByteArray> frames, expected;
    for (int i = 0; i < Frames; ++i) {
        frames.append(makeFrame(size, i));
        expected.append(directJpeg(frames.last(), size));
    }

    HttpFrameCache cache(Frames);
    StartLine start;
    std::vector<QList<QByteArray>> results(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            Encoder encoder = newEncoder();
            QByteArray scratch;
            start.wait();
            for (int i = 0; i < Frames; ++i)
                results[t].append(
                    cache.encode(encoder.get(), &scratch, frames.at(i), size, httpframe::Failure::AsError));
        });
    }
    start.open();
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(cache.encodeCount(), quint64(Frames));
    for (int t = 0; t < Threads; ++t)
        QCOMPARE(results[t], expected);
}

void HttpFrameCacheTest::concurrentCallersWithEviction()
{
    // Threads walk the frames at different speeds through a cache smaller than
    // their spread: entries are dropped while others wait for or read them.
    constexpr int Threads = 6;
    constexpr int Frames = 40;
    const QSize size(64, 48);
    QList<QByteArray> frames, expected;
    for (int i = 0; i < Frames; ++i) {
        frames.append(makeFrame(size, i));
        expected.append(directJpeg(frames.last(), size));
    }

    HttpFrameCache cache(2);
    StartLine start;
    std::atomic<int> mismatches{0};
    std::atomic<int> overfull{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            Encoder encoder = newEncoder();
            QByteArray scratch;
            start.wait();
            for (int round = 0; round < 3; ++round) {
                for (int i = t % 3; i < Frames; i += 1 + t % 3) {
                    if (cache.encode(encoder.get(), &scratch, frames.at(i), size, httpframe::Failure::AsError)
                        != expected.at(i))
                        ++mismatches;
                    if (cache.entryCount() > 2)
                        ++overfull;
                }
            }
        });
    }
    start.open();
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(mismatches.load(), 0);
    QCOMPARE(overfull.load(), 0);
    QCOMPARE(cache.entryCount(), 2);
    QVERIFY(cache.encodeCount() >= quint64(Frames));
}

QTEST_GUILESS_MAIN(HttpFrameCacheTest)
#include "tst_httpframecache.moc"
