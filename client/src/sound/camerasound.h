#pragma once

// The sound of the device in use, shared by whoever needs it: the live output
// and the recorder. A card can be opened once, so there is one capture.

#include "sound/chunklisteners.h"
#include "sound/soundchunk.h"

#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

class CameraManager;

namespace sound {

class GrabberSound;
class VirtualSound;

/// Lives on the GUI thread. acquire() starts the capture of the current
/// device's sound (its paired card, or the virtual grabber's beeps) for the
/// first user and release() stops it after the last; listeners get every chunk
/// on the capturing thread ("Sound" or "VirtualSound") and must return at once.
/// While there are users, the capture follows the device in use: when the
/// camera manager reports another device, the device gone or back (a
/// replug), or the card's capture has ended, it starts again on what is there.
class CameraSound : public QObject
{
    Q_OBJECT

public:
    struct Format
    {
        int rate = 0;
        int channels = 0;
    };

    explicit CameraSound(CameraManager *cameras, QObject *parent = nullptr);
    ~CameraSound() override;

    /// One more user. The format of the chunks, or nothing when the device
    /// has no sound (no card paired, or it cannot be opened); the user still
    /// counts and must release().
    std::optional<Format> acquire();
    void release();

    using Listener = ChunkListeners::Listener;
    /// Any thread but a listener's call; when removeListener() returns, that
    /// listener runs no more.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    void start();
    void stop();
    /// After a device event: starts again when the device changed or its
    /// capture has ended.
    void follow();
    void deliver(const SoundChunk &chunk);

    CameraManager *const m_cameras;
    int m_users = 0;
    QString m_device; ///< the device (name and node) the capture was started for
    std::optional<Format> m_format;
    std::unique_ptr<GrabberSound> m_card;
    std::unique_ptr<VirtualSound> m_virtual;

    ChunkListeners m_listeners; // the users' listeners, fed on the capturing thread
};

} // namespace sound
