/*
 * Packs a page layout and its strip data into the structured input of the 1-bit TIFF target
 * (bilevelInput), and turns such an input back into a TIFF file (bilevelTiff). bilevelTiff folds
 * each layout field into its valid range, divides the remaining bytes among the strips and builds
 * the tag list that test::handMadeTiff writes.
 */
#include "tiff_bytes.h"

#include "support/tiff_fixture.h"

namespace tessaline::fuzz {

namespace {

// TIFF field types: 3 is SHORT, 4 is LONG.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// Only the low 16 bits are kept, little-endian; any higher bits are dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

int read16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

} // namespace

std::vector<std::uint8_t> bilevelInput(const BilevelLayout& layout,
                                       const std::vector<std::uint8_t>& stripData) {
    std::vector<std::uint8_t> out;
    // Sides are stored minus one, so that bilevelTiff's `1 + value % kMaxSide` gives them back: a
    // width of 2048 is stored as 2047 and read back as 1 + 2047 % 2048 = 2048.
    put16(out, static_cast<std::uint32_t>(layout.width - 1));
    put16(out, static_cast<std::uint32_t>(layout.height - 1));
    put16(out, static_cast<std::uint32_t>(layout.rowsPerStrip - 1));
    out.push_back(static_cast<std::uint8_t>(layout.compressionIndex));
    out.push_back(layout.flags);
    out.insert(out.end(), stripData.begin(), stripData.end());
    return out;
}

std::vector<std::uint8_t> bilevelTiff(const std::uint8_t* input, std::size_t size) {
    BilevelLayout layout;
    layout.width = 1 + read16(input) % kMaxSide;
    layout.height = 1 + read16(input + 2) % kMaxSide;
    // Folding modulo the height keeps rows per strip within 1..height: with height 10 and a stored
    // 25, it is 1 + 25 % 10 = 6.
    layout.rowsPerStrip = 1 + read16(input + 4) % layout.height;
    layout.compressionIndex = input[6] % static_cast<int>(kBilevelCompressions.size());
    layout.flags = input[7];
    const std::uint8_t* data = input + kLayoutBytes;
    // Underflows unless size is at least kLayoutBytes, which is the caller's precondition.
    const std::size_t dataSize = size - kLayoutBytes;

    // Ceiling division: height 10 with 6 rows per strip gives 2 strips.
    const std::uint32_t strips =
        static_cast<std::uint32_t>((layout.height + layout.rowsPerStrip - 1) / layout.rowsPerStrip);
    // Every strip but the last gets `share` bytes and the last gets the rest: 7 bytes over 2
    // strips gives counts 3 and 4. With fewer bytes than strips, share is 0, so every offset is 0
    // and only the last strip has bytes.
    const std::size_t share = dataSize / strips;
    std::vector<std::uint32_t> offsets, counts;
    for (std::uint32_t i = 0; i < strips; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(share * i));
        counts.push_back(static_cast<std::uint32_t>(i + 1 < strips ? share : dataSize - share * i));
    }

    // The tags are, in order: width, length, bits per sample, compression, photometric, fill
    // order, strip offsets, samples per pixel and rows per strip. The offsets are positions within
    // `data`.
    const std::uint16_t compression = kBilevelCompressions[layout.compressionIndex];
    std::vector<test::TiffField> fields{
        {256, kLong, {static_cast<std::uint32_t>(layout.width)}},
        {257, kLong, {static_cast<std::uint32_t>(layout.height)}},
        {258, kShort, {1}},
        {259, kShort, {compression}},
        {262, kShort, {(layout.flags & 1) ? 1u : 0u}},
        {266, kShort, {(layout.flags & 2) ? 2u : 1u}},
        {273, kLong, offsets},
        {277, kShort, {1}},
        {278, kLong, {static_cast<std::uint32_t>(layout.rowsPerStrip)}},
    };
    // Flag bit 2 leaves out StripByteCounts.
    if (!(layout.flags & 4))
        fields.push_back({279, kLong, counts});
    // Only Group 3 gets T4Options, and flag bit 3 sets its two-dimensional bit.
    if (compression == 3)
        fields.push_back({292, kLong, {(layout.flags & 8) ? 1u : 0u}});
    return test::handMadeTiff(fields, data, dataSize);
}

} // namespace tessaline::fuzz
