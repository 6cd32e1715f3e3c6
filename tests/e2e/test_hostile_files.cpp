// Runs the real tessaline executable in batch mode on hostile and broken
// drawing files, each against a good drawing: a file claiming a sheet far
// beyond any machine's memory, truncated files, an empty file, a text file
// named like an image, a PDF full of garbage, and a folder named like an image.
// Every one must be reported as a read failure with its reason, within a time
// limit and without a crash, while the good drawing is still compared and
// written, and no input file may be changed.
//
// The files are made here, byte by byte where the format allows, so the
// corpus needs no committed binaries.

#include "run_tessaline.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace {

// A run that takes longer counts as a hang. Ghostscript's own limit is 60 s;
// failing on garbage takes it a fraction of a second.
constexpr int kTimeLimitMs = 30000;

// Far beyond the memory of any machine: 10^12 pixels.
constexpr std::uint32_t kHugeSide = 1000000;

constexpr int kGoodWidth = 120;
constexpr int kGoodHeight = 80;

// --- file makers ----------------------------------------------------------------

std::uint32_t crc32(const QByteArray& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (char byte : bytes)
        c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void putBigEndian32(QByteArray& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk;
    putBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    chunk += typed;
    putBigEndian32(chunk, crc32(typed));
    return chunk;
}

// A well-formed 8-bit gray PNG whose header claims `side` x `side` pixels;
// its image data holds one white row.
QByteArray pngClaiming(std::uint32_t side) {
    QByteArray header;
    putBigEndian32(header, side);
    putBigEndian32(header, side);
    header +=
        QByteArray("\x08\x00\x00\x00\x00", 5); // 8 bits, gray, deflate, no filter, no interlace
    QByteArray row(1 + 64, '\xff');
    row[0] = 0;                                    // filter type of the row
    const QByteArray zlib = qCompress(row).mid(4); // qCompress puts the length first
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
           pngChunk("IEND", {});
}

void putLittleEndian(QByteArray& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A little-endian TIFF with its directory first and one strip of `data` after
// it, so that cutting the file cuts the image data.
QByteArray tiffWithOneStrip(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                            std::uint16_t compression, std::uint16_t photometric,
                            const QByteArray& data) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint32_t entries = 9;
    const std::uint32_t dataAt = 8 + 2 + 12 * entries + 4;
    const Entry directory[entries] = {
        {256, 4, width},
        {257, 4, height},
        {258, 3, bits},
        {259, 3, compression},
        {262, 3, photometric},
        {273, 4, dataAt},
        {277, 3, 1},
        {278, 4, height},
        {279, 4, static_cast<std::uint32_t>(data.size())},
    };
    QByteArray out("II*\0", 4);
    putLittleEndian(out, 8, 4);
    putLittleEndian(out, entries, 2);
    for (const Entry& entry : directory) {
        putLittleEndian(out, entry.tag, 2);
        putLittleEndian(out, entry.type, 2);
        putLittleEndian(out, 1, 4);
        putLittleEndian(out, entry.value, 4);
    }
    putLittleEndian(out, 0, 4);
    return out + data;
}

QImage drawingImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int i = 0; i < std::min(width, height); ++i)
        image.setPixel(i, i, qRgb(0, 0, 0));
    for (int x = 0; x < width; ++x)
        image.setPixel(x, height / 2, qRgb(0, 0, 0));
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 90)) << format;
    return bytes;
}

