// Writes the fuzz targets' seed corpora: small valid drawings in every format
// the reader knows, in the pixel layouts it treats differently, and the
// command-line seeds (kept as text, one word per line, in fuzz/seeds/).
//
//   make_fuzz_seeds FUZZ_SOURCE_DIR OUTPUT_DIR
//
// writes OUTPUT_DIR/drawing_reader, OUTPUT_DIR/tiff_bilevel and
// OUTPUT_DIR/command_line.

#include "support/tiff_fixture.h"
#include "tiff_bytes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using tessaline::test::TiffPage;

// Every seed draws the same picture at this size, so any seed's pixels can be checked against
// pixel() below.
constexpr int kWidth = 45; // not a multiple of 8: rows of bits end mid-byte
constexpr int kHeight = 30;

// A small drawing: a frame, a diagonal, a filled box and, in colour, a red
// and a blue stroke. Returns r, g, b.
void pixel(int x, int y, int& r, int& g, int& b) {
    // Paper starts white. Black ink is tested first, so the frame and the box win over the red
    // stroke (row 22, x 5..24) and the blue stroke (column 40, rows 4 and down) where they cross.
    r = g = b = 255;
    const bool ink = x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1 || x == y + 5 ||
                     (x >= 30 && x < 38 && y >= 8 && y < 16);
    if (ink)
        r = g = b = 0;
    else if (y == 22 && x > 4 && x < 25)
        g = b = 0;
    else if (x == 40 && y > 3)
        r = g = 0;
}

bool inkAt(int x, int y) {
    int r, g, b;
    pixel(x, y, r, g, b);
    // Ink means the channel sum is below 384. Black sums to 0 and white to 765, but the red and
    // blue strokes each sum to 255, so they also count as ink wherever only ink or paper can be
    // written.
    return r + g + b < 384;
}

QImage drawing(QImage::Format format) {
    // The picture is built once in ARGB32 and then converted, so every format starts from the same
    // pixels. The transparent 6×6 corner also covers the frame's black pixels in row 0 and column
    // 0, which are black under zero alpha.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int r, g, b;
            pixel(x, y, r, g, b);
            // Transparent paper in the corner: alpha must not turn it into ink.
            const int a = x < 6 && y < 6 ? 0 : 255;
            image.setPixel(x, y, qRgba(r, g, b, a));
        }
    return image.convertToFormat(format);
}

// Every failed write adds one here and work goes on, so one bad format does not stop the other
// seeds. main turns a non-zero count into exit status 1.
int failures = 0;

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure, just like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    }
}

// Copies the vector's bytes into a QByteArray and writes them through the overload above.
void writeBytes(const QString& path, const std::vector<std::uint8_t>& bytes) {
    writeBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(bytes.size())));
}

// --- through Qt's writers -----------------------------------------------------

struct QtSeed {
    // The file name under the output folder.
    const char* name;
    // The format key Qt's writers are looked up by.
    const char* format;
    // The pixel format the drawing is converted to before writing, so each seed exercises a
    // different layout in the reader.
    QImage::Format pixels;
    // -1 leaves the writer's own default; only the JPEG and WebP seeds set a quality.
    int quality;
    // Written in scans that refine the whole image one after another.
    bool progressive = false;
};

