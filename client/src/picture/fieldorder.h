#pragma once

// The order of a frame's fields, as the picture side sees it.

namespace picture {

/// How the lines of a frame were taken. An interlaced frame holds two fields
/// woven line by line (the top field on the picture's lines 0, 2, 4 …, counted
/// from the top), taken one field period apart; the order names the older one.
enum class FieldOrder { Progressive, TopFirst, BottomFirst };

} // namespace picture
