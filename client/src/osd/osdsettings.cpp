/*
 * Fills the fixed tables of the display's look and answers lookups from them, one overload per
 * kind of parameter. Each overload checks the index with inRange() before reading, and a bad one
 * is logged and answered with a neutral value.
 */
#include "osd/osdsettings.h"

#include <QDebug>

namespace {

template <typename Array> bool inRange(const Array &array, int index)
{
    // std::array's operator[] checks nothing itself. The sign is tested before the cast, which
    // would turn -1 into a huge number.
    return index >= 0 && std::size_t(index) < array.size();
}

} // namespace

// The values go by position, in the order of the enums: PanelRadius is 1, so it reads the second
// integer, 5. A new parameter needs its value at the same place and a larger array.
OsdSettings::OsdSettings()
    : m_integers{12, 5, 1, 8, 4, 3, 2, 2}
    , m_floats{0.7, 1.0, 0.3}
    , m_points{QPoint(0, 0), QPoint(1, 1), QPoint(0, 0), QPoint(0, 0)}
    , m_colors{QColor(0, 0, 0, 176), QColor(Qt::white),    QColor(Qt::black),   QColor(Qt::white),
               QColor(Qt::black),    QColor(0, 0, 0, 144), QColor(0, 0, 0, 144)}
    , m_fonts{FontSpec{"Serif", 12, QFont::Bold}, FontSpec{"Serif", 16, QFont::Bold}}
{}

const OsdSettings &OsdSettings::global()
{
    // A local static is built on the first call, and the language makes that happen once even with
    // several threads.
    static const OsdSettings settings;
    return settings;
}

int OsdSettings::value(IntegerParameter parameter) const
{
    if (!inRange(m_integers, parameter)) {
        qDebug() << "OsdSettings: Unknown integer parameter:" << int(parameter);
        return 0;
    }
    return m_integers[parameter];
}

double OsdSettings::value(FloatParameter parameter) const
{
    if (!inRange(m_floats, parameter)) {
        qDebug() << "OsdSettings: Unknown float parameter:" << int(parameter);
        return 0.0;
    }
    return m_floats[parameter];
}

QPoint OsdSettings::value(PointParameter parameter) const
{
    if (!inRange(m_points, parameter)) {
        qDebug() << "OsdSettings: Unknown point parameter:" << int(parameter);
        return QPoint(0, 0);
    }
    return m_points[parameter];
}

QColor OsdSettings::value(ColorParameter parameter) const
{
    if (!inRange(m_colors, parameter)) {
        qDebug() << "OsdSettings: Unknown color parameter:" << int(parameter);
        return QColor();
    }
    return m_colors[parameter];
}

QFont OsdSettings::value(FontParameter parameter) const
{
    if (!inRange(m_fonts, parameter)) {
        qDebug() << "OsdSettings: Unknown font parameter:" << int(parameter);
        return QFont();
    }
    const FontSpec &spec = m_fonts[parameter];
    QFont font(QString::fromLatin1(spec.family));
    // A size in pixels does not vary with the screen's DPI, as one in points would.
    font.setPixelSize(spec.pixelSize);
    font.setWeight(spec.weight);
    return font;
}
