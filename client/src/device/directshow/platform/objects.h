#pragma once

// Factories of the layer's object classes, used by CoCreateInstance. Each
// is defined beside its class.

#include "device/directshow/platform/interfaces.h"

namespace platform {

IUnknown *createSystemDeviceEnum();
IUnknown *createFilterGraph();
IUnknown *createCaptureGraphBuilder();
IUnknown *createSampleGrabber();
IUnknown *createNullRenderer();

} // namespace platform
