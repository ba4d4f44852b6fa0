#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>

#include <array>

/// The look of the on-screen display in one table: sizes, opacities, shadow
/// offsets, colours and fonts. The values are fixed; there are no setters.
/// Every OsdController holds its own copy; items outside a layer read the
/// global instance.
class OsdSettings
{
public:
    enum IntegerParameter {
        Margin = 0,
        PanelRadius = 1,
        TextShadowRadius = 2,
        ItemSpacing = 3,
        CaptionSpacing = 4,
        ItemShadowRadius = 5,
        PressedShadowRadius = 6,
        CaptionShadowRadius = 7
    };
    enum FloatParameter { NormalOpacity = 0, ActiveOpacity = 1, DisabledOpacity = 2 };
    enum PointParameter {
        TextShadowOffset = 0,
        ItemShadowOffset = 1,
        PressedShadowOffset = 2,
        CaptionShadowOffset = 3
    };
    enum ColorParameter {
        PanelColor = 0,
        TextColor = 1,
        TextShadowColor = 2,
        CaptionColor = 3,
        CaptionShadowColor = 4,
        ItemShadowColor = 5,
        PressedShadowColor = 6
    };
    enum FontParameter { TextFont = 0, CaptionFont = 1 };

    OsdSettings();

    /// Each overload logs an unknown parameter and answers 0, 0.0, (0, 0), an
    /// invalid colour or a default font.
    int value(IntegerParameter parameter) const;
    double value(FloatParameter parameter) const;
    QPoint value(PointParameter parameter) const;
    QColor value(ColorParameter parameter) const;
    QFont value(FontParameter parameter) const;

    /// The process-wide instance, created on first use.
    static const OsdSettings &global();

private:
    // Fonts are kept as their description and built on request, so no QFont
    // outlives the application object in the global instance.
    struct FontSpec
    {
        const char *family;
        int pixelSize;
        int weight;
    };

    std::array<int, 8> m_integers;
    std::array<double, 3> m_floats;
    std::array<QPoint, 4> m_points;
    std::array<QColor, 7> m_colors;
    std::array<FontSpec, 2> m_fonts;
};
