#pragma once

// Reading a device's capability records into what format selection compares.

#include "device/directshow/formatselection.h"
#include "device/directshow/platform/interfaces.h"

#include <vector>

/// Reads the first `count` capability records of `config` into `offered`, with
/// their places in the list; records whose media type is not a video format
/// are left out. Stops at the first failed call and returns its result, else
/// S_OK.
platform::HRESULT readOfferedFormats(platform::IAMStreamConfig *config, int count, std::vector<OfferedFormat> *offered);
