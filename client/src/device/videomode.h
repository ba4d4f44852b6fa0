#pragma once

#include <QMetaType>
#include <QSharedDataPointer>
#include <QSize>

class QDebug;
class VideoModeData;

/// Implicitly shared video mode: frame size, frame rate and bits per pixel of
/// the device's native format. Zero rate or bit depth means unspecified; the
/// default size is −1 × −1 (invalid).
class VideoMode
{
public:
    VideoMode();
    VideoMode(const QSize &size, int frameRate = 0, int bitsPerPixel = 0);
    VideoMode(const VideoMode &other);
    VideoMode &operator=(const VideoMode &other);
    ~VideoMode();

    QSize size() const;
    void setSize(const QSize &size);

    int frameRate() const;
    void setFrameRate(int frameRate);

    int bitsPerPixel() const;
    void setBitsPerPixel(int bitsPerPixel);

    bool operator==(const VideoMode &other) const;
    bool operator!=(const VideoMode &other) const { return !(*this == other); }

private:
    QSharedDataPointer<VideoModeData> d;
};

QDebug operator<<(QDebug debug, const VideoMode &mode);

Q_DECLARE_METATYPE(VideoMode)
