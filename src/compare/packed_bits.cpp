/*
 * Builds tables that map each packed byte to its eight gray pixels, and expands packed rows
 * through one of them.
 */
#include "compare/packed_bits.h"

#include <cstddef>
#include <cstring>

namespace tessaline::compare {

BitTable makeBitTable(std::uint8_t zero, std::uint8_t one, bool lsbFirst) {
    BitTable table;
    for (std::size_t byte = 0; byte < 256; ++byte)
        for (std::size_t bit = 0; bit < 8; ++bit) {
            // With lsbFirst false, pixel 0 reads shift 7, so byte 0x80 gives one, then seven
            // zeros.
            const std::size_t shift = lsbFirst ? bit : 7 - bit;
            table[byte][bit] = ((byte >> shift) & 1) ? one : zero;
        }
    return table;
}

const BitTable& inkBitTable() {
    static const BitTable table = makeBitTable(255, 0, false);
    return table;
}

void expandBits(const std::uint8_t* bits, std::uint8_t* gray, int width, const BitTable& table) {
    const std::size_t whole = static_cast<std::size_t>(width) / 8;
    for (std::size_t i = 0; i < whole; ++i)
        std::memcpy(gray + 8 * i, table[bits[i]].data(), 8);
    // A width of 10 copies one whole byte's 8 pixels, then 2 from the next byte.
    if (const std::size_t rest = static_cast<std::size_t>(width) % 8)
        std::memcpy(gray + 8 * whole, table[bits[whole]].data(), rest);
}

} // namespace tessaline::compare
