// A streamed batch run against the same run reading both drawings whole: the
// same console lines, status, file and change report, byte for byte, on the examples, on
// drawings of several pages, and wherever streaming has to give up part-way
// and leave the run to reading whole.

#include "app/application.h"
#include "common/memory_budget.h"
#include "support/pdf_maker.h"
#include "support/test_images.h"
#include "support/tiff_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tessaline;
using app::Application;
using app::parseCommandLine;

namespace {

struct Outcome {
    std::optional<int> status;
    std::string out, err;
    // Null when no file was written.
    std::optional<QByteArray> file;
    // The change report, when one was written.
    std::optional<QByteArray> report;
    bool streamed = false;
};

// Runs `words` with --exit-code and a report into `report` as well.
Outcome runBatch(const std::string& home, std::vector<std::string> words, const QString& result,
                 bool streaming, const QString& report) {
    QFile::remove(result);
    QFile::remove(report);
    words.insert(words.begin() + 1, {"--exit-code", "--report", report.toStdString()});
    std::ostringstream out, err;
    Application application(home);
    application.setConsoleStreams(&out, &err);
    application.setBatchStreaming(streaming);
    Outcome outcome;
    outcome.status = application.runCommandLine(parseCommandLine(words));
    QFile written(report);
    if (written.open(QIODevice::ReadOnly))
        outcome.report = written.readAll();
    written.remove();
    outcome.out = out.str();
    outcome.err = err.str();
    outcome.streamed = application.batchStreamed();
    QFile file(result);
    if (file.open(QIODevice::ReadOnly))
        outcome.file = file.readAll();
    return outcome;
}

// A TIFF of 8-bit gray pages, each `width` x `height` pixels with a box of ink
// that moves with `seed`, Deflate-compressed, a strip of 16 rows.
test::TiffPage grayPage(int width, int height, int seed) {
    test::TiffPage page;
    page.width = width;
    page.height = height;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    page.rowsPerStrip = 16;
    page.data.assign(static_cast<std::size_t>(width) * height, 255);
    for (int y = 10 + seed % 20; y < 40 + seed % 20; ++y)
        for (int x = 20 + seed * 7 % 50; x < 60 + seed * 7 % 50; ++x)
            page.data[static_cast<std::size_t>(y) * width + x] = 0;
    return page;
}

// The bytes of page `page`'s first strip overwritten with garbage.
bool garbleFirstStrip(const QString& path, int page) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif || !TIFFSetDirectory(tif, static_cast<tdir_t>(page)))
        return false;
    const toff_t offset = TIFFGetStrileOffset(tif, 0);
    const toff_t size = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(static_cast<qint64>(offset)))
        return false;
    QByteArray garbage(static_cast<qsizetype>(size), '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(0xA5 ^ i);
    return file.write(garbage) == garbage.size();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class StreamedBatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath(QStringLiteral("home")).toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home)));
        // The default result name is made in the current folder.
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        const QString examples = QStringLiteral(TESSALINE_SOURCE_DIR "/examples/");
        for (const char* name : {"rev_b.tif", "rev_c.tif", "rev_b.pdf", "rev_c.pdf", "colours.txt"})
            ASSERT_TRUE(QFile::copy(examples + name, dir.filePath(QString::fromLatin1(name))));
        std::vector<test::TiffPage> three, two;
        for (int i = 0; i < 3; ++i)
            three.push_back(grayPage(300 + 40 * i, 200, i));
        for (int i = 0; i < 2; ++i)
            two.push_back(grayPage(280, 230, i + 5));
        ASSERT_TRUE(test::writeTiff(dir.filePath("three.tif"), three));
        ASSERT_TRUE(test::writeTiff(dir.filePath("two.tif"), two));
        ASSERT_TRUE(test::writeTiff(dir.filePath("damaged.tif"), three));
        ASSERT_TRUE(garbleFirstStrip(dir.filePath("damaged.tif"), 1));
        QImage png(120, 80, QImage::Format_RGB32);
        png.fill(Qt::white);
        ASSERT_TRUE(png.save(dir.filePath("whole.png")));
        QFile whole(dir.filePath("whole.png"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        ASSERT_TRUE(writeBytes(dir.filePath("truncated.png"), whole.readAll().left(60)));
        ASSERT_TRUE(writeBytes(dir.filePath("empty.png"), QByteArray()));
        ASSERT_TRUE(
            writeBytes(dir.filePath("notes.pdf"), QByteArray("Revision C: hole enlarged\n")));
        ASSERT_TRUE(writeBytes(dir.filePath("endless.gif"), test::gifOfTinyFrames(1000, 1000, 30)));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("taken.tif")));
    }
    void TearDown() override { QDir::setCurrent(previousFolder); }

    QTemporaryDir dir;
    std::string home;
    QString previousFolder;
};

