#include "device/directshow/platform/v4l2/v4l2io.h"

namespace vcap {
namespace v4l2 {

V4l2Io::~V4l2Io() = default;

} // namespace v4l2
} // namespace vcap
