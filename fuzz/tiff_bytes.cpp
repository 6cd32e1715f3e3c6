#include "tiff_bytes.h"

#include <algorithm>

namespace tessaline::fuzz {

namespace {

enum FieldType : std::uint16_t { kShort = 3, kLong = 4 };

struct Field {
    std::uint16_t tag;
    FieldType type;
    std::vector<std::uint32_t> values;
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

int read16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

} // namespace

std::vector<std::uint8_t> bilevelInput(const BilevelLayout& layout,
                                       const std::vector<std::uint8_t>& stripData) {
    std::vector<std::uint8_t> out;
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
    layout.rowsPerStrip = 1 + read16(input + 4) % layout.height;
    layout.compressionIndex = input[6] % static_cast<int>(kBilevelCompressions.size());
    layout.flags = input[7];
    const std::uint8_t* data = input + kLayoutBytes;
    const std::size_t dataSize = size - kLayoutBytes;

    const std::uint32_t strips =
        static_cast<std::uint32_t>((layout.height + layout.rowsPerStrip - 1) / layout.rowsPerStrip);
    const std::size_t share = dataSize / strips;
    std::vector<std::uint32_t> offsets, counts;
    for (std::uint32_t i = 0; i < strips; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(8 + share * i));
        counts.push_back(static_cast<std::uint32_t>(i + 1 < strips ? share : dataSize - share * i));
    }

    const std::uint16_t compression = kBilevelCompressions[layout.compressionIndex];
    std::vector<Field> fields{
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
    if (!(layout.flags & 4))
        fields.push_back({279, kLong, counts});
    if (compression == 3)
        fields.push_back({292, kLong, {(layout.flags & 8) ? 1u : 0u}});

    // Header, strip data, then the directory (word-aligned) and the arrays
    // that do not fit in its entries.
    std::vector<std::uint8_t> out{'I', 'I', 42, 0};
    const std::size_t directory = (8 + dataSize + 1) & ~std::size_t{1};
    put32(out, static_cast<std::uint32_t>(directory));
    out.insert(out.end(), data, data + dataSize);
    out.resize(directory, 0);
    std::size_t arrays = directory + 2 + 12 * fields.size() + 4;
    std::vector<std::uint8_t> tail;
    put16(out, static_cast<std::uint32_t>(fields.size()));
    for (const Field& field : fields) {
        put16(out, field.tag);
        put16(out, field.type);
        put32(out, static_cast<std::uint32_t>(field.values.size()));
        const std::size_t bytes = field.values.size() * (field.type == kShort ? 2 : 4);
        if (bytes <= 4) {
            std::vector<std::uint8_t> inline_;
            for (std::uint32_t v : field.values)
                field.type == kShort ? put16(inline_, v) : put32(inline_, v);
            inline_.resize(4, 0);
            out.insert(out.end(), inline_.begin(), inline_.end());
        } else {
            put32(out, static_cast<std::uint32_t>(arrays + tail.size()));
            for (std::uint32_t v : field.values)
                field.type == kShort ? put16(tail, v) : put32(tail, v);
        }
    }
    put32(out, 0);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

} // namespace tessaline::fuzz
