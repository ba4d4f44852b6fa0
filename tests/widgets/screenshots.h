#pragma once

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

// Shared by the desktop tests: what is really on the X screen, and colour checks.
namespace testing {

/// Keeps `image` as "<name>.png" in LUMIVANE_SCREENSHOT_DIR, when that is set,
/// for a person to look at; returns it.
inline QImage keepScreenshot(const QImage &image, const QString &name)
{
    const QString keep = qEnvironmentVariable("LUMIVANE_SCREENSHOT_DIR");
    if (!keep.isEmpty() && QDir().mkpath(keep))
        image.save(keep + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

/// The window as the X server shows it (GL content included).
inline QImage grabScreen(QWidget *window, const QString &name)
{
    QScreen *screen = window->screen();
    return keepScreenshot(screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32), name);
}

/// What the primary screen shows in `area` (all of it when `area` is null),
/// whichever program drew it.
inline QImage grabScreenArea(const QString &name, const QRect &area = QRect())
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect rect = area.isNull() ? screen->geometry() : area;
    return keepScreenshot(screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32),
                          name);
}

/// True when the pixel is within `tolerance` of `expected` on every channel.
inline bool near(QRgb pixel, const QColor &expected, int tolerance = 24)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance && qAbs(qGreen(pixel) - expected.green()) <= tolerance
        && qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

/// How many pixels of the rectangle are within `tolerance` of `colour`
/// (white ones are the display's texts).
inline int countNear(const QImage &image, const QRect &rect, const QColor &colour, int tolerance = 40)
{
    int count = 0;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += near(image.pixel(x, y), colour, tolerance);
    return count;
}

inline QString describe(QRgb pixel)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

} // namespace testing

#define QCOMPARE_COLOUR(image, x, y, colour)              \
    QVERIFY2(                                             \
        testing::near((image).pixel((x), (y)), (colour)), \
        qPrintable(                                       \
            QStringLiteral("pixel (%1, %2) is %3").arg(x).arg(y).arg(testing::describe((image).pixel((x), (y))))))
