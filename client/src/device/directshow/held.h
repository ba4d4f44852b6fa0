#pragma once

#include "device/directshow/platform/interfaces.h"

/// Holds one reference to a platform object for the length of a scope.
/// out() hands the slot to a call that returns a new reference, releasing
/// whatever the holder had before.
template <typename T> struct Held
{
    T *p = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { platform::SafeRelease(p); }
    void **out()
    {
        platform::SafeRelease(p);
        return reinterpret_cast<void **>(&p);
    }
};
