// A deliberate fault in the use of an implicitly shared type: the reader keeps a
// raw pointer into a QByteArray's buffer, and another thread then replaces the
// array (Qt frees the old buffer inside its own, uninstrumented, copy
// assignment). A relaxed flag orders the two in time without ordering them for
// the sanitizer, so the race is there on every run. tst_tsansuppressions runs
// this under ThreadSanitizer with our suppressions and expects it reported.
#include <QByteArray>

#include <atomic>
#include <cstdio>
#include <thread>

int main()
{
    QByteArray shared(64, 'x');
    const char *const raw = shared.constData(); // no reference held: the fault
    std::atomic<bool> readDone{false};
    std::thread writer([&] {
        while (!readDone.load(std::memory_order_relaxed))
            std::this_thread::yield();
        const QByteArray next(64, 'y');
        shared = next; // frees the buffer `raw` points into
    });
    const int value = raw[0];
    readDone.store(true, std::memory_order_relaxed);
    writer.join();
    std::printf("%d\n", value);
    return 0;
}
