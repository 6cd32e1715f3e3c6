#pragma once

#include "compare/sheet.h"

namespace tessaline::bench {

// The composition done the straightforward way, the yardstick of the fast
// path: one full pass per step over whole sheets, with OpenCV and 8-bit
// buffers. OR, XOR, Gaussian blur, threshold, four masked fills on a
// four-channel canvas, drop alpha. Same arguments and result as
// compare::image_op_blur.
compare::ComposedSheet straightforwardOverlay(const compare::GraySheet* old_sheet,
                                              const compare::GraySheet* new_sheet, bool highlight,
                                              compare::Rgba oldColor, compare::Rgba newColor,
                                              compare::Rgba bothColor, compare::Rgba highlightColor,
                                              int sigma);

} // namespace tessaline::bench
