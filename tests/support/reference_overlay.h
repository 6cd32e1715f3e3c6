#pragma once

#include "compare/sheet.h"

namespace tessaline::test {

// The composition done the plain way, one full pass per step on a four-channel
// canvas: OR, XOR, blur, threshold, four masked fills, drop alpha. Slow and
// obviously right; the product's composition must match it byte for byte.
compare::ComposedSheet referenceOverlay(const compare::GraySheet* old_sheet,
                                        const compare::GraySheet* new_sheet, bool highlight,
                                        compare::Rgba oldColor, compare::Rgba newColor,
                                        compare::Rgba bothColor, compare::Rgba highlightColor,
                                        int sigma);

} // namespace tessaline::test
