#pragma once

#include "compare/sheet.h"

namespace tessaline::test {

// The halo of a difference image worked out the plain way: the Gaussian
// kernel computed here in double precision (reaching ceil(3 sigma) pixels,
// normalised, each tap rounded on its own to 11 fraction bits), one whole-sheet
// separable sum in doubles (which hold every sum exactly), zeros beyond the
// sheet, and 255 wherever the blurred value, rounded to the nearest whole
// value, is 1 or more.
compare::GraySheet referenceHalo(const compare::GraySheet& difference, int sigma);

// The composition done the straightforward way, the yardstick of the fast
// path in the tests and the benchmarks alike: one full pass per step over
// whole sheets, with OpenCV and 8-bit buffers. OR, XOR, the reference halo,
// four masked fills on a four-channel canvas, drop alpha. Same arguments and
// result as compare::image_op_blur; slow and obviously right, the product's
// composition must match it byte for byte.
compare::ComposedSheet referenceOverlay(const compare::GraySheet* oldSheet,
                                        const compare::GraySheet* newSheet, bool highlight,
                                        compare::Rgba oldColor, compare::Rgba newColor,
                                        compare::Rgba bothColor, compare::Rgba highlightColor,
                                        int sigma);

} // namespace tessaline::test
