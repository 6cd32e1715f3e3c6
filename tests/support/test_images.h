#pragma once

#include "compare/sheet.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::test {

using compare::ComposedSheet;
using compare::GraySheet;

// A sheet of one value.
GraySheet filledSheet(int width, int height, std::uint8_t value);
// A sheet from rows of values (all rows the same length).
GraySheet sheetFromRows(const std::vector<std::vector<int>>& rows);
// The RGB triple at (x, y).
std::vector<int> pixelAt(const ComposedSheet& sheet, int x, int y);
// True when both sheets have the same size and bytes; otherwise a message
// names the first differing pixel.
bool sameSheet(const ComposedSheet& a, const ComposedSheet& b, std::string* why = nullptr);

// A whole PNG file of a width x height white gray image, as Qt writes it.
QByteArray whitePng(int width, int height);

// A well-formed 8-bit gray PNG whose header claims width x height pixels (at
// most 2^31 - 1 each) and whose image data holds the start of one white row.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height);

// An ICO file of one image whose directory entry states width x height
// (1 to 256 each; 256 is written as 0) and whose data is `image`: a PNG, or
// a bitmap header and its rows.
QByteArray iconOf(const QByteArray& image, int width, int height);

// An Apple icon file (ICNS) of one 256 x 256 entry whose data is `png`,
// whatever its size: a format whose reader tells no size before decoding.
QByteArray appleIconOf(const QByteArray& png);

// A progressive JPEG of a width x height gray drawing whose last scan is
// repeated until the file holds `scans` scans; none is added when the
// encoder already made that many.
QByteArray jpegOfScans(int width, int height, int scans);

// `png`, a whole PNG file, with its pHYs chunk (the resolution it states)
// taken out and, when `phys` holds such a chunk's nine data bytes, that chunk
// put in after the header.
QByteArray pngWithPhys(const QByteArray& png, const QByteArray& phys = {});

// A GIF whose logical screen is width x height (at most 65535 each) and whose
// `frames` frames are one black pixel each: some 23 bytes a frame, which a
// reader paints on canvases of the whole screen.
QByteArray gifOfTinyFrames(int width, int height, int frames);

} // namespace tessaline::test
