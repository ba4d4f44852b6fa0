#pragma once

// The two ways a recording is encoded.

namespace recording {

enum class Preset {
    /// Lossless: FFV1 (level 3, slice CRCs, every frame a key frame) and FLAC, in Matroska.
    Archive,
    /// Small: H.264 (libx264) and AAC, in MP4 (.mp4, .m4v) or Matroska (any other name).
    Share
};

} // namespace recording