// The bytes cut at `fraction` of their length.
QByteArray cut(const QByteArray& bytes, double fraction) {
    return bytes.left(static_cast<qsizetype>(static_cast<double>(bytes.size()) * fraction));
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// --- the corpus -------------------------------------------------------------------

struct HostileFile {
    const char* name;
    // Writes the file (or makes the folder) at the path.
    std::function<bool(const QString&)> make;
    // The start of the report on standard output, and a word that the rest
    // of the line (the reason, or the missing file's name) holds.
    const char* report;
    const char* reasonHolds;
};

std::function<bool(const QString&)> bytes(std::function<QByteArray()> make) {
    return [make](const QString& path) {
        return writeFile(path, make());
    };
}

const HostileFile kCorpus[] = {
    {"huge.png", bytes([] { return pngClaiming(kHugeSide); }), "Image read failed: ", "memory"},
    {"huge.tif", bytes([] {
         // PackBits, one run of 128 white bytes: the data of one row's start.
         return tiffWithOneStrip(kHugeSide, kHugeSide, 1, 32773, 0, QByteArray("\x81\x00", 2));
     }),
     "Image read failed: ", "memory"},
    {"truncated.png", bytes([] { return cut(encoded(drawingImage(300, 200), "png"), 0.5); }),
     "Image read failed: ", ""},
    {"truncated.tif", bytes([] {
         const QByteArray gray(300 * 200, '\xff');
         return cut(tiffWithOneStrip(300, 200, 8, 1, 1, gray), 0.5);
     }),
     "Image read failed: ", ""},
    {"truncated.jpg", bytes([] { return cut(encoded(drawingImage(300, 200), "jpeg"), 0.6); }),
     "Image read failed: ", ""},
    {"truncated.bmp", bytes([] { return cut(encoded(drawingImage(300, 200), "bmp"), 0.5); }),
     "Image read failed: ", "incomplete"},
    {"empty.png", bytes([] { return QByteArray(); }), "Image read failed: ", "empty"},
    {"notes.tif", bytes([] { return QByteArray("Revision C: hole enlarged, chamfer added.\n"); }),
     "Image read failed: ", ""},
    {"garbage.pdf", bytes([] {
         QByteArray pdf("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 7 0 R >>\nstream\n");
         for (int i = 0; i < 64; ++i)
             pdf += static_cast<char>((i * 73 + 11) & 0xff);
         return pdf + "\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
     }),
     "Image read failed: ", ""},
    {"folder.png", [](const QString& path) { return QDir().mkpath(path); },
     "Image file not found: ", "folder.png"},
};

// --- running and watching -----------------------------------------------------------

using tessaline::test::Outcome;

Outcome runBatch(const QStringList& arguments, const QString& workDir, const QString& home) {
    return tessaline::test::runTessaline(arguments, workDir, home, kTimeLimitMs);
}

// Everything under a folder: each entry's kind, size, time of change and
// content hash, by relative path.
std::map<QString, QString> snapshot(const QString& folder) {
    std::map<QString, QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    const QFileInfo top(folder);
    entries[QStringLiteral(".")] = QString::number(top.lastModified().toMSecsSinceEpoch());
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString state = (info.isDir() ? QStringLiteral("dir ") : QStringLiteral("file ")) +
                        QString::number(info.size()) + " " +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
        QFile file(path);
        if (info.isFile() && file.open(QIODevice::ReadOnly))
            state +=
                " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        entries[QDir(folder).relativeFilePath(path)] = state;
    }
    return entries;
}

struct TiffSummary {
    int pages = 0;
    std::uint32_t width = 0, height = 0;
};

TiffSummary summarise(const QString& path) {
    TiffSummary summary;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return summary;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &summary.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &summary.height);
    do
        ++summary.pages;
    while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return summary;
}

TEST(HostileFiles, AreReportedAsReadFailuresWhileTheGoodDrawingIsStillCompared) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString work = dir.filePath(QStringLiteral("work"));
    const QString corpus = dir.filePath(QStringLiteral("work/hostile"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(corpus));
    ASSERT_TRUE(drawingImage(kGoodWidth, kGoodHeight).save(QDir(work).filePath("good.png")));
    for (const HostileFile& hostile : kCorpus)
        ASSERT_TRUE(hostile.make(QDir(corpus).filePath(hostile.name))) << hostile.name;
    const std::map<QString, QString> before = snapshot(corpus);

    for (const HostileFile& hostile : kCorpus) {
        SCOPED_TRACE(hostile.name);
        const QString input = QStringLiteral("hostile/") + hostile.name;
        const QString result = QStringLiteral("result_") + hostile.name + ".tif";
        QElapsedTimer clock;
        clock.start();
        const Outcome r = runBatch({"-t", "-1", input, "-2", "good.png", "-o", result}, work, home);
        ASSERT_TRUE(r.finished) << "still running after " << kTimeLimitMs << " ms";
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

        const QString firstLine = r.out.section('\n', 0, 0);
        const QString report = QString::fromLatin1(hostile.report);
        EXPECT_TRUE(firstLine.startsWith(report)) << firstLine.toStdString();
        const QString reason = firstLine.mid(report.size()).trimmed();
        EXPECT_FALSE(reason.isEmpty()) << firstLine.toStdString();
        EXPECT_TRUE(reason.contains(QString::fromLatin1(hostile.reasonHolds), Qt::CaseInsensitive))
            << firstLine.toStdString();
        EXPECT_LT(clock.elapsed(), kTimeLimitMs);

        const TiffSummary written = summarise(QDir(work).filePath(result));
        EXPECT_EQ(written.pages, 1);
        EXPECT_EQ(written.width, std::uint32_t{kGoodWidth});
        EXPECT_EQ(written.height, std::uint32_t{kGoodHeight});
    }
    EXPECT_EQ(snapshot(corpus), before) << "an input file or the corpus folder changed";
}

} // namespace
