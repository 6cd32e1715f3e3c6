#pragma once

#include "compare/sheet.h"

namespace tessaline::compare {

// The colours and the halo that every sheet of one comparison is composed with
// (the arguments of image_op_blur besides the two sheets): the one value that
// carries them from the settings to every composition.
struct Composition {
    Rgba oldColor;
    Rgba newColor;
    Rgba bothColor;
    Rgba highlightColor;
    bool highlight = true;
    // The blur's standard deviation, in pixels.
    int sigma = 10;
    friend bool operator==(const Composition&, const Composition&) = default;
};

} // namespace tessaline::compare
