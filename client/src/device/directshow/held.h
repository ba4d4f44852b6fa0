#pragma once

#include "device/directshow/platform/interfaces.h"

/// Holds one reference to a platform object for the length of a scope.
/// out() hands the slot to a call that returns a new reference, releasing
/// whatever the holder had before; reset() releases it at once.
template <typename T> struct Held
{
    T *p = nullptr;
    Held() = default;
    /// Takes over the reference `pointer` carries.
    explicit Held(T *pointer) : p(pointer) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { platform::SafeRelease(p); }
    void **out()
    {
        platform::SafeRelease(p);
        return reinterpret_cast<void **>(&p);
    }
    void reset() { platform::SafeRelease(p); }
    T *get() const { return p; }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
