// The resolution that PNG, JPEG and BMP files state, read from the bytes:
// the field where it is, and none where the file states none, states it
// unusably or is cut short before it.

#include "compare/stated_resolution.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using tessaline::compare::statedResolution;

namespace {

// Packs the low `count` bytes of `value`, most significant first when bigEndian and least
// significant first otherwise; bits above 8 * count are dropped, so bytes(300, 2) gives 0x01 0x2c
// and bytes(300, 2, false) gives 0x2c 0x01.
QByteArray bytes(std::uint32_t value, int count, bool bigEndian = true) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        const int shift = 8 * (bigEndian ? count - 1 - i : i);
        out += static_cast<char>((value >> shift) & 0xff);
    }
    return out;
}

// The 9 data bytes of a pHYs chunk: pixels per unit across, then down, then the unit byte, where 1
// is the metre and 0 gives only an aspect ratio.
QByteArray phys(std::uint32_t x, std::uint32_t y, int unit) {
    return bytes(x, 4) + bytes(y, 4) + bytes(static_cast<std::uint32_t>(unit), 1);
}

// A real 4 x 3 PNG written by Qt, as the base each PNG case adds its chunks to.
QByteArray savedPng() {
    QImage image(4, 3, QImage::Format_Grayscale8);
    image.fill(255);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return png;
}

// A JPEG's header segments alone: the image data never matters here.
QByteArray jpeg(const QByteArray& segments) {
    return QByteArray("\xff\xd8", 2) + segments + QByteArray("\xff\xda\x00\x02\xff\xd9", 6);
}

// The length field counts its own 2 bytes but not the marker, so 14 data bytes give a length of
// 16.
QByteArray segment(std::uint8_t marker, const QByteArray& data) {
    return QByteArray("\xff", 1) + static_cast<char>(marker) +
           bytes(static_cast<std::uint32_t>(data.size()) + 2, 2) + data;
}

// A JFIF APP0 segment, version 1.02: units 0 is a ratio and 1 is per inch; the densities take 2
// bytes each and the thumbnail is 0 x 0.
QByteArray jfif(int units, std::uint32_t x, std::uint32_t y) {
    return segment(0xe0, QByteArray("JFIF\0\x01\x02", 7) + static_cast<char>(units) + bytes(x, 2) +
                             bytes(y, 2) + QByteArray(2, '\0'));
}

// An Exif segment: a TIFF structure whose first directory holds
// XResolution and YResolution as x / denominator, and ResolutionUnit when
// `unit` is above 0.
QByteArray exif(bool bigEndian, std::uint32_t x, std::uint32_t denominator, int unit) {
    const auto n = [bigEndian](std::uint32_t value, int count) {
        return bytes(value, count, bigEndian);
    };
    // Values follow the directory: 8 header bytes, a 2-byte count, 12 per entry and a 4-byte next
    // offset, so with 3 entries XResolution sits at 50 and YResolution at 58, counted from the
    // TIFF header.
    const int entries = unit > 0 ? 3 : 2;
    const std::uint32_t values = 8 + 2 + 12 * entries + 4;
    QByteArray tiff = QByteArray(bigEndian ? "MM" : "II") + n(42, 2) + n(8, 4) + n(entries, 2);
    // Tag 282 as one RATIONAL (type 5), stored at `values`; tag 283 follows with its own copy 8
    // bytes further on.
    tiff += n(282, 2) + n(5, 2) + n(1, 4) + n(values, 4);
    tiff += n(283, 2) + n(5, 2) + n(1, 4) + n(values + 8, 4);
    if (unit > 0)
        tiff += n(296, 2) + n(3, 2) + n(1, 4) + n(static_cast<std::uint32_t>(unit), 2) + n(0, 2);
    // A next offset of 0 ends the directory chain; both rationals are the same, so across and down
    // always agree.
    tiff += n(0, 4) + n(x, 4) + n(denominator, 4) + n(x, 4) + n(denominator, 4);
    return segment(0xe1, QByteArray("Exif\0\0", 6) + tiff);
}

