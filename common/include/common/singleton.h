#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace utils {

/// A lazily created, process-wide instance of T.
///
/// The first `instance()` call creates the object; concurrent first calls race
/// with a compare-and-swap and the losers delete their copy, so exactly one
/// instance survives. It is destroyed at process exit; any `instance()` call after
/// that is a fatal error.
template <typename T> class Singleton
{
public:
    static T *instance()
    {
        if (T *existing = s_instance.load(std::memory_order_acquire))
            return existing;
        if (s_destroyed.load(std::memory_order_acquire))
            qFatal("Fatal error: accessed singleton after destruction");

        T *created = new T();
        T *expected = nullptr;
        if (!s_instance.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
            delete created;
            return expected;
        }
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(&Singleton::destroy); });
        return created;
    }

    /// True once the instance has been destroyed at process exit.
    static bool isDestroyed() { return s_destroyed.load(std::memory_order_acquire); }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static void destroy()
    {
        s_destroyed.store(true, std::memory_order_release);
        delete s_instance.exchange(nullptr, std::memory_order_acq_rel);
    }

    static std::atomic<T *> s_instance;
    static std::atomic<bool> s_destroyed;
};

template <typename T> std::atomic<T *> Singleton<T>::s_instance{nullptr};
template <typename T> std::atomic<bool> Singleton<T>::s_destroyed{false};

} // namespace utils