void writeQtSeeds(const QDir& out) {
    const QtSeed seeds[] = {
        {"mono.png", "png", QImage::Format_Mono, -1},
        {"gray.png", "png", QImage::Format_Grayscale8, -1},
        {"gray16.png", "png", QImage::Format_Grayscale16, -1},
        {"indexed.png", "png", QImage::Format_Indexed8, -1},
        {"rgb.png", "png", QImage::Format_RGB32, -1},
        {"alpha.png", "png", QImage::Format_ARGB32, -1},
        {"rgb64.png", "png", QImage::Format_RGBA64, -1},
        {"gray.jpg", "jpeg", QImage::Format_Grayscale8, 90},
        {"rgb.jpg", "jpeg", QImage::Format_RGB32, 90},
        {"progressive.jpg", "jpeg", QImage::Format_Grayscale8, 90, true},
        {"mono.bmp", "bmp", QImage::Format_Mono, -1},
        {"indexed.bmp", "bmp", QImage::Format_Indexed8, -1},
        {"rgb.bmp", "bmp", QImage::Format_RGB32, -1},
        {"mono.pbm", "pbm", QImage::Format_Mono, -1},
        {"gray.pgm", "pgm", QImage::Format_Grayscale8, -1},
        {"rgb.ppm", "ppm", QImage::Format_RGB32, -1},
        {"mono.xbm", "xbm", QImage::Format_Mono, -1},
        {"indexed.xpm", "xpm", QImage::Format_Indexed8, -1},
        {"alpha.ico", "ico", QImage::Format_ARGB32, -1},
        {"mono.wbmp", "wbmp", QImage::Format_Mono, -1},
        {"lossless.webp", "webp", QImage::Format_ARGB32, 100},
        {"lossy.webp", "webp", QImage::Format_RGB32, 50},
    };
    // A format with no Qt writer is reported and skipped but not counted in failures, so a build
    // without that plugin still exits 0.
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (const QtSeed& seed : seeds) {
        if (!writable.contains(seed.format)) {
            std::fprintf(stderr, "no Qt writer for %s: %s left out\n", seed.format, seed.name);
            continue;
        }
        QByteArray bytes;
        // Encodes into memory first, so a failed encode leaves no partial file on disk.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, seed.format);
        writer.setQuality(seed.quality);
        writer.setProgressiveScanWrite(seed.progressive);
        if (!writer.write(drawing(seed.pixels))) {
            std::fprintf(stderr, "Qt cannot write %s: %s\n", seed.name,
                         qPrintable(writer.errorString()));
            ++failures;
            continue;
        }
        writeBytes(out.filePath(seed.name), bytes);
    }
}

// A JPEG whose JFIF segment states an aspect ratio only, so that the reader
// goes on to the resolution of its Exif segment: 118 dots per centimetre, in
// a little-endian TIFF structure.
void writeExifJpeg(const QDir& out) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // The offsets used below assume the JFIF identifier sits at byte 6: 2 bytes of SOI, 2 of APP0
    // marker and 2 of length. If Qt writes anything else there, the seed is counted as a failure
    // rather than patched at the wrong place.
    if (!drawing(QImage::Format_RGB32).save(&buffer, "jpeg", 90) || jpeg.mid(6, 4) != "JFIF") {
        std::fprintf(stderr, "Qt cannot write the Exif JPEG seed\n");
        ++failures;
        return;
    }
    // Little-endian bytes of v. For example, le(42, 2) gives 0x2a 0x00.
    const auto le = [](std::uint32_t v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // Header "II", 42, and the first directory at offset 8, holding 3 entries. Offsets count from
    // the start of this TIFF structure. The entries end at 8 + 2 + 3×12 = 46, and the
    // next-directory link ends at 50, which is why the two rationals sit at 50 and 58.
    QByteArray tiff = QByteArray("II") + le(42, 2) + le(8, 4) + le(3, 2);
    // Type 5 is RATIONAL with a count of 1, so the value field holds an offset, not the value.
    tiff += le(282, 2) + le(5, 2) + le(1, 4) + le(50, 4); // XResolution at 50
    tiff += le(283, 2) + le(5, 2) + le(1, 4) + le(58, 4); // YResolution at 58
    tiff += le(296, 2) + le(3, 2) + le(1, 4) + le(3, 4);  // centimetres
    // A next-directory offset of 0 ends the chain. Then come the two rationals 118/1 at 50 and 58.
    tiff += le(0, 4) + le(118, 4) + le(1, 4) + le(118, 4) + le(1, 4);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two length bytes but not the marker, hence the +2.
    const auto length = static_cast<std::uint32_t>(exif.size() + 2);
    // Byte 13 is 2 (SOI) + 2 (marker) + 2 (length) + 5 ("JFIF\0") + 2 (version) into the file.
    jpeg[13] = 0; // JFIF units: an aspect ratio
    // After the JFIF segment, which Qt writes first and 16 bytes long.
    jpeg.insert(20, QByteArray("\xff\xe1", 2) + static_cast<char>(length >> 8) +
                        static_cast<char>(length & 0xff) + exif);
    writeBytes(out.filePath("exif.jpg"), jpeg);
}

