/*
 * Declares a short-lived view of one frame, which borrows the pixel bytes but owns the optional
 * media type.
 */
#pragma once

// One frame as handed to the sample grabber's callback.

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/comobject.h"

namespace platform {

class MediaSample final : public ComObject<IMediaSample>
{
public:
    MediaSample(BYTE *data, LONG length, AM_MEDIA_TYPE *changedType)
        : m_data(data)
        , m_length(length)
        , m_changedType(changedType)
    {}

    ~MediaSample() override { DeleteMediaType(m_changedType); }

    HRESULT GetPointer(BYTE **buffer) override;

    LONG GetActualDataLength() override { return m_length; }

    HRESULT GetMediaType(AM_MEDIA_TYPE **mediaType) override;

private:
    // Borrowed and not freed here, so it must outlive the sample.
    BYTE *const m_data;
    const LONG m_length;
    // Null when the format is unchanged; otherwise deleted with the sample.
    AM_MEDIA_TYPE *const m_changedType;
};

} // namespace platform
