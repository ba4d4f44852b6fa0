#include "capture/v4l2/v4l2io.h"

V4l2Io::~V4l2Io() = default;
