#pragma once

#include "compare/sheet.h"

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::compare {

// Gray of a colour by the ITU-R 601-2 luma weights (299, 587, 114 per mille),
// rounded to the nearest whole value.
inline std::uint8_t grayFromRgb(int r, int g, int b) {
    return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// Reads every frame (page) of a raster image file, in order, as gray sheets
// appended to `sheets`. The format is decided from the content, never from the
// name: TIFF through libtiff, everything else through Qt's image readers.
// Colour becomes gray by grayFromRgb, alpha is ignored, bilevel becomes 0/255,
// palette images go through their palette, 16-bit samples are scaled to 8.
//
// Throws tessaline::Error with the reason (first line is what a user reads)
// when the file cannot be opened, its format is unknown, a frame cannot be
// decoded or does not fit in memory. The frames converted before the failure
// stay in `sheets`.
void readRasterDrawing(const std::string& path, std::vector<GraySheet>& sheets);

// The same, for a file held in memory.
void readRasterDrawing(const QByteArray& bytes, std::vector<GraySheet>& sheets);

} // namespace tessaline::compare
