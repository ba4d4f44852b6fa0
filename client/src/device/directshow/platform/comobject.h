#pragma once

#include "device/directshow/platform/interfaces.h"

#include <atomic>

namespace platform {

/// Reference counting and QueryInterface for an object implementing the
/// interfaces `Primary` and `Others`. The count starts at 1 (the creator's
/// reference) and is changed atomically, since the streaming thread releases
/// samples and callbacks on its own.
template <typename Primary, typename... Others> class ComObject : public Primary, public Others...
{
public:
    HRESULT QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = findInterface(riid);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override
    {
        const ULONG remaining = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0)
            delete this;
        return remaining;
    }

protected:
    ComObject() = default;
    ~ComObject() override = default;

    /// The interface pointer for `riid` without a reference, or null.
    virtual void *findInterface(REFIID riid)
    {
        if (riid == IID_IUnknown)
            return static_cast<IUnknown *>(static_cast<Primary *>(this));
        return match<Primary, Others...>(riid);
    }

private:
    template <typename I, typename... Rest> void *match(REFIID riid)
    {
        if (riid == I::iid)
            return static_cast<I *>(this);
        if constexpr (sizeof...(Rest) > 0)
            return match<Rest...>(riid);
        else
            return nullptr;
    }

    std::atomic<ULONG> m_references{1};
};

} // namespace platform
