#include "device/directshow/platform/v4l2/v4l2io.h"

namespace platform {
namespace v4l2 {

V4l2Io::~V4l2Io() = default;

} // namespace v4l2
} // namespace platform
