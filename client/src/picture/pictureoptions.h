#pragma once

// How a camera's picture is to be shown: the user's choices, per camera.

#include "picture/deinterlacing.h"
#include "picture/fieldorder.h"
#include "picture/pictureshape.h"

namespace picture {

/// The field order the user gives a camera; Auto takes what the capture layer found.
enum class FieldOrderChoice { Auto, TopFirst, BottomFirst, Progressive };

struct PictureOptions
{
    DeinterlaceMode deinterlace = DeinterlaceMode::Adaptive;
    FieldOrderChoice fieldOrder = FieldOrderChoice::Auto;
    Shape shape = Shape::Auto;

    /// The order to show a frame labelled `found` in.
    FieldOrder fieldOrderFor(FieldOrder found) const
    {
        switch (fieldOrder) {
        case FieldOrderChoice::TopFirst: return FieldOrder::TopFirst;
        case FieldOrderChoice::BottomFirst: return FieldOrder::BottomFirst;
        case FieldOrderChoice::Progressive: return FieldOrder::Progressive;
        case FieldOrderChoice::Auto: break;
        }
        return found;
    }

    bool operator==(const PictureOptions &other) const
    {
        return deinterlace == other.deinterlace && fieldOrder == other.fieldOrder && shape == other.shape;
    }
    bool operator!=(const PictureOptions &other) const { return !(*this == other); }
};

} // namespace picture
