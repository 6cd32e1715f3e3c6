// Runs the real tessaline executable in batch mode on hostile and broken
// drawing files, each against a good drawing: a file claiming a sheet far
// beyond any machine's memory, truncated files, an empty file, a text file
// named like an image, a PDF full of garbage, and a folder named like an image.
// Every one must be reported as a read failure with its reason, within a time
// limit and without a crash, while the good drawing is still compared and
// written, and no input file may be changed. So must a drawing of endless
// sheets, cut at its share of the memory budget, and a file that another
// program truncates and writes again while it is read.
//
// The files are made here, byte by byte where the format allows, so the
// corpus needs no committed binaries.

#include "run_tessaline.h"
#include "support/test_images.h"
#include "support/tiff_fixture.h"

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
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A run that takes longer counts as a hang. Ghostscript's own limit is 60 s;
// failing on garbage takes it a fraction of a second.
constexpr int kTimeLimitMs = 30000;

// Far beyond the memory of any machine: 10^12 pixels.
constexpr std::uint32_t kHugeSide = 1000000;

constexpr int kGoodWidth = 120;
constexpr int kGoodHeight = 80;

// --- file makers ----------------------------------------------------------------

// A little-endian TIFF with its directory first and one strip of `data` after
// it, so that cutting the file cuts the image data; `samples` a pixel, each
// of `bits`.
QByteArray tiffWithOneStrip(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                            std::uint16_t compression, std::uint16_t photometric,
                            const QByteArray& data, std::uint16_t samples = 1) {
    const std::vector<tessaline::test::TiffField> fields = {
        {256, 4, {width}},
        {257, 4, {height}},
        {258, 3, {bits}},
        {259, 3, {compression}},
        {262, 3, {photometric}},
        {273, 4, {0}},
        {277, 3, {samples}},
        {278, 4, {height}},
        {279, 4, {static_cast<std::uint32_t>(data.size())}},
    };
    const std::vector<std::uint8_t> bytes = tessaline::test::handMadeTiff(
        fields, reinterpret_cast<const std::uint8_t*>(data.constData()),
        static_cast<std::size_t>(data.size()));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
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
    {"huge.png", bytes([] { return tessaline::test::pngClaiming(kHugeSide, kHugeSide); }),
     "Image read failed: ", "memory"},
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
    // An icon whose directory says 16 x 16 around a PNG far beyond memory.
    {"lying.ico", bytes([] {
         return tessaline::test::iconOf(tessaline::test::pngClaiming(kHugeSide, kHugeSide), 16, 16);
     }),
     "Image read failed: ", "memory"},
    // 65,535 samples a pixel: each decoded and passed over.
    {"samples.tif", bytes([] {
         const QByteArray rows(16 * 4 * 65535, '\xff');
         const QByteArray zlib = qCompress(rows).mid(4); // qCompress puts the length first
         return tiffWithOneStrip(16, 4, 8, 8, 2, zlib, 65535);
     }),
     "Image read failed: ", "samples per pixel"},
    // A progressive JPEG whose last scan comes 1,000 times.
    {"scans.jpg", bytes([] { return tessaline::test::jpegOfScans(64, 48, 1000); }),
     "Image read failed: ", "scans"},
};

// --- running and watching -----------------------------------------------------------

using tessaline::test::Outcome;

Outcome runBatch(const QStringList& arguments, const QString& workDir, const QString& home,
                 const QList<std::pair<QString, QString>>& variables = {}) {
    return tessaline::test::runTessaline(arguments, workDir, home, kTimeLimitMs, variables);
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

// Every page's size, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pageSizes(const QString& path) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return sizes;
    do {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        sizes.emplace_back(width, height);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return sizes;
}

class HostileRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(drawingImage(kGoodWidth, kGoodHeight).save(dir.filePath("good.png")));
    }

    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
};

// A GIF of 60 one-pixel frames on a 2000 x 2000 screen (1.4 KB) stands for a
// drawing of endless sheets. With a budget of 32 MiB a drawing may hold 16:
// four sheets of 4 MB. The good drawing is read after it and still compared.
TEST_F(HostileRun, ADrawingOfEndlessSheetsIsCutAtItsShareOfTheBudget) {
    ASSERT_TRUE(
        writeFile(dir.filePath("endless.gif"), tessaline::test::gifOfTinyFrames(2000, 2000, 60)));
    const QString result = QStringLiteral("result.tif");
    const auto budget = [](const char* value) {
        return QList<std::pair<QString, QString>>{
            {QStringLiteral("TESSALINE_MEMORY_BUDGET"), QString::fromLatin1(value)}};
    };
    const Outcome r = runBatch({"-t", "-1", "endless.gif", "-2", "good.png", "-o", result},
                               dir.path(), home, budget("32M"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.section('\n', 0, 0).toStdString(),
              "Image read failed: Memory budget reached: sheet 5 (2000 x 2000) needs 3.8 MB more, "
              "the drawing's 4 sheets already hold 15 MB of the 16 MB one drawing may use (half "
              "of TESSALINE_MEMORY_BUDGET)");
    EXPECT_EQ(r.err, QString());
    // Page 1 is cut to the good drawing's size; the others are the GIF's alone.
    const auto sizes = pageSizes(dir.filePath(result));
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], std::make_pair(std::uint32_t{kGoodWidth}, std::uint32_t{kGoodHeight}));
    EXPECT_EQ(sizes.back(), std::make_pair(std::uint32_t{2000}, std::uint32_t{2000}));

    // A value that says no size is reported once, and the default (most of
    // the machine) stands.
    const Outcome unusable = runBatch({"-t", "-1", "good.png", "-2", "good.png", "-o", result},
                                      dir.path(), home, budget("32 megabytes"));
    ASSERT_TRUE(unusable.finished);
    EXPECT_EQ(unusable.exitCode, 0);
    EXPECT_EQ(unusable.err.count(QStringLiteral("TESSALINE_MEMORY_BUDGET")), 1)
        << unusable.err.toStdString();
    EXPECT_TRUE(unusable.err.startsWith(
        "TESSALINE_MEMORY_BUDGET=\"32 megabytes\" is not a size in bytes (such as 4294967296, "
        "4096M or 4G); using "))
        << unusable.err.toStdString();
}

