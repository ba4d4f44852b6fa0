/*
 * Turns the capability list of a stream configuration into plain records: each entry's media type
 * is decoded, then joined with the size limits and steps from its caps block. Records are appended
 * to the caller's vector, so entries read before a failed call stay in it.
 */
#include "device/directshow/offeredformats.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/driver.h"

#include <cstdlib>

using namespace platform;

HRESULT readOfferedFormats(IAMStreamConfig *config, int count, std::vector<OfferedFormat> *offered)
{
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE *raw = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        const HRESULT hr = config->GetStreamCaps(i, &raw, reinterpret_cast<BYTE *>(&caps));
        // Takes ownership before the result is checked, so the media type is freed on every way
        // out of this pass.
        const MediaTypePtr mediaType(raw);
        if (FAILED(hr))
            return hr;
        VideoFormat format;
        if (hr != S_OK || !mediaType || !videoFormatFromMediaType(*mediaType, &format))
            continue;
        OfferedFormat record;
        // The place in the device's list, not in `offered`: if entry 1 of 3 is skipped, the
        // records carry 0 and 2.
        record.index = i;
        record.width = format.width;
        record.height = std::abs(format.height);
        record.interval = format.frameInterval;
        record.bitCount = format.bitCount;
        record.minimumSize = caps.MinOutputSize;
        record.maximumSize = caps.MaxOutputSize;
        record.granularityX = caps.OutputGranularityX;
        record.granularityY = caps.OutputGranularityY;
        offered->push_back(record);
    }
    return S_OK;
}
