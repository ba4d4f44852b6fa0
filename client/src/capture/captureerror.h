#pragma once

// The capture layer's errors are std::error_code values: errno values from the
// system (std::generic_category) and the layer's own conditions below.

#include <system_error>

enum class CaptureError {
    DeviceGone = 1, ///< the device was unplugged; every later call fails the same way
    Interrupted,    ///< a wait for a frame was interrupted
    NotSupported,   ///< the source has no such input, standard, control or mode
    NotStreaming,   ///< the call needs a running stream
    BadFrame,       ///< the driver delivered a frame that does not fit its format
    NoFrame,        ///< no frame came within the time a wait was given
};

const std::error_category &captureCategory();
std::error_code make_error_code(CaptureError error);

/// An error for the current errno, or DeviceGone for ENODEV.
std::error_code errorFromErrno(int error);

namespace std {
template<>
struct is_error_code_enum<CaptureError> : true_type
{
};
} // namespace std
