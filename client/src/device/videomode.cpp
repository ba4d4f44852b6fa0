/*
 * Implements the video mode as a copy-on-write value, with comparison and a debug text form. Each
 * setter detaches from other copies before it writes.
 */
#include "device/videomode.h"

#include <QDebug>

class VideoModeData : public QSharedData
{
public:
    QSize size{-1, -1};
    int frameRate = 0;
    int bitsPerPixel = 0;
};

VideoMode::VideoMode() : d(new VideoModeData)
{}

VideoMode::VideoMode(const QSize &size, int frameRate, int bitsPerPixel) : d(new VideoModeData)
{
    d->size = size;
    d->frameRate = frameRate;
    d->bitsPerPixel = bitsPerPixel;
}

VideoMode::VideoMode(const VideoMode &other) = default;
VideoMode &VideoMode::operator=(const VideoMode &other) = default;
VideoMode::~VideoMode() = default;

QSize VideoMode::size() const
{
    return d->size;
}
void VideoMode::setSize(const QSize &size)
{
    d->size = size;
}
int VideoMode::frameRate() const
{
    return d->frameRate;
}
void VideoMode::setFrameRate(int frameRate)
{
    d->frameRate = frameRate;
}
int VideoMode::bitsPerPixel() const
{
    return d->bitsPerPixel;
}
void VideoMode::setBitsPerPixel(int bitsPerPixel)
{
    d->bitsPerPixel = bitsPerPixel;
}

bool VideoMode::operator==(const VideoMode &other) const
{
    // Unspecified values are no wildcards: a mode with rate 0 differs from the same mode at 30.
    return d == other.d
        || (d->size == other.d->size && d->frameRate == other.d->frameRate && d->bitsPerPixel == other.d->bitsPerPixel);
}

QDebug operator<<(QDebug debug, const VideoMode &mode)
{
    // Restores the caller's spacing on return, so nospace() does not affect what is streamed
    // afterwards. A 640 × 480 mode with rate 30 and depth 24 prints as "640x480, 24 BPP, 30 FPS".
    QDebugStateSaver saver(debug);
    debug.nospace() << mode.size().width() << "x" << mode.size().height() << ", " << mode.bitsPerPixel() << " BPP, "
                    << mode.frameRate() << " FPS";
    return debug;
}
