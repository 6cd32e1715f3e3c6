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

// A well-formed 8-bit gray PNG whose header claims width x height pixels (at
// most 2^31 - 1 each) and whose image data holds the start of one white row.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height);

// `png`, a whole PNG file, with its pHYs chunk (the resolution it states)
// taken out and, when `phys` holds such a chunk's nine data bytes, that chunk
// put in after the header.
QByteArray pngWithPhys(const QByteArray& png, const QByteArray& phys = {});

// A GIF whose logical screen is width x height (at most 65535 each) and whose
// `frames` frames are one black pixel each: some 23 bytes a frame, which a
// reader paints on canvases of the whole screen.
QByteArray gifOfTinyFrames(int width, int height, int frames);

} // namespace tessaline::test
