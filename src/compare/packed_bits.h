#pragma once

#include <array>
#include <cstdint>

namespace tessaline::compare {

// For each byte value of a row packed one bit a pixel, the eight gray pixels
// its bits stand for, first pixel first.
using BitTable = std::array<std::array<std::uint8_t, 8>, 256>;

// The table that gives a clear bit the gray `zero` and a set one `one`,
// reading each byte from its least significant bit when `lsbFirst`, from its
// most significant one otherwise.
BitTable makeBitTable(std::uint8_t zero, std::uint8_t one, bool lsbFirst);

// The table of the pages the drawing pair packs (and of Ghostscript's 1-bit
// pages): most significant bit first, a set bit ink (0), a clear one paper
// (255).
const BitTable& inkBitTable();

// Expands the first `width` pixels of a packed row, (width + 7) / 8 bytes at
// `bits`, into `width` gray bytes at `gray`.
void expandBits(const std::uint8_t* bits, std::uint8_t* gray, int width, const BitTable& table);

} // namespace tessaline::compare
