#include "capture/captureerror.h"

#include <cerrno>
#include <string>

namespace {

class CaptureCategory final : public std::error_category
{
public:
    const char *name() const noexcept override { return "capture"; }

    std::string message(int condition) const override
    {
        switch (CaptureError(condition)) {
        case CaptureError::DeviceGone: return "The device is gone";
        case CaptureError::Interrupted: return "Interrupted";
        case CaptureError::NotSupported: return "Not supported by the device";
        case CaptureError::NotStreaming: return "The device is not streaming";
        case CaptureError::BadFrame: return "The frame does not fit its format";
        case CaptureError::NoFrame: return "No frame came in time";
        }
        return "Unknown capture error " + std::to_string(condition);
    }
};

} // namespace

const std::error_category &captureCategory()
{
    static const CaptureCategory category;
    return category;
}

std::error_code make_error_code(CaptureError error)
{
    return {int(error), captureCategory()};
}

std::error_code errorFromErrno(int error)
{
    if (error == ENODEV)
        return CaptureError::DeviceGone;
    return {error, std::generic_category()};
}