TEST_F(StreamedBatch, SaysAndWritesWhatReadingWholeDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        // The result's name, in the test's folder.
        const char* result;
        // Whether the run can stream to its end.
        bool streams;
        // The run's memory budget, when it is not the machine's.
        std::size_t budget = 0;
    };
    const std::vector<Case> cases = {
        {"the example drawings",
         {"-t", "-1", "rev_b.tif", "-2", "rev_c.tif"},
         "rev_b_vs_rev_c.tif",
         true},
        {"the example PDFs in other colours",
         {"-t", "-s", "colours.txt", "-1", "rev_b.pdf", "-2", "rev_c.pdf", "-o", "pdf.tif"},
         "pdf.tif",
         true},
        {"more old pages than new, of other sizes, new named first",
         {"-t", "-o", "pages.tiff", "-2", "two.tif", "-1", "three.tif"},
         "pages.tiff",
         true},
        {"one drawing alone", {"-tb", "--new", "three.tif"}, "None_vs_three.tif", true},
        {"a missing drawing and three handed over",
         {"-t", "--drawings", "missing.tif", "two.tif", "rev_b.tif"},
         "None_vs_two.tif",
         true},
        {"an empty file and a PDF that is none",
         {"-t", "-1", "empty.png", "-2", "notes.pdf", "-o", "none.tif"},
         "none.tif",
         true},
        {"a page that fails after the first",
         {"-t", "-1", "damaged.tif", "-2", "two.tif", "-o", "damaged_vs_two.tif"},
         "damaged_vs_two.tif",
         false},
        {"a first frame that fails",
         {"-t", "-1", "truncated.png", "-2", "two.tif"},
         "None_vs_two.tif",
         false},
        {"a drawing cut at its share of the memory budget",
         {"-t", "-1", "endless.gif", "-2", "two.tif", "-o", "cut.tif"},
         "cut.tif",
         false,
         std::size_t{16} << 20},
        {"a budget that reading whole exceeds when it composes",
         {"-t", "-1", "three.tif", "-2", "three.tif", "-o", "budget.tif"},
         "budget.tif",
         false,
         // The six gray sheets (408 000 bytes) fit, and beside them the
         // first composed sheet (180 000) does not; streaming holds less.
         std::size_t{550000}},
        {"a result that cannot be written",
         {"-t", "-1", "three.tif", "-o", "taken.tif"},
         "taken.tif",
         false},
    };
    MemoryBudget& budget = runMemoryBudget();
    const std::size_t machineBudget = budget.limit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        budget.setLimit(c.budget ? c.budget : machineBudget);
        const QString result = dir.filePath(QString::fromLatin1(c.result));
        QFile::remove(result);
        const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        const QString report = dir.filePath(QStringLiteral("report.json"));
        const Outcome whole = runBatch(home, c.words, result, false, report);
        const Outcome streamed = runBatch(home, c.words, result, true, report);
        budget.setLimit(machineBudget);
        EXPECT_FALSE(whole.streamed);
        EXPECT_EQ(streamed.streamed, c.streams);
        EXPECT_EQ(streamed.status, whole.status);
        EXPECT_EQ(streamed.out, whole.out);
        EXPECT_EQ(streamed.err, whole.err);
        EXPECT_EQ(streamed.file.has_value(), whole.file.has_value());
        if (streamed.file && whole.file) {
            EXPECT_TRUE(*streamed.file == *whole.file) << "the files differ";
        }
        // The regions found while streaming, in whatever order the rows were
        // composed, are those of the whole sheets.
        EXPECT_EQ(streamed.report, whole.report);
        QFile::remove(result);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before)
            << "a file other than the result was left";
    }
}

} // namespace
