#pragma once

// The two ways a recording is encoded.

#include <QFileInfo>
#include <QString>

namespace recording {

enum class Preset {
    /// Lossless: FFV1 (level 3, slice CRCs, every frame a key frame) and FLAC, in Matroska.
    Archive,
    /// Small: H.264 (libx264) and AAC, in MP4 (.mp4, .m4v) or Matroska (any other name).
    Share
};

/// An MP4 file's name (.mp4, .m4v): always Share, in MP4.
inline bool isMp4Path(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("mp4") || suffix == QLatin1String("m4v");
}

} // namespace recording
