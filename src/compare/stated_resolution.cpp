#include "compare/stated_resolution.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <string_view>

namespace tessaline::compare {

namespace {

// The bytes of a file, each read checked against its end by the caller.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t size() const { return m_size; }
    const unsigned char* at(std::size_t i) const { return m_data + i; }
    // Whether `count` bytes from `i` lie within the file, without overflow.
    bool holds(std::size_t i, std::size_t count) const {
        return i <= m_size && count <= m_size - i;
    }
    bool startsWith(std::size_t i, std::string_view text) const {
        return holds(i, text.size()) && std::memcmp(m_data + i, text.data(), text.size()) == 0;
    }
    std::uint32_t u8(std::size_t i) const { return m_data[i]; }
    std::uint32_t u16(std::size_t i, bool bigEndian) const {
        return bigEndian ? u8(i) << 8 | u8(i + 1) : u8(i) | u8(i + 1) << 8;
    }
    std::uint32_t u32(std::size_t i, bool bigEndian) const {
        return bigEndian ? u16(i, true) << 16 | u16(i + 2, true)
                         : u16(i, false) | u16(i + 2, false) << 16;
    }
    Bytes from(std::size_t i, std::size_t count) const { return {m_data + i, count}; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
};

std::optional<double> positive(double dpi) {
    if (!(dpi > 0) || !std::isfinite(dpi))
        return std::nullopt;
    return dpi;
}

// Whole dots per metre, which no whole dpi fits exactly: the writer of a
// whole dpi stored the nearest whole dots per metre.
std::optional<double> fromDotsPerMetre(std::uint32_t x, std::uint32_t y) {
    if (x != y || x == 0)
        return std::nullopt;
    const double exact = x * 254.0 / 10000.0;
    const double whole = std::round(exact);
    if (whole > 0 && std::llround(whole * 10000.0 / 254.0) == static_cast<long long>(x))
        return whole;
    return positive(exact);
}

// --- PNG ---------------------------------------------------------------------

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::optional<double> pngResolution(const Bytes& file) {
    // Chunks: length, type, data, CRC of type and data. pHYs belongs before
    // the image data; the readers pass over one whose CRC is wrong.
    std::size_t at = kPngSignature.size();
    while (file.holds(at, 8)) {
        const std::size_t length = file.u32(at, true);
        const std::size_t data = at + 8;
        if (!file.holds(data, length) || !file.holds(data + length, 4))
            return std::nullopt;
        if (file.startsWith(at + 4, "IDAT") || file.startsWith(at + 4, "IEND"))
            return std::nullopt;
        if (file.startsWith(at + 4, "pHYs")) {
            if (length != 9 ||
                libdeflate_crc32(0, file.at(at + 4), length + 4) != file.u32(data + length, true) ||
                file.u8(data + 8) != 1)
                return std::nullopt;
            return fromDotsPerMetre(file.u32(data, true), file.u32(data + 4, true));
        }
        at = data + length + 4;
    }
    return std::nullopt;
}

// --- JPEG --------------------------------------------------------------------

// The JFIF segment's density, after its "JFIF\0" and version: units (0 an
// aspect ratio, 1 dots per inch, 2 dots per centimetre), then across and
// down.
std::optional<double> jfifResolution(const Bytes& segment) {
    if (!segment.holds(0, 12))
        return std::nullopt;
    const std::uint32_t units = segment.u8(7);
    const std::uint32_t x = segment.u16(8, true);
    const std::uint32_t y = segment.u16(10, true);
    if (x != y)
        return std::nullopt;
    if (units == 1)
        return positive(x);
    if (units == 2)
        return positive(x * 254.0 / 100.0);
    return std::nullopt;
}

// A RATIONAL of an Exif directory entry at `entry`: the value lies at the
// offset the entry holds.
std::optional<double> exifRational(const Bytes& tiff, std::size_t entry, bool bigEndian) {
    if (tiff.u16(entry + 2, bigEndian) != 5 || tiff.u32(entry + 4, bigEndian) != 1)
        return std::nullopt;
    const std::size_t at = tiff.u32(entry + 8, bigEndian);
    if (!tiff.holds(at, 8))
        return std::nullopt;
    const std::uint32_t denominator = tiff.u32(at + 4, bigEndian);
    if (denominator == 0)
        return std::nullopt;
    return double(tiff.u32(at, bigEndian)) / denominator;
}

// The first directory of the TIFF structure inside an Exif segment:
// XResolution (282), YResolution (283), ResolutionUnit (296: 1 none,
// 2 inches, the default, 3 centimetres).
std::optional<double> exifResolution(const Bytes& tiff) {
    if (!tiff.holds(0, 8))
        return std::nullopt;
    const bool bigEndian = tiff.startsWith(0, "MM");
    if (!bigEndian && !tiff.startsWith(0, "II"))
        return std::nullopt;
    if (tiff.u16(2, bigEndian) != 42)
        return std::nullopt;
    const std::size_t directory = tiff.u32(4, bigEndian);
    if (!tiff.holds(directory, 2))
        return std::nullopt;
    const std::size_t entries = tiff.u16(directory, bigEndian);
    std::optional<double> x, y;
    std::uint32_t unit = 2;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (!tiff.holds(entry, 12))
            break;
        switch (tiff.u16(entry, bigEndian)) {
        case 282:
            x = exifRational(tiff, entry, bigEndian);
            break;
        case 283:
            y = exifRational(tiff, entry, bigEndian);
            break;
        case 296:
            if (tiff.u16(entry + 2, bigEndian) == 3 && tiff.u32(entry + 4, bigEndian) == 1)
                unit = tiff.u16(entry + 8, bigEndian);
            break;
        default:
            break;
        }
    }
    if (!x || !y || *x != *y)
        return std::nullopt;
    if (unit == 2)
        return positive(*x);
    if (unit == 3)
        return positive(*x * 2.54);
    return std::nullopt;
}

// The segments before the first scan: JFIF (APP0) first, then Exif (APP1).
std::optional<double> jpegResolution(const Bytes& file) {
    std::optional<double> exif;
    bool jfifSeen = false;
    bool exifSeen = false;
    std::size_t at = 2;
    while (file.holds(at, 2) && file.u8(at) == 0xff) {
        const std::uint32_t marker = file.u8(at + 1);
        // Fill bytes, and markers that stand alone.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;
            continue;
        }
        // The scan, or the end: no header segment follows.
        if (marker == 0xda || marker == 0xd9 || !file.holds(at + 2, 2))
            break;
        const std::size_t length = file.u16(at + 2, true);
        if (length < 2 || !file.holds(at + 2, length))
            break;
        const Bytes segment = file.from(at + 4, length - 2);
        if (marker == 0xe0 && !jfifSeen && segment.startsWith(0, std::string_view("JFIF\0", 5))) {
            jfifSeen = true;
            if (const auto jfif = jfifResolution(segment))
                return jfif;
        }
        if (marker == 0xe1 && !exifSeen && segment.startsWith(0, std::string_view("Exif\0\0", 6))) {
            exifSeen = true;
            exif = exifResolution(segment.from(6, segment.size() - 6));
        }
        at += 2 + length;
    }
    return exif;
}

// --- BMP ---------------------------------------------------------------------

std::optional<double> bmpResolution(const Bytes& file) {
    // The file header (14 bytes), then the bitmap header, whose size comes
    // first; the old core header (12 bytes) states no resolution.
    if (!file.holds(0, 46) || file.u32(14, false) < 40)
        return std::nullopt;
    const auto x = static_cast<std::int32_t>(file.u32(38, false));
    const auto y = static_cast<std::int32_t>(file.u32(42, false));
    if (x <= 0 || y <= 0)
        return std::nullopt;
    return fromDotsPerMetre(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

} // namespace

std::optional<double> statedResolution(const QByteArray& file) {
    const Bytes bytes(reinterpret_cast<const unsigned char*>(file.constData()),
                      static_cast<std::size_t>(file.size()));
    if (bytes.startsWith(0, kPngSignature))
        return pngResolution(bytes);
    if (bytes.startsWith(0, "\xff\xd8"))
        return jpegResolution(bytes);
    if (bytes.startsWith(0, "BM"))
        return bmpResolution(bytes);
    return std::nullopt;
}

} // namespace tessaline::compare
