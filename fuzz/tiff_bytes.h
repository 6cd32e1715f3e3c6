#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::fuzz {

// The structured input of the 1-bit TIFF target: eight bytes of page layout,
// then the strip data, cut into equal parts when the page has several strips.
//
//   bytes 0-1  width - 1, little-endian (modulo kMaxSide)
//   bytes 2-3  height - 1 (modulo kMaxSide)
//   bytes 4-5  rows per strip - 1 (modulo the height)
//   byte  6    compression: an index into kBilevelCompressions
//   byte  7    bit 0: 0 is black (else 0 is white, as Ghostscript writes)
//              bit 1: least significant bit first
//              bit 2: no strip byte counts (the reader has to estimate them)
//              bit 3: two-dimensional coding (CCITT Group 3 only)
struct BilevelLayout {
    int width = 1;
    int height = 1;
    int rowsPerStrip = 1;
    int compressionIndex = 0;
    std::uint8_t flags = 0;
};

inline constexpr int kMaxSide = 2048;
inline constexpr std::size_t kLayoutBytes = 8;

// None, PackBits, CCITT modified Huffman, Group 3, Group 4, LZW, Deflate.
inline constexpr std::array<std::uint16_t, 7> kBilevelCompressions{1, 32773, 2, 3, 4, 5, 8};

// The structured input for a layout and its strip data (the seed generator's
// side).
std::vector<std::uint8_t> bilevelInput(const BilevelLayout& layout,
                                       const std::vector<std::uint8_t>& stripData);

// The little-endian TIFF file that a structured input describes. Needs at
// least kLayoutBytes bytes.
std::vector<std::uint8_t> bilevelTiff(const std::uint8_t* input, std::size_t size);

} // namespace tessaline::fuzz
