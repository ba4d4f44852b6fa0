#include "sound/livesound.h"

#include "cameramanager.h"
#include "settings.h"
#include "sound/camerasound.h"
#include "sound/soundoutput.h"

#include <QDebug>

#include <alsa/asoundlib.h>

namespace sound {

namespace {

/// ALSA's library prints its errors to stderr, every second while an output
/// that is not there is tried again; the outputs log their failures
/// themselves, once a stretch.
void ignoreAlsaError(const char *, int, const char *, int, const char *, ...) {}

} // namespace

LiveSound::LiveSound(CameraManager *cameras, CameraSound *sound, QObject *parent)
    : QObject(parent)
    , m_cameras(cameras)
    , m_sound(sound)
    , m_output(std::make_unique<SoundOutput>())
{
    connect(m_cameras, &CameraManager::cameraIndexChanged, this, &LiveSound::update);
    snd_lib_error_set_handler(&ignoreAlsaError);
}

LiveSound::~LiveSound()
{
    stop();
}

void LiveSound::setWindowShown(bool shown)
{
    m_shown = shown;
    update();
}

void LiveSound::update()
{
    const int camera = m_cameras->currentCameraIndex();
    Settings settings;
    const bool on = m_shown && camera >= 0 && settings.cameraSoundOn(camera);
    if (camera >= 0)
        m_output->setVolume(settings.cameraVolume(camera));
    if (on && !isPlaying())
        start();
    else if (!on && isPlaying())
        stop();
}

void LiveSound::start()
{
    // A user of the sound even while the device has none: the shared sound
    // starts the capture when a device with sound comes.
    m_sound->acquire();
    SoundOutput *const output = m_output.get();
    m_listener = m_sound->addListener([output](const SoundChunk &chunk) { output->play(chunk); });
    qDebug() << "LiveSound: Playing the camera's sound";
}

void LiveSound::stop()
{
    if (!m_listener)
        return;
    m_sound->removeListener(m_listener);
    m_listener = 0;
    m_sound->release();
    m_output->close();
}

} // namespace sound