// --- written by hand ----------------------------------------------------------

// ASCII PNM, which Qt reads but writes only in binary form.
void writePlainPnm(const QDir& out) {
    // In P1, 1 is ink, written from inkAt. So the red and blue strokes become black here.
    QByteArray p1 = "P1\n# plain bitmap\n" + QByteArray::number(kWidth) + " " +
                    QByteArray::number(kHeight) + "\n";
    QByteArray p2 =
        "P2\n" + QByteArray::number(kWidth) + " " + QByteArray::number(kHeight) + "\n255\n";
    QByteArray p3 =
        "P3\n" + QByteArray::number(kWidth) + " " + QByteArray::number(kHeight) + "\n255\n";
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int r, g, b;
            pixel(x, y, r, g, b);
            p1 += inkAt(x, y) ? "1 " : "0 ";
            // Rounded luma with weights 299/587/114. For example, red (255, 0, 0) gives (76245 +
            // 500) / 1000 = 76.
            p2 += QByteArray::number((r * 299 + g * 587 + b * 114 + 500) / 1000) + " ";
            p3 += QByteArray::number(r) + " " + QByteArray::number(g) + " " +
                  QByteArray::number(b) + " ";
        }
        p1 += "\n";
        p2 += "\n";
        p3 += "\n";
    }
    writeBytes(out.filePath("plain.pbm"), p1);
    writeBytes(out.filePath("plain.pgm"), p2);
    writeBytes(out.filePath("plain.ppm"), p3);
}

