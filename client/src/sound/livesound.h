#pragma once

// Listening: the current camera's sound on the default output while the
// window is shown, as that camera's settings say (on or off, volume).

#include <QObject>

#include <memory>

class CameraManager;

namespace sound {

class CameraSound;
class SoundOutput;

/// Lives on the GUI thread. Plays while the window is shown and the current
/// camera's sound is on (Settings::cameraSoundOn, cameraVolume); the output is
/// fed on the capturing thread.
class LiveSound : public QObject
{
    Q_OBJECT

public:
    LiveSound(CameraManager *cameras, CameraSound *sound, QObject *parent = nullptr);
    ~LiveSound() override;

    bool isPlaying() const { return m_listener != 0; }

public slots:
    /// The window was shown (true) or hidden.
    void setWindowShown(bool shown);
    /// Reads the current camera's choices again (a camera change, the settings dialog).
    void update();

private:
    void start();
    void stop();

    CameraManager *const m_cameras;
    CameraSound *const m_sound;
    std::unique_ptr<SoundOutput> m_output;
    bool m_shown = false;
    int m_listener = 0;
};

} // namespace sound
