#pragma once

// What a recording has done so far, as the screen shows it.

#include <QString>
#include <QtGlobal>

namespace recording {

struct RecordingStatus
{
    bool recording = false;
    /// The length of what has been encoded, in milliseconds.
    qint64 elapsedMs = 0;
    quint64 framesWritten = 0;
    /// Frames lost: the encoder or the disk fell behind (the queue was full),
    /// or a frame did not fit the recording.
    quint64 framesLeftOut = 0;
    /// Frames dropped because the picture ran ahead of the sound (a
    /// correction of the one clock, each logged with its size).
    quint64 framesDropped = 0;
    /// Frames shown twice because the picture fell behind the sound (or the
    /// source skipped frames).
    quint64 framesRepeated = 0;
    /// Why the recording ended by itself (for the screen); empty otherwise.
    QString error;
};

} // namespace recording
