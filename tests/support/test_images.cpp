/*
 * Test helpers: gray sheets built filled or from nested rows, and a byte comparison of composed
 * RGB sheets that reports the first differing pixel. Image files are assembled byte by byte or
 * with Qt's encoders: a PNG whose header claims any size, ICO and ICNS wrappers, a JPEG with extra
 * repeated scans, a PNG with its pHYs chunk replaced, and a GIF of many one-pixel frames. pngChunk
 * frames each PNG chunk with a big-endian length and a CRC over type and data.
 */
#include "support/test_images.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstring>
#include <libdeflate.h>

namespace tessaline::test {

GraySheet filledSheet(int width, int height, std::uint8_t value) {
    GraySheet sheet(width, height);
    // memset covers byteCount, so any padding at row ends is filled too.
    std::memset(sheet.data(), value, sheet.byteCount());
    return sheet;
}

// The width comes from the first row, so every row must be at least that long; no rows give a 0 x
// 0 sheet.
GraySheet sheetFromRows(const std::vector<std::vector<int>>& rows) {
    const int height = static_cast<int>(rows.size());
    const int width = height ? static_cast<int>(rows[0].size()) : 0;
    GraySheet sheet(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sheet.row(y)[x] = static_cast<std::uint8_t>(rows[y][x]);
    return sheet;
}

std::vector<int> pixelAt(const ComposedSheet& sheet, int x, int y) {
    // Three bytes a pixel, red, green and blue.
    const std::uint8_t* p = sheet.row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

bool sameSheet(const ComposedSheet& a, const ComposedSheet& b, std::string* why) {
    if (a.width() != b.width() || a.height() != b.height()) {
        if (why)
            *why = "sizes differ: " + std::to_string(a.width()) + "x" + std::to_string(a.height()) +
                   " vs " + std::to_string(b.width()) + "x" + std::to_string(b.height());
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        // Whole rows including padding are compared first, for speed; a row that differs only in
        // padding finds no pixel below and the scan goes on.
        if (std::memcmp(a.row(y), b.row(y), a.stride()) == 0)
            continue;
        for (int x = 0; x < a.width(); ++x) {
            if (std::memcmp(a.row(y) + 3 * x, b.row(y) + 3 * x, 3) != 0) {
                if (why) {
                    auto pa = pixelAt(a, x, y), pb = pixelAt(b, x, y);
                    *why = "first difference at (" + std::to_string(x) + ", " + std::to_string(y) +
                           "): " + std::to_string(pa[0]) + "," + std::to_string(pa[1]) + "," +
                           std::to_string(pa[2]) + " vs " + std::to_string(pb[0]) + "," +
                           std::to_string(pb[1]) + "," + std::to_string(pb[2]);
                }
                return false;
            }
        }
    }
    return true;
}

namespace {

void putBigEndian32(QByteArray& out, std::uint32_t v) {
    // Most significant byte first, as PNG and ICNS lengths are stored.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk;
    // The length counts the data only, while the CRC covers type and data.
    putBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    chunk += typed;
    putBigEndian32(chunk, static_cast<std::uint32_t>(libdeflate_crc32(
                              0, typed.constData(), static_cast<std::size_t>(typed.size()))));
    return chunk;
}

} // namespace

QByteArray whitePng(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return png;
}

// The header may claim any width and height, but the image data holds a single row of 64 gray
// bytes, so a decoder trusting the header finds far less data than it claims.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
    QByteArray header;
    putBigEndian32(header, width);
    putBigEndian32(header, height);
    header +=
        QByteArray("\x08\x00\x00\x00\x00", 5); // 8 bits, gray, deflate, no filter, no interlace
    QByteArray row(1 + 64, '\xff');
    row[0] = 0;                                    // filter type of the row
    // Dropping the 4-byte length that qCompress prepends leaves the zlib stream IDAT expects.
    const QByteArray zlib = qCompress(row).mid(4); // qCompress puts the length first
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
           pngChunk("IEND", {});
}

QByteArray iconOf(const QByteArray& image, int width, int height) {
    QByteArray ico("\0\0\1\0\1\0", 6); // an icon file of one image
    auto le = [&ico](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            ico += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // ICO stores sizes in one byte, so a size of 256 is written as 0.
    le(static_cast<std::uint32_t>(width & 0xff), 1);
    le(static_cast<std::uint32_t>(height & 0xff), 1);
    le(0, 2);  // no palette
    le(1, 2);  // planes
    le(32, 2); // bits a pixel
    le(static_cast<std::uint32_t>(image.size()), 4);
    // 22 is the 6-byte file header plus this 16-byte entry (1 + 1 + 2 + 2 + 2 + 4 + 4).
    le(22, 4); // the data right after this one entry
    return ico + image;
}

QByteArray appleIconOf(const QByteArray& png) {
    QByteArray entry("ic08");
    // Both the entry and the file length include their own 8 bytes of type and length.
    putBigEndian32(entry, static_cast<std::uint32_t>(8 + png.size()));
    entry += png;
    QByteArray icns("icns");
    putBigEndian32(icns, static_cast<std::uint32_t>(8 + entry.size()));
    return icns + entry;
}

QByteArray jpegOfScans(int width, int height, int scans) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    // A diagonal line keeps the image from being flat.
    for (int i = 0; i < std::min(width, height); ++i)
        image.scanLine(i)[i] = 0;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    // Returns empty when Qt cannot write a progressive JPEG.
    if (!writer.write(image))
        return {};
    // Entropy-coded data never holds FF DA or FF D9, so the last scan runs
    // from the last start-of-scan marker to the end marker.
    const qsizetype last = jpeg.lastIndexOf("\xff\xda");
    const qsizetype end = jpeg.lastIndexOf("\xff\xd9");
    const QByteArray scan = jpeg.mid(last, end - last);
    QByteArray repeated = jpeg.left(end);
    // Copies of the last scan are appended until there are `scans` start-of-scan markers; an
    // encoder that already wrote that many gets none added.
    for (int held = static_cast<int>(jpeg.count("\xff\xda")); held < scans; ++held)
        repeated += scan;
    return repeated + "\xff\xd9";
}

QByteArray pngWithPhys(const QByteArray& png, const QByteArray& phys) {
    // The signature, then chunks: length, type, data, CRC.
    QByteArray out = png.left(8);
    // Walks the chunks, stopping when fewer than 12 bytes, the framing of an empty chunk, remain.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto length = static_cast<qsizetype>(
            static_cast<uchar>(png[at]) << 24 | static_cast<uchar>(png[at + 1]) << 16 |
            static_cast<uchar>(png[at + 2]) << 8 | static_cast<uchar>(png[at + 3]));
        const QByteArray chunk = png.mid(at, length + 12);
        // Any existing pHYs is dropped, and the given one goes right after IHDR; an empty `phys`
        // just removes it.
        if (chunk.mid(4, 4) != "pHYs")
            out += chunk;
        if (chunk.mid(4, 4) == "IHDR" && !phys.isEmpty())
            out += pngChunk("pHYs", phys);
        at += length + 12;
    }
    return out;
}

QByteArray gifOfTinyFrames(int width, int height, int frames) {
    QByteArray gif("GIF89a");
    // GIF stores 16-bit values little-endian.
    auto le16 = [&gif](int v) {
        gif.append(static_cast<char>(v & 0xff));
        gif.append(static_cast<char>((v >> 8) & 0xff));
    };
    le16(width);
    le16(height);
    gif.append(QByteArray("\x80\x00\x00", 3));             // a global table of 2 colours
    gif.append(QByteArray("\x00\x00\x00\xff\xff\xff", 6)); // black, white
    for (int i = 0; i < frames; ++i) {
        // Each frame is a 1 x 1 image at the origin, so only the first pixel ever changes.
        gif.append(QByteArray("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8)); // keep the previous frame
        gif.append('\x2c');
        le16(0);
        le16(0);
        le16(1);
        le16(1);
        gif.append('\0');
        // Minimum code size 2; the 3-bit codes clear, 0 (black), end.
        gif.append(QByteArray("\x02\x02\x44\x01\x00", 5));
    }
    // The GIF trailer byte ends the file.
    gif.append('\x3b');
    return gif;
}

} // namespace tessaline::test
