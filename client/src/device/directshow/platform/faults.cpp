/*
 * Keeps one entry per operation with a result code and a count of calls still to fail; set() fills
 * it and take() uses it up. The atomic armed counter mirrors how many entries have a non-zero
 * count, so take() costs one atomic read while nothing is injected. Each change between zero and
 * non-zero must adjust that counter while the lock is held, or take() would skip an active failure
 * or lock for nothing.
 */
#include "device/directshow/platform/faults.h"

#include <array>
#include <atomic>
#include <mutex>

namespace platform {

namespace {

struct Fault
{
    HRESULT result = S_OK;
    int remaining = 0; // -1: unlimited
};

struct FaultTable
{
    std::mutex lock; // guards faults; held only to read or update one entry
    std::array<Fault, static_cast<std::size_t>(Operation::Count)> faults;
    std::atomic<int> armed{0}; // number of entries with a failure set; lets take() skip the lock
};

FaultTable &table()
{
    static FaultTable instance;
    return instance;
}

} // namespace

const char *operationName(Operation operation)
{
    // Indexed by the enum's value, so the order must match Operation. The assertion below checks
    // only the number of names and would not notice two that are swapped.
    static const char *const names[] = {"CoInitializeEx",
                                        "CoCreateInstance",
                                        "CreateClassEnumerator",
                                        "EnumNext",
                                        "BindToStorage",
                                        "PropertyRead",
                                        "BindToObject",
                                        "AddFilter",
                                        "SetFiltergraph",
                                        "FindInterface",
                                        "RenderStream",
                                        "SetSyncSource",
                                        "Run",
                                        "Stop",
                                        "GetFormat",
                                        "GetNumberOfCapabilities",
                                        "GetStreamCaps",
                                        "SetFormat",
                                        "GetPinCounts",
                                        "GetCrossbarPinInfo",
                                        "GetIsRoutedTo",
                                        "Route",
                                        "GetRange",
                                        "SetProperty",
                                        "GetProperty",
                                        "SetOneShot",
                                        "SetBufferSamples",
                                        "SetMediaType",
                                        "SetCallback",
                                        "SampleGetPointer"};
    static_assert(sizeof(names) / sizeof(names[0]) == static_cast<std::size_t>(Operation::Count),
                  "every operation needs a name");
    const auto index = static_cast<std::size_t>(operation);
    // Count itself and values beyond it give "Unknown" instead of reading past the array.
    return index < static_cast<std::size_t>(Operation::Count) ? names[index] : "Unknown";
}

namespace faults {

void set(Operation operation, HRESULT result, int times)
{
    FaultTable &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Fault &fault = t.faults[static_cast<std::size_t>(operation)];
    // Only a change of state moves the counter. Setting an entry from -1 to 2 leaves it alone,
    // since the entry was armed before and still is; setting it from 2 to 0 lowers it by one.
    const bool wasArmed = fault.remaining != 0;
    fault.result = result;
    fault.remaining = times;
    const bool isArmed = fault.remaining != 0;
    if (isArmed != wasArmed)
        t.armed.fetch_add(isArmed ? 1 : -1);
}

void clear(Operation operation)
{
    set(operation, S_OK, 0);
}

void clearAll()
{
    FaultTable &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Entries and counter are reset under the same lock, so a concurrent set() is either wiped
    // completely or counted completely.
    for (Fault &fault : t.faults)
        fault = Fault();
    t.armed.store(0);
}

HRESULT take(Operation operation)
{
    FaultTable &t = table();
    if (t.armed.load() == 0)
        return S_OK;
    std::lock_guard<std::mutex> guard(t.lock);
    Fault &fault = t.faults[static_cast<std::size_t>(operation)];
    // Checked again under the lock, because the counter may be non-zero on account of another
    // operation, or this entry may just have been used up.
    if (fault.remaining == 0)
        return S_OK;
    // With a count of 2, the first call leaves 1, the second leaves 0 and disarms the entry, and
    // both return the result; the third gets S_OK. A count of -1 fails the first test and is
    // therefore not decremented.
    if (fault.remaining > 0 && --fault.remaining == 0)
        t.armed.fetch_sub(1);
    return fault.result;
}

} // namespace faults

} // namespace platform
