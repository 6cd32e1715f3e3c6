// A sheet wider than 715,827,882 pixels: three bytes a pixel take offsets into
// its composed row past what an int holds. Two 1-bit drawings of one such row
// (one deflated strip each, some 90 KB) are compared by the real executable in
// batch mode with the halo on, and the written result must be, pixel for
// pixel, the plain composition of the same ink on a narrow sheet, placed where
// the ink lies, with paper everywhere else.
//
// The run needs some 6 GB of memory and takes about 20 seconds.

#include "run_tessaline.h"
#include "support/big_memory.h"
#include "support/reference_overlay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tessaline::compare::ComposedSheet;
using tessaline::compare::GraySheet;
using tessaline::compare::Rgba;

constexpr std::int64_t kWidth = 716000000;
// The ink lies in a window of the row far beyond 715,827,882 / 3 x 3.
constexpr std::int64_t kWindowStart = 715900000;
constexpr int kWindowWidth = 600;
constexpr int kInkWidth = 40;

struct Ink {
    int at; // from the window's start
    bool old, added;
};
// Old only, new only, and in both.
constexpr Ink kInk[] = {{100, true, false}, {300, false, true}, {500, true, true}};

bool inked(std::int64_t x, bool old) {
    for (const Ink& ink : kInk)
        if ((old ? ink.old : ink.added) && x >= kWindowStart + ink.at &&
            x < kWindowStart + ink.at + kInkWidth)
            return true;
    return false;
}

// One row, 1 bit a pixel, ink 1, in one Deflate strip.
bool writeDrawing(const QString& path, bool old) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<std::uint8_t> row(static_cast<std::size_t>((kWidth + 7) / 8), 0);
    for (std::int64_t x = kWindowStart; x < kWindowStart + kWindowWidth; ++x)
        if (inked(x, old))
            row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    const bool written =
        TIFFWriteEncodedStrip(tif, 0, row.data(), static_cast<tmsize_t>(row.size())) >= 0;
    TIFFClose(tif);
    return written;
}

// The window composed the plain way from narrow sheets of the same ink, with
// the colours and halo of a batch run's defaults.
ComposedSheet expectedWindow() {
    GraySheet oldSheet(kWindowWidth, 1), newSheet(kWindowWidth, 1);
    for (int x = 0; x < kWindowWidth; ++x) {
        oldSheet.row(0)[x] = inked(kWindowStart + x, true) ? 0 : 255;
        newSheet.row(0)[x] = inked(kWindowStart + x, false) ? 0 : 255;
    }
    return tessaline::test::referenceOverlay(&oldSheet, &newSheet, true, Rgba{0, 0, 255, 255},
                                             Rgba{255, 0, 0, 255}, Rgba{0, 0, 0, 255},
                                             Rgba{255, 250, 0, 255}, 10);
}

// Inflates the result's one strip piece by piece, so that the 2 GB row is
// never held, and returns the first byte offset that differs from the
// expected row (white, the window in place), or -1.
std::int64_t firstDifference(TIFF* tif, const ComposedSheet& window, std::string* why) {
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
    if (TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())) < 0) {
        *why = "the strip cannot be read";
        return 0;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        *why = "no inflater";
        return 0;
    }
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(raw.size());
    const std::int64_t windowAt = 3 * kWindowStart;
    const std::int64_t total = 3 * kWidth;
    std::vector<std::uint8_t> piece(std::size_t{3} << 20);
    std::int64_t at = 0;
    std::int64_t differs = -1;
    while (differs < 0) {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const auto got = static_cast<std::int64_t>(piece.size() - stream.avail_out);
        const auto end = piece.begin() + static_cast<std::ptrdiff_t>(got);
        if (at + got <= windowAt || at >= windowAt + 3 * kWindowWidth) {
            const auto paper =
                std::find_if(piece.begin(), end, [](std::uint8_t v) { return v != 255; });
            if (paper != end)
                differs = at + (paper - piece.begin());
        }
        for (std::int64_t i = 0;
             i < got && differs < 0 && at + got > windowAt && at < windowAt + 3 * kWindowWidth;
             ++i) {
            const std::int64_t byte = at + i;
            const std::uint8_t expected =
                byte >= windowAt && byte < windowAt + 3 * kWindowWidth
                    ? window.row(0)[static_cast<std::size_t>(byte - windowAt)]
                    : 255;
            if (piece[static_cast<std::size_t>(i)] != expected)
                differs = byte;
        }
        at += got;
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK) {
            *why = "the strip does not inflate";
            differs = at;
        }
    }
    inflateEnd(&stream);
    if (differs < 0 && at != total) {
        *why = "the strip holds " + std::to_string(at) + " bytes";
        differs = at;
    }
    return differs;
}

TEST(WideSheet, ARowWiderThanAnIntCanOffsetIsComposedAndWritten) {
    const tessaline::test::BigMemoryTurn turn;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(writeDrawing(dir.filePath(QStringLiteral("old.tif")), true));
    ASSERT_TRUE(writeDrawing(dir.filePath(QStringLiteral("new.tif")), false));

    const tessaline::test::Outcome r = tessaline::test::runTessaline(
        {"-t", "-1", "old.tif", "-2", "new.tif", "-o", "result.tif"}, dir.path(), home, 240000);
    ASSERT_TRUE(r.finished) << "still running after four minutes";
    ASSERT_EQ(r.exitCode, 0) << "ended by a signal or failed\n" << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("failed"))) << r.out.toStdString();

    TIFF* tif =
        TIFFOpen(QFile::encodeName(dir.filePath(QStringLiteral("result.tif"))).constData(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t width = 0, height = 0, strips = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    strips = TIFFNumberOfStrips(tif);
    EXPECT_EQ(width, static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(height, 1u);
    ASSERT_EQ(strips, 1u);
    std::string why;
    const std::int64_t differs = firstDifference(tif, expectedWindow(), &why);
    EXPECT_EQ(differs, -1) << "first differing byte, pixel " << differs / 3 << " " << why;
    EXPECT_FALSE(TIFFReadDirectory(tif)) << "one page only";
    TIFFClose(tif);
}

} // namespace