// The 14-byte file header, then the info header size at offset 14; the 20 zero bytes cover width
// through image size, putting pixels per metre across at 38 and down at 42, and 8 zero bytes end a
// 54-byte file.
QByteArray bmp(std::uint32_t headerSize, std::int32_t x, std::int32_t y) {
    QByteArray file = QByteArray("BM") + QByteArray(12, '\0') + bytes(headerSize, 4, false) +
                      QByteArray(20, '\0') + bytes(static_cast<std::uint32_t>(x), 4, false) +
                      bytes(static_cast<std::uint32_t>(y), 4, false);
    return file + QByteArray(8, '\0');
}

} // namespace

TEST(StatedResolution, ReadsTheFieldOfEachFormatAndNothingElse) {
    // The signature (8 bytes) and the header chunk (25) come first; then
    // pngWithPhys puts a pHYs chunk of 21 bytes.
    const QByteArray png = savedPng();
    const QByteArray stating300 = tessaline::test::pngWithPhys(png, phys(11811, 11811, 1));
    QByteArray badCrc = stating300;
    // 33 + 20 is the last byte of the pHYs CRC: 4 length, 4 type and 9 data bytes come first.
    badCrc[33 + 20] = static_cast<char>(badCrc[33 + 20] ^ 1);
    // Before the end chunk (12 bytes), after the image data.
    QByteArray physLast = tessaline::test::pngWithPhys(png);
    // The whole 21-byte chunk is copied, CRC included, so only its place differs from stating300.
    physLast.insert(physLast.size() - 12, stating300.mid(33, 21));
    struct Case {
        const char* what;
        QByteArray file;
        std::optional<double> dpi;
    };
    // Cut short at 33 + 14 leaves 6 of the 9 pHYs data bytes; the Exif case cut at 40 ends inside
    // the second directory entry, because the TIFF header starts at byte 12 of the JPEG.
    const Case cases[] = {
        {"PNG, 11811 a metre", stating300, 300},
        {"PNG, 3937 a metre", tessaline::test::pngWithPhys(png, phys(3937, 3937, 1)), 100},
        {"PNG, no pHYs", tessaline::test::pngWithPhys(png), std::nullopt},
        {"PNG, a wrong CRC", badCrc, std::nullopt},
        {"PNG, pHYs after the image data", physLast, std::nullopt},
        {"PNG, an aspect ratio only", tessaline::test::pngWithPhys(png, phys(2, 2, 0)),
         std::nullopt},
        {"PNG, cut short in pHYs", stating300.left(33 + 14), std::nullopt},
        {"JPEG, JFIF per inch", jpeg(jfif(1, 600, 600)), 600},
        {"JPEG, fill bytes before JFIF", jpeg(QByteArray("\xff\xff", 2) + jfif(1, 600, 600)), 600},
        {"JPEG, JFIF across and down unequal", jpeg(jfif(1, 600, 300)), std::nullopt},
        {"JPEG, JFIF first", jpeg(exif(true, 200, 1, 2) + jfif(1, 600, 600)), 600},
        {"JPEG, Exif when JFIF is a ratio", jpeg(jfif(0, 1, 1) + exif(true, 200, 1, 2)), 200},
        {"JPEG, Exif in inches when no unit", jpeg(exif(false, 400, 2, 0)), 200},
        {"JPEG, Exif per centimetre", jpeg(exif(false, 100, 1, 3)), 254},
        {"JPEG, Exif unit none", jpeg(exif(true, 300, 1, 1)), std::nullopt},
        {"JPEG, Exif denominator 0", jpeg(exif(true, 300, 0, 2)), std::nullopt},
        {"JPEG, Exif cut short", jpeg(exif(true, 300, 1, 2)).left(40), std::nullopt},
        {"JPEG, segment after the scan",
         QByteArray("\xff\xd8\xff\xda\x00\x02", 6) + jfif(1, 600, 600), std::nullopt},
        {"BMP, 11811 a metre", bmp(40, 11811, 11811), 300},
        {"BMP, none", bmp(40, 0, 0), std::nullopt},
        {"BMP, negative", bmp(124, -11811, -11811), std::nullopt},
        {"BMP, the old core header", bmp(12, 11811, 11811), std::nullopt},
        {"BMP, cut short", bmp(40, 11811, 11811).left(45), std::nullopt},
        {"GIF", QByteArray("GIF89a\x01\x00\x01\x00", 10), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The optional comparison is exact, so 11811 a metre (299.9994 an inch) must come out as
        // 300 exactly.
        EXPECT_EQ(statedResolution(c.file), c.dpi);
    }
}