// Little-endian 16-bit values, as GIF stores its sizes and positions.
void put16(QByteArray& out, int v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

// GIF image data without compression: every code is a literal, and a clear
// code after every second one keeps the code width at three bits.
QByteArray gifImageData(const std::function<int(int, int)>& index) {
    // With a minimum code size of 2, the clear code is 4 and the end code 5, so codes start 3 bits
    // wide.
    const int clear = 4, end = 5;
    std::vector<int> codes{clear};
    int sinceClear = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (sinceClear == 2) {
                codes.push_back(clear);
                sinceClear = 0;
            }
            codes.push_back(index(x, y));
            ++sinceClear;
        }
    codes.push_back(end);
    QByteArray packed;
    unsigned bits = 0, count = 0;
    for (int code : codes) {
        // Codes are packed least significant bit first. For example, the clear code 4 followed by
        // literal 1 gives bits = 4 | 1 << 3 = 12, and a byte is emitted once 8 bits have gathered.
        bits |= static_cast<unsigned>(code) << count;
        count += 3;
        while (count >= 8) {
            packed += static_cast<char>(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    }
    // Leftover bits are flushed with zero high bits.
    if (count > 0)
        packed += static_cast<char>(bits & 0xff);
    QByteArray data(1, 2); // minimum code size
    // Image data goes out in sub-blocks of at most 255 bytes, each led by its length byte.
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        data += static_cast<char>(block.size());
        data += block;
    }
    // A zero-length sub-block ends the image data.
    data += '\0';
    return data;
}

// A GIF of `frames` frames (each moves the drawing one pixel) with a
// four-colour table: white, black, red, blue.
QByteArray gif(int frames) {
    QByteArray out = "GIF89a";
    put16(out, kWidth);
    put16(out, kHeight);
    // After the packed field come the background colour index and the aspect byte, both 0.
    out += static_cast<char>(0x81); // global table of 4 entries
    out += '\0';
    out += '\0';
    out += QByteArray("\xff\xff\xff\x00\x00\x00\xff\x00\x00\x00\x00\xff", 12);
    for (int frame = 0; frame < frames; ++frame) {
        out += QByteArray("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8); // 0.1 s, keep
        // An image descriptor at (0, 0) covering the whole screen, whose packed byte 0 means there
        // is no local colour table.
        out += ',';
        put16(out, 0);
        put16(out, 0);
        put16(out, kWidth);
        put16(out, kHeight);
        out += '\0';
        // Frame f samples column (x + f) mod 45. For example, in frame 2 the frame's left column
        // (x = 0) shows at x = 43.
        out += gifImageData([frame](int x, int y) {
            int r, g, b;
            pixel((x + frame) % kWidth, y, r, g, b);
            // Indices follow the table's order. White is excluded first, so a pixel with r = 255
            // left over is the red stroke, one with b = 255 the blue stroke, and everything else
            // is black ink.
            if (r == 255 && g == 255 && b == 255)
                return 0;
            if (r == 255)
                return 2;
            if (b == 255)
                return 3;
            return 1;
        });
    }
    // The GIF trailer.
    out += ';';
    return out;
}

// Uncompressed true-colour TGA, bottom-up as the format's default, with the
// footer that Qt's reader looks for. The image ID keeps the first bytes from
// reading as a Windows cursor's.
QByteArray tga() {
    QByteArray out(18, '\0');
    // The image ID length is 4, matching the 4 bytes "TESS" appended after the header.
    out[0] = 4;
    // Image type 2: uncompressed true colour.
    out[2] = 2;
    out[12] = static_cast<char>(kWidth & 0xff);
    out[13] = static_cast<char>(kWidth >> 8);
    out[14] = static_cast<char>(kHeight & 0xff);
    out[15] = static_cast<char>(kHeight >> 8);
    // 24 bits per pixel. Descriptor byte 17 stays 0, meaning a bottom-left origin, hence the rows
    // are written from the last upward.
    out[16] = 24;
    out += "TESS";
    for (int y = kHeight - 1; y >= 0; --y)
        for (int x = 0; x < kWidth; ++x) {
            int r, g, b;
            pixel(x, y, r, g, b);
            // TGA stores each pixel as blue, green, red.
            out += static_cast<char>(b);
            out += static_cast<char>(g);
            out += static_cast<char>(r);
        }
    // The footer: zero extension and developer-area offsets, then the 17-character signature with
    // its NUL, 18 bytes in all.
    out += QByteArray(8, '\0');
    out += QByteArray("TRUEVISION-XFILE.", 18);
    return out;
}

// --- through libtiff ----------------------------------------------------------

struct TiffSeed {
    // Field order matters: tiffSeeds fills name, bits, samples, photometric and compression by
    // position. The defaults give a one-page, one-strip, uncompressed 1-bit file with 0 as white.
    const char* name;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t compression = COMPRESSION_NONE;
    int pages = 1;
    // kHeight rows per strip means the whole page is one strip.
    std::uint32_t rowsPerStrip = kHeight;
    bool tiled = false;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // libtiff's open-mode letters. The seeds below use "wb" for big-endian and "w8" for BigTIFF.
    const char* mode = "w";
    bool unassociatedAlpha = false;
};

// The value of sample `s` of pixel (x, y) at the seed's depth.
std::uint32_t sampleValue(const TiffSeed& seed, int x, int y, int s) {
    int rgb[3];
    pixel(x, y, rgb[0], rgb[1], rgb[2]);
    // The largest sample at this depth: 1 at 1 bit, 15 at 4 bits, 65535 at 16 bits.
    const std::uint32_t top = (1u << seed.bits) - 1;
    if (seed.photometric == PHOTOMETRIC_SEPARATED)
        return inkAt(x, y) && s == 3 ? top : 0; // ink in the black channel only
    if (s >= 3)
        return x < 6 && y < 6 ? 0 : top; // alpha
    std::uint32_t v;
    // Index 1 is ink and index 0 is paper, matching the colour map tiffPage builds.
    if (seed.photometric == PHOTOMETRIC_PALETTE)
        v = inkAt(x, y) ? 1 : 0;
    else if (seed.samples >= 3 && seed.photometric == PHOTOMETRIC_RGB)
        v = static_cast<std::uint32_t>(rgb[s]) * top / 255;
    else
        v = static_cast<std::uint32_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000) *
            top / 255;
    // White-is-zero flips the scale. At 1 bit, paper becomes 0 and ink becomes 1.
    return seed.photometric == PHOTOMETRIC_MINISWHITE ? top - v : v;
}

// Packs `sampleCount` samples from `firstSample` on of each pixel of row `y`.
std::vector<std::uint8_t> packRow(const TiffSeed& seed, int y, int firstSample, int sampleCount) {
    std::vector<std::uint8_t> row;
    std::uint32_t acc = 0;
    int filled = 0;
    for (int x = 0; x < kWidth; ++x)
        for (int s = firstSample; s < firstSample + sampleCount; ++s) {
            const std::uint32_t v = sampleValue(seed, x, y, s);
            // Samples of 8 bits or more are whole bytes. Smaller ones are packed high bits first,
            // with each row starting a fresh byte.
            if (seed.bits >= 8) {
                // Host (little-endian) order, as libtiff takes samples.
                for (int byte = 0; byte < seed.bits / 8; ++byte)
                    row.push_back(static_cast<std::uint8_t>(v >> (8 * byte)));
                continue;
            }
            acc = (acc << seed.bits) | v;
            filled += seed.bits;
            if (filled == 8) {
                row.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                filled = 0;
            }
        }
    // Pads the row's last byte. At 1 bit, 45 pixels give 5 full bytes plus 5 bits shifted left by
    // 3, so 6 bytes per row.
    if (filled > 0)
        row.push_back(static_cast<std::uint8_t>(acc << (8 - filled)));
    return row;
}

TiffPage tiffPage(const TiffSeed& seed) {
    TiffPage page;
    page.width = kWidth;
    page.height = kHeight;
    page.bitsPerSample = seed.bits;
    page.samplesPerPixel = seed.samples;
    page.photometric = seed.photometric;
    page.compression = seed.compression;
    page.planar = seed.planar;
    page.fillOrder = seed.fillOrder;
    page.orientation = seed.orientation;
    page.rowsPerStrip = seed.rowsPerStrip;
    // Tiled seeds use 16×16 tiles, which do not divide 45×30 evenly.
    page.tileSize = seed.tiled ? 16 : 0;
    page.dotsPerInch = 150;
    if (seed.unassociatedAlpha)
        page.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    if (seed.photometric == PHOTOMETRIC_PALETTE) {
        // Three blocks of 16-bit entries (red, then green, then blue), all zero except entry 0. So
        // index 0 is white and every other index is black.
        const std::size_t entries = std::size_t{1} << seed.bits;
        page.colormap.assign(3 * entries, 0);
        // Paper white, ink black.
        for (std::size_t channel = 0; channel < 3; ++channel)
            page.colormap[channel * entries] = 0xffff;
    }
    // Separate planes store every row of sample 0, then every row of sample 1, and so on.
    // Contiguous data is one plane with each pixel's samples side by side.
    const int planes = seed.planar == PLANARCONFIG_SEPARATE ? seed.samples : 1;
    const int perPlane = seed.planar == PLANARCONFIG_SEPARATE ? 1 : seed.samples;
    for (int plane = 0; plane < planes; ++plane)
        for (int y = 0; y < kHeight; ++y) {
            const std::vector<std::uint8_t> row = packRow(seed, y, plane * perPlane, perPlane);
            page.data.insert(page.data.end(), row.begin(), row.end());
        }
    return page;
}

bool writeTiff(const QString& path, const TiffSeed& seed) {
    // The same page is repeated seed.pages times.
    return tessaline::test::writeTiff(path, std::vector<TiffPage>(seed.pages, tiffPage(seed)),
                                      seed.mode);
}

std::vector<TiffSeed> tiffSeeds() {
    std::vector<TiffSeed> seeds;
    // Only the name and codec differ from the defaults.
    auto bilevel = [&](const char* name, std::uint16_t compression) {
        TiffSeed seed{name};
        seed.compression = compression;
        return seed;
    };
    // The layout Ghostscript writes: PackBits, 0 is white, several pages.
    TiffSeed pages = bilevel("pages_packbits.tif", COMPRESSION_PACKBITS);
    pages.pages = 3;
    pages.rowsPerStrip = 7;
    seeds.push_back(pages);
    seeds.push_back(bilevel("bilevel_none.tif", COMPRESSION_NONE));
    seeds.push_back(bilevel("bilevel_g3.tif", COMPRESSION_CCITTFAX3));
    seeds.push_back(bilevel("bilevel_g4.tif", COMPRESSION_CCITTFAX4));
    seeds.push_back(bilevel("bilevel_rle.tif", COMPRESSION_CCITTRLE));
    seeds.push_back(bilevel("bilevel_lzw.tif", COMPRESSION_LZW));
    seeds.push_back(bilevel("bilevel_deflate.tif", COMPRESSION_ADOBE_DEFLATE));
    TiffSeed black = bilevel("bilevel_black0_lsb.tif", COMPRESSION_CCITTFAX4);
    black.photometric = PHOTOMETRIC_MINISBLACK;
    black.fillOrder = FILLORDER_LSB2MSB;
    seeds.push_back(black);
    TiffSeed strips = bilevel("bilevel_strips.tif", COMPRESSION_PACKBITS);
    strips.rowsPerStrip = 1;
    seeds.push_back(strips);
    TiffSeed tiled = bilevel("bilevel_tiled.tif", COMPRESSION_NONE);
    tiled.tiled = true;
    seeds.push_back(tiled);
    TiffSeed motorola = bilevel("bilevel_bigendian.tif", COMPRESSION_PACKBITS);
    motorola.mode = "wb";
    seeds.push_back(motorola);
    TiffSeed big = bilevel("bilevel_bigtiff.tif", COMPRESSION_CCITTFAX4);
    big.mode = "w8";
    seeds.push_back(big);
    TiffSeed upsideDown = bilevel("bilevel_botright.tif", COMPRESSION_NONE);
    upsideDown.orientation = ORIENTATION_BOTRIGHT;
    seeds.push_back(upsideDown);

    // Positional: name, bits, samples, photometric, compression.
    TiffSeed gray8{"gray8_lzw.tif", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW};
    seeds.push_back(gray8);
    TiffSeed gray8w{"gray8_white0.tif", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE};
    seeds.push_back(gray8w);
    seeds.push_back({"gray16.tif", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE});
    seeds.push_back({"gray4.tif", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE});
    seeds.push_back({"rgb8.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE});
    TiffSeed alpha{"rgba8.tif", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE};
    alpha.unassociatedAlpha = true;
    seeds.push_back(alpha);
    TiffSeed planar{"rgb8_planar.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS};
    planar.planar = PLANARCONFIG_SEPARATE;
    seeds.push_back(planar);
    seeds.push_back({"rgb16.tif", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE});
    seeds.push_back({"palette8.tif", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE});
    seeds.push_back({"palette4.tif", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS});
    seeds.push_back({"cmyk8.tif", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE});
    TiffSeed rgbTiled{"rgb8_tiled.tif", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW};
    rgbTiled.tiled = true;
    seeds.push_back(rgbTiled);
    return seeds;
}

// The structured inputs of the 1-bit target: each codec's real data for the
// drawing, with the layout bytes in front.
void writeBilevelInputs(const QDir& out, const QDir& scratch) {
    // For each codec the 1-bit target knows, writes a real TIFF, takes its still-compressed strip
    // 0, and puts the layout bytes in front of it. The fuzzer thus starts from valid codec data.
    for (std::size_t i = 0; i < tessaline::fuzz::kBilevelCompressions.size(); ++i) {
        TiffSeed seed{"scratch.tif"};
        seed.compression = tessaline::fuzz::kBilevelCompressions[i];
        const QString path = scratch.filePath(seed.name);
        if (!writeTiff(path, seed)) {
            ++failures;
            continue;
        }
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        std::vector<std::uint8_t> strip;
        if (tif) {
            // Reads the raw, still-compressed bytes. A failed open or a short read leaves the
            // strip empty, which counts as a failure below.
            const tmsize_t size = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, 0));
            strip.resize(static_cast<std::size_t>(size));
            if (TIFFReadRawStrip(tif, 0, strip.data(), size) != size)
                strip.clear();
            TIFFClose(tif);
        }
        // The scratch file is removed whether or not its strip was read.
        QFile::remove(path);
        if (strip.empty()) {
            ++failures;
            continue;
        }
        tessaline::fuzz::BilevelLayout layout;
        layout.width = kWidth;
        layout.height = kHeight;
        // A single strip, so strip 0 holds the whole page.
        layout.rowsPerStrip = kHeight;
        // The position in kBilevelCompressions, not the compression code itself; only the file
        // name uses the code.
        layout.compressionIndex = static_cast<int>(i);
        writeBytes(out.filePath(QStringLiteral("layout_%1.bin").arg(seed.compression)),
                   tessaline::fuzz::bilevelInput(layout, strip));
    }
}

// One word per line becomes one NUL-separated word.
void convertCommandLines(const QDir& in, const QDir& out) {
    for (const QString& name : in.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        QFile file(in.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            ++failures;
            continue;
        }
        QByteArray words = file.readAll();
        // Drops one trailing newline, so the last word is not followed by an empty one. For
        // example, "a\nb\n" becomes "a", NUL, "b".
        if (words.endsWith('\n'))
            words.chop(1);
        words.replace('\n', '\0');
        writeBytes(
            out.filePath(QString(name).replace(QStringLiteral(".txt"), QStringLiteral(".bin"))),
            words);
    }
}

QDir folder(const QString& path) {
    // The result is not checked; a folder that cannot be made shows up later as failed writes.
    QDir().mkpath(path);
    return QDir(path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FUZZ_SOURCE_DIR OUTPUT_DIR\n", argv[0]);
        // Status 2 keeps a usage error apart from failed writes, which give 1.
        return 2;
    }
    // Image writers are plugins, found through the application object.
    QCoreApplication application(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    // A null handler silences libtiff's warnings.
    TIFFSetWarningHandler(nullptr);

    // Every seed goes to drawing_reader. tiff_bilevel gets copies of the 1-bit TIFFs plus the
    // layout inputs.
    const QDir drawings = folder(output + "/drawing_reader");
    const QDir bilevel = folder(output + "/tiff_bilevel");
    writeQtSeeds(drawings);
    writeExifJpeg(drawings);
    writePlainPnm(drawings);
    writeBytes(drawings.filePath("one.gif"), gif(1));
    writeBytes(drawings.filePath("frames.gif"), gif(3));
    writeBytes(drawings.filePath("truecolour.tga"), tga());
    for (const TiffSeed& seed : tiffSeeds()) {
        if (!writeTiff(drawings.filePath(seed.name), seed)) {
            std::fprintf(stderr, "libtiff cannot write %s\n", seed.name);
            ++failures;
            continue;
        }
        // Only 1-bit seeds suit the 1-bit target. These include the three-page PackBits file.
        if (seed.bits == 1)
            QFile::copy(drawings.filePath(seed.name), bilevel.filePath(seed.name));
    }
    // The output root serves as scratch space; each scratch TIFF is deleted once its strip is
    // read.
    writeBilevelInputs(bilevel, QDir(output));
    convertCommandLines(QDir(source + "/seeds/command_line"), folder(output + "/command_line"));
    // Exits 1 if any seed could not be written.
    return failures == 0 ? 0 : 1;
}
