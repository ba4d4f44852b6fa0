#pragma once

#include "device/directshow/platform/types.h"

#include "common/error.h"

#include <QString>

namespace utils {

/// Prepares the calling thread for capture objects (multithreaded model).
/// Already prepared: a debug message; prepared with another model or any other
/// failure: fatal.
void initializeCom();
/// Undoes initializeCom() for the calling thread.
void uninitializeCom();

/// Text of a platform result code: its system message (errno codes) or its
/// symbolic name, followed by " (0x…)"; only "0x…" when the code has neither.
QString resultCodeText(platform::HRESULT hr);

/// The Error for a failed platform call: no code, empty message, details made
/// of the result-code text, a line break and "<file>, line <line>".
Error resultCodeError(platform::HRESULT hr, const char *file, int line);

} // namespace utils

/// Throws resultCodeError() for a failed platform result, naming this place.
#define LV_CHECK_RESULT(call)                                            \
    do {                                                                 \
        const platform::HRESULT lvResult_ = (call);                      \
        if (platform::FAILED(lvResult_))                                 \
            throw utils::resultCodeError(lvResult_, __FILE__, __LINE__); \
    } while (false)
