#pragma once

// Failure injection: any operation of the platform layer can be made to
// fail with a chosen result code. Every operation asks the table first; the
// virtual grabber's test interface fills it.

#include "device/directshow/platform/types.h"

namespace platform {

enum class Operation {
    CoInitializeEx,
    CoCreateInstance,
    CreateClassEnumerator,
    EnumNext,
    BindToStorage,
    PropertyRead,
    BindToObject,
    AddFilter,
    SetFiltergraph,
    FindInterface,
    RenderStream,
    SetSyncSource,
    Run,
    Stop,
    GetFormat,
    GetNumberOfCapabilities,
    GetStreamCaps,
    SetFormat,
    GetPinCounts,
    GetCrossbarPinInfo,
    GetIsRoutedTo,
    Route,
    GetRange,
    SetProperty,
    GetProperty,
    SetOneShot,
    SetBufferSamples,
    SetMediaType,
    SetCallback,
    SampleGetPointer,
    Count
};

const char *operationName(Operation operation);

namespace faults {

/// Makes `operation` fail with `result` for its next `times` calls (-1: until cleared).
void set(Operation operation, HRESULT result, int times = -1);
void clear(Operation operation);
void clearAll();
/// The failure to report for one call of `operation`, S_OK when none is set.
HRESULT take(Operation operation);

} // namespace faults

} // namespace platform
