#pragma once

#include "compare/sheet.h"

#include <vector>

namespace tessaline::test {

// The halo of a difference image worked out the plain way: the Gaussian
// kernel computed here in double precision (reaching ceil(3 sigma) pixels,
// normalised, each tap rounded on its own to 11 fraction bits), a direct sum
// over rows and then columns in 64-bit integers, zeros beyond the sheet, and
// 255 wherever the blurred value, rounded to the nearest whole value, is 1 or
// more. When `blurred` is given it receives each pixel's blurred value.
compare::GraySheet referenceHalo(const compare::GraySheet& difference, int sigma,
                                 std::vector<double>* blurred = nullptr);

// The composition done the plain way, one full pass per step on a four-channel
// canvas: OR, XOR, blur, threshold, four masked fills, drop alpha. Slow and
// obviously right; the product's composition must match it byte for byte.
compare::ComposedSheet referenceOverlay(const compare::GraySheet* old_sheet,
                                        const compare::GraySheet* new_sheet, bool highlight,
                                        compare::Rgba oldColor, compare::Rgba newColor,
                                        compare::Rgba bothColor, compare::Rgba highlightColor,
                                        int sigma);

} // namespace tessaline::test