TEST_F(HostileRun, ADrawingRewrittenWhileItIsReadIsReadWholeOrRefused) {
    // 10000 x 10000 gray pixels, uncompressed: 100 MB to copy.
    constexpr std::uint32_t kSide = 10000;
    QByteArray pixels(static_cast<qsizetype>(kSide) * kSide, '\xff');
    for (std::uint32_t i = 0; i < kSide; ++i)
        pixels[static_cast<qsizetype>(i) * kSide + i] = '\0';
    const QByteArray whole = tiffWithOneStrip(kSide, kSide, 8, 1, 1, pixels);
    pixels.clear();
    QFile file(dir.filePath("rewritten.tif"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(whole), whole.size());
    ASSERT_TRUE(file.flush());
    const int fd = file.handle();

    // Stopped and joined however the test ends, before the file is closed.
    std::jthread rewriter([&](std::stop_token stop) {
        constexpr qsizetype kPiece = 1 << 22;
        const qsizetype header = whole.size() - static_cast<qsizetype>(kSide) * kSide;
        while (!stop.stop_requested()) {
            if (::ftruncate(fd, header) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (::ftruncate(fd, whole.size()) != 0)
                return;
            for (qsizetype at = header; at < whole.size() && !stop.stop_requested(); at += kPiece) {
                const auto n = static_cast<std::size_t>(std::min(kPiece, whole.size() - at));
                if (::pwrite(fd, whole.constData() + at, n, at) != static_cast<ssize_t>(n))
                    return;
            }
        }
    });

    constexpr int kRuns = 5;
    int refused = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const QString result = QStringLiteral("result%1.tif").arg(run);
        const Outcome r = runBatch({"-t", "-1", "rewritten.tif", "-2", "good.png", "-o", result},
                                   dir.path(), home);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0) << "ended by a signal\n" << r.err.toStdString();
        const QString report = r.out.section('\n', 0, 0);
        if (!report.isEmpty()) {
            EXPECT_TRUE(report.startsWith(QStringLiteral("Image read failed: ")))
                << report.toStdString();
            EXPECT_GT(report.size(), QStringLiteral("Image read failed: ").size());
            ++refused;
        }
        // Either way the good drawing is compared and written.
        const auto sizes = pageSizes(dir.filePath(result));
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0], std::make_pair(std::uint32_t{kGoodWidth}, std::uint32_t{kGoodHeight}));
    }
    RecordProperty("refused", refused);
}

} // namespace

// Qt's decoders are held to the memory budget, so that one that makes a
// larger image than it said is stopped; QT_IMAGEIO_MAXALLOC, which would
// take that limit off for the whole process, changes nothing. An Apple icon
// tells no size before it is decoded: its 2000 x 2000 PNG would fit a
// budget of 12 MiB as a gray sheet, but not as the image Qt makes first.
TEST_F(HostileRun, QtsDecodersAreHeldToTheBudgetWhateverTheEnvironmentSays) {
    const QByteArray png = tessaline::test::whitePng(2000, 2000);
    ASSERT_FALSE(png.isEmpty());
    ASSERT_TRUE(writeFile(dir.filePath("large.icns"), tessaline::test::appleIconOf(png)));
    for (const char* maxAlloc : {"", "0", "100000"}) {
        SCOPED_TRACE(std::string("QT_IMAGEIO_MAXALLOC=") + maxAlloc);
        QList<std::pair<QString, QString>> variables{
            {QStringLiteral("TESSALINE_MEMORY_BUDGET"), QStringLiteral("12M")}};
        if (*maxAlloc)
            variables.append(
                {QStringLiteral("QT_IMAGEIO_MAXALLOC"), QString::fromLatin1(maxAlloc)});
        const Outcome r = runBatch({"-t", "-1", "large.icns", "-2", "good.png", "-o", "r.tif"},
                                   dir.path(), home, variables);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Image read failed: "))) << r.out.toStdString();
    }
    // With room for it, the icon is compared.
    const Outcome roomy =
        runBatch({"-t", "-1", "large.icns", "-2", "good.png", "-o", "r.tif"}, dir.path(), home,
                 {{QStringLiteral("TESSALINE_MEMORY_BUDGET"), QStringLiteral("64M")}});
    ASSERT_TRUE(roomy.finished);
    EXPECT_FALSE(roomy.out.contains(QStringLiteral("Image read failed")))
        << roomy.out.toStdString();
}
