// Runs the real tessaline executable in batch mode, as a user or a script does.

#include "run_tessaline.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

using tessaline::test::Outcome;
using tessaline::test::runTessaline;

// Page sizes and the first pixel of each page of a TIFF result.
struct Page {
    uint32_t width, height;
    uint16_t compression;
    std::vector<uint8_t> rgb0;
};

std::vector<Page> readPages(const QString& path) {
    std::vector<Page> pages;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return pages;
    do {
        Page page{};
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
        std::vector<uint8_t> strip(TIFFStripSize(tif));
        if (TIFFReadEncodedStrip(tif, 0, strip.data(), -1) >= 3)
            page.rgb0.assign(strip.begin(), strip.begin() + 3);
        pages.push_back(page);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

class BatchRun : public tessaline::test::RunFolders {
protected:
    // A drawing of `w` x `h` with black ink in a box at (x, y).
    QString drawing(const QString& name, int w, int h, int x, int y) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (int j = y; j < y + 10; ++j)
            for (int i = x; i < x + 10; ++i)
                image.setPixel(i, j, qRgb(0, 0, 0));
        EXPECT_TRUE(image.save(file(name)));
        return file(name);
    }
};

TEST_F(BatchRun, ComparesTwoDrawingsIntoTheDefaultNamedTiff) {
    drawing(QStringLiteral("rev_b.png"), 120, 80, 10, 10);
    drawing(QStringLiteral("rev_c.png"), 100, 90, 10, 10);
    Outcome r = run({"-t", "-1", "rev_b.png", "-2", "rev_c.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto pages = readPages(file(QStringLiteral("rev_b_vs_rev_c.tif")));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 100u);
    EXPECT_EQ(pages[0].height, 80u);
    EXPECT_EQ(pages[0].compression, COMPRESSION_ADOBE_DEFLATE);
}

// Per-sheet files come only from saving under another extension in the
// window (see the Application tests); a batch run always writes one TIFF.
TEST_F(BatchRun, AnOutputNameNotEndingInTifGetsTifAppended) {
    drawing(QStringLiteral("a.png"), 40, 40, 0, 0);
    drawing(QStringLiteral("b.png"), 40, 40, 20, 20);
    EXPECT_EQ(run({"-t", "-1a.png", "--new=b.png", "-o", "result.TIF"}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("result.TIF.tif"))));
    EXPECT_EQ(run({"-tb", "--old", "a.png", "-o", "cmp.png"}).exitCode, 0);
    // "-o cmp.png" names cmp.png.tif, a multi-page TIFF, and no per-sheet file.
    EXPECT_EQ(readPages(file(QStringLiteral("cmp.png.tif"))).size(), 1u);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("cmp_000.png"))));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("cmp.png"))));
    // Old-only ink in blue, no halo.
    auto pages = readPages(file(QStringLiteral("cmp.png.tif")));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rgb0, (std::vector<uint8_t>{0, 0, 255}));
}

TEST_F(BatchRun, HelpAndOptionErrorsEndWithStatusZero) {
    Outcome help = run({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("\nUsage: tessaline [-1 old_imagefile")))
        << help.out.toStdString();
    Outcome wrong = run({"-x"});
    EXPECT_EQ(wrong.exitCode, 0);
    EXPECT_EQ(wrong.out, QStringLiteral("Unable interpret command line options\n"));
    Outcome missing = run({"-t", "-1"});
    EXPECT_EQ(missing.out, QStringLiteral("Unable interpret command line options\n"));
}

TEST_F(BatchRun, UnreadableDrawingIsReportedAndTheOtherIsComparedAlone) {
    drawing(QStringLiteral("good.png"), 30, 30, 5, 5);
    QFile broken(file(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n garbage");
    broken.close();
    Outcome r = run({"-t", "-1", "broken.png", "-2", "good.png", "-o", "out.tif"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Image read failed: "))) << r.out.toStdString();
    auto pages = readPages(file(QStringLiteral("out.tif")));
    ASSERT_EQ(pages.size(), 1u);

    Outcome none = run({"-t", "-1", "missing.png", "-o", "none.tif"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.out.startsWith(QStringLiteral("Image file not found: missing.png")));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("none.tif"))));
}

TEST_F(BatchRun, UnwritableResultFailsLoudlyAndKeepsTheOlderFile) {
    drawing(QStringLiteral("a.png"), 30, 30, 5, 5);
    // A folder where the result should go cannot be replaced by a file.
    QDir(work).mkpath(QStringLiteral("taken.tif"));
    Outcome r = run({"-t", "-1", "a.png", "-o", "taken.tif"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("taken.tif"))) << r.err.toStdString();
    EXPECT_TRUE(QDir(file(QStringLiteral("taken.tif"))).isEmpty());
    EXPECT_EQ(QDir(work).entryList(QDir::Files), QStringList{QStringLiteral("a.png")});
}

TEST_F(BatchRun, SettingsFileColoursTheResult) {
    drawing(QStringLiteral("a.png"), 30, 30, 0, 0);
    QFile settings(file(QStringLiteral("green.txt")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("(Tessaline_set OLD_COLOR        000,128,000,255 )\n");
    settings.close();
    EXPECT_EQ(run({"-t", "-s", "green.txt", "-1", "a.png", "-o", "g.tif"}).exitCode, 0);
    auto pages = readPages(file(QStringLiteral("g.tif")));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rgb0, (std::vector<uint8_t>{0, 128, 0}));
}

// A drawing goes to Ghostscript when its name ends in .pdf in any case, or
// when it begins as a PDF whatever its name.
TEST_F(BatchRun, PdfsGoThroughGhostscript) {
    QFile settings(file(QStringLiteral("low.txt")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("(Tessaline_set resolution  36 )\n");
    settings.close();
    const struct {
        const char* oldName;
        const char* newName;
        const char* output; // nothing: the default name
        const char* result;
    } cases[] = {
        {"rev b.pdf", "rev c.PDF", "pdf.tif", "pdf.tif"},
        {"rev b", "rev c.png", nullptr, "rev b_vs_rev c.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ASSERT_TRUE(tessaline::test::makePdf(file(QString::fromUtf8(c.oldName)), 2));
        ASSERT_TRUE(tessaline::test::makePdf(file(QString::fromUtf8(c.newName)), 3));
        QStringList words{"-t", "-s", "low.txt", "-1", c.oldName, "-2", c.newName};
        if (c.output)
            words << "-o" << c.output;
        Outcome r = run(words);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        auto pages = readPages(file(QString::fromUtf8(c.result)));
        ASSERT_EQ(pages.size(), 3u);
        EXPECT_EQ(pages[0].width, 100u); // 200 points at 36 dpi
        EXPECT_EQ(pages[0].height, 50u);
    }

    // A Ghostscript that is not there: reported, and the other side alone is
    // compared.
    QFile broken(file(QStringLiteral("nogs.txt")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("(Tessaline_set gs_path         \"/nowhere/gs\" )\n");
    broken.close();
    drawing(QStringLiteral("new.png"), 40, 40, 0, 0);
    Outcome failed = run({"-t", "-s", "nogs.txt", "-1", "rev b.pdf", "-2", "new.png"});
    EXPECT_EQ(failed.exitCode, 0);
    EXPECT_EQ(failed.out, QStringLiteral("Image read failed: Ghostscript Not found.\n"));
    // The old side has no file, so the result is named after "None".
    EXPECT_EQ(readPages(file(QStringLiteral("None_vs_new.tif"))).size(), 1u);
}

// Every pixel of every page, as libtiff decodes it; empty when the file
// cannot be read.
std::vector<std::vector<uint8_t>> pagePixels(const QString& path) {
    std::vector<std::vector<uint8_t>> pages;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return pages;
    do {
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
                TIFFClose(tif);
                return {};
            }
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
        pages.push_back(std::move(pixels));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Fast by default, small on asking: both Deflate pages that decode to the
// same pixels, the small file smaller; the PDFs' pages read as Ghostscript
// writes them. A word that is neither is an option error.
TEST_F(BatchRun, CompressionChangesTheBytesNotThePixels) {
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("old.pdf")), 2));
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("new.pdf")), 3));
    for (const QStringList& words :
         {QStringList{"-o", "default.tif"}, QStringList{"--compression=fast", "-o", "fast.tif"},
          QStringList{"--compression", "small", "-o", "small.tif"}}) {
        const Outcome r = run(QStringList{"-t", "-1", "old.pdf", "-2", "new.pdf"} + words);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    const auto bytes = [&](const char* name) {
        QFile result(file(QString::fromLatin1(name)));
        return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
    };
    EXPECT_EQ(bytes("default.tif"), bytes("fast.tif"));
    EXPECT_NE(bytes("fast.tif"), bytes("small.tif"));
    EXPECT_LT(bytes("small.tif").size(), bytes("fast.tif").size());
    const auto pixels = pagePixels(file(QStringLiteral("fast.tif")));
    ASSERT_EQ(pixels.size(), 3u);
    EXPECT_EQ(pagePixels(file(QStringLiteral("small.tif"))), pixels);
    for (const Page& page : readPages(file(QStringLiteral("fast.tif"))))
        EXPECT_EQ(page.compression, COMPRESSION_ADOBE_DEFLATE);

    const Outcome wrong =
        run({"-t", "-1", "old.pdf", "-2", "new.pdf", "--compression", "tiny", "-o", "w.tif"});
    EXPECT_TRUE(
        wrong.out.contains(QStringLiteral("--compression: \"tiny\" is neither fast nor small")))
        << wrong.out.toStdString();
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("w.tif"))));
}

TEST_F(BatchRun, VersionPrintsOneLineWithoutADisplay) {
    // A platform plugin that does not exist: creating a window would abort.
    Outcome r = tessaline::test::runTessaline({"--version"}, work, home, 60000,
                                              {{"QT_QPA_PLATFORM", "no-such-platform"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("Tessaline 0.04\n"));
    EXPECT_EQ(r.err, QString());
}

// The README's batch examples, run as written from a copy of the repository's
// examples folder: each must succeed silently and write its result (none
// with --report-only).
TEST_F(BatchRun, TheReadmeBatchExamplesRunAsWritten) {
    QFile readme(QStringLiteral(TESSALINE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList examples;
    bool inBatchSection = false;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n')) {
        if (line.startsWith(QStringLiteral("## ")))
            inBatchSection = line == QStringLiteral("## Batch mode");
        else if (inBatchSection && line.startsWith(QStringLiteral("    tessaline -t ")))
            examples << line.section(QStringLiteral(" #"), 0, 0).trimmed();
    }
    ASSERT_FALSE(examples.isEmpty());

    const QDir source(QStringLiteral(TESSALINE_SOURCE_DIR "/examples"));
    ASSERT_TRUE(QDir(work).mkdir(QStringLiteral("examples")));
    for (const QString& name : source.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(source.filePath(name), file("examples/" + name)));

    for (const QString& example : examples) {
        SCOPED_TRACE(example.toStdString());
        // Split at blanks the way a shell would for a line without quotes.
        ASSERT_FALSE(example.contains('"') || example.contains('\'') || example.contains('\\'));
        QStringList words = example.split(' ', Qt::SkipEmptyParts);
        words.removeFirst();
        // "> FILE" at the end sends standard output to a file: here it is
        // checked as the JSON report it must be.
        const bool redirected = words.size() > 2 && words[words.size() - 2] == ">";
        if (redirected)
            words.resize(words.size() - 2);
        const QStringList before = QDir(work).entryList({QStringLiteral("*.tif")}, QDir::Files);
        Outcome r = run(words);
        // The two example revisions differ, which --exit-code says with 1.
        EXPECT_EQ(r.exitCode, words.contains(QStringLiteral("--exit-code")) ? 1 : 0);
        if (redirected)
            EXPECT_FALSE(QJsonDocument::fromJson(r.out.toUtf8()).isNull()) << r.out.toStdString();
        else
            EXPECT_EQ(r.out, QString());
        EXPECT_EQ(r.err, QString());
        const QStringList after = QDir(work).entryList({QStringLiteral("*.tif")}, QDir::Files);
        const qsizetype written = words.contains(QStringLiteral("--report-only")) ? 0 : 1;
        EXPECT_EQ(after.size(), before.size() + written) << after.join(' ').toStdString();
    }
}

TEST_F(BatchRun, AResultThatWouldReplaceADrawingIsRefusedBeforeAnythingIsRead) {
    drawing(QStringLiteral("old.tif"), 40, 40, 0, 0);
    drawing(QStringLiteral("new.png"), 40, 40, 5, 5);
    ASSERT_TRUE(QFile::link(QStringLiteral("old.tif"), file(QStringLiteral("link.tif"))));
    ASSERT_EQ(::link(QFile::encodeName(file(QStringLiteral("old.tif"))).constData(),
                     QFile::encodeName(file(QStringLiteral("hard.tif"))).constData()),
              0);
    auto bytes = [this](const char* name) {
        QFile f(file(QString::fromUtf8(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QFile settings(file(QStringLiteral("settings.txt")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("(Tessaline_set highlight  1 )\n");
    settings.close();
    const QByteArray oldBytes = bytes("old.tif");
    const QByteArray newBytes = bytes("new.png");
    const QByteArray settingsBytes = bytes("settings.txt");

    struct Case {
        QStringList arguments;
        QString error;
    };
    const std::vector<Case> cases{
        {{"-o", "old.tif"}, "Unable to write old.tif: it would replace the old drawing old.tif"},
        {{"-o", "old"}, "Unable to write old.tif: it would replace the old drawing old.tif"},
        {{"-o", "link.tif"}, "Unable to write link.tif: it would replace the old drawing old.tif"},
        {{"-o", "hard.tif"}, "Unable to write hard.tif: it would replace the old drawing old.tif"},
        {{"-o", "other.tif", "-o", "./old.tif"},
         "Unable to write ./old.tif: it would replace the old drawing old.tif"},
        // The report is checked as the result is, against the drawings and
        // against the result, which is written before it.
        {{"--report", "old.tif"},
         "Unable to write old.tif: it would replace the old drawing old.tif"},
        {{"--report", "./new.png"},
         "Unable to write ./new.png: it would replace the new drawing new.png"},
        {{"--report", "link.tif", "-o", "r.tif"},
         "Unable to write link.tif: it would replace the old drawing old.tif"},
        {{"--report", "hard.tif", "-o", "r.tif"},
         "Unable to write hard.tif: it would replace the old drawing old.tif"},
        {{"-o", "out", "--report", "./out.tif"},
         "Unable to write ./out.tif: it would replace the result out.tif"},
        {{"--report", "old_vs_new.tif"},
         "Unable to write old_vs_new.tif: it would replace the result old_vs_new.tif"},
        {{"-s", "settings.txt", "--report", "settings.txt"},
         "Unable to write settings.txt: it would replace the settings file settings.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Outcome r = run(QStringList{"-t", "-1", "old.tif", "-2", "new.png"} + c.arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "tessaline: " + c.error + "\n");
        EXPECT_EQ(bytes("old.tif"), oldBytes);
        EXPECT_EQ(bytes("new.png"), newBytes);
        EXPECT_EQ(bytes("settings.txt"), settingsBytes);
    }
    // Refused before the drawings are read: a missing one goes unmentioned.
    Outcome early = run({"-t", "-1", "old.tif", "-2", "missing.png", "-o", "old.tif"});
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_EQ(early.out, QString());
    EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"hard.tif", "link.tif", "new.png", "old.tif", "settings.txt"}));
}

// The result is one file: a name whose file would be a folder, or that ends
// as one, is refused before the drawings are read (a missing one goes
// unmentioned). A name beside a folder of that name writes its .tif.
TEST_F(BatchRun, AResultNamedAsAFolderIsRefusedBeforeAnythingIsRead) {
    drawing(QStringLiteral("new.png"), 40, 40, 5, 5);
    for (const char* folder : {"results", "folder.tif"})
        ASSERT_TRUE(QDir(work).mkdir(QString::fromLatin1(folder)));
    struct Case {
        QStringList arguments;
        QString error;
    };
    const std::vector<Case> cases{
        {{"-o", "results/"}, "Unable to write results/: it names a folder"},
        {{"-o", "folder.tif"}, "Unable to write folder.tif: it is a folder"},
        {{"-o", "folder"}, "Unable to write folder.tif: it is a folder"},
        {{"-o", "fresh/"}, "Unable to write fresh/: it names a folder"},
        {{"-o", "results/", "-o", "results/x"}, ""},
        {{"-o", "results"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Outcome r = run(QStringList{"-t", "-1", "missing.png", "-2", "new.png"} + c.arguments);
        if (c.error.isEmpty()) {
            // Only the last -o counts, and it names a file.
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QString written = c.arguments.last() + QStringLiteral(".tif");
            EXPECT_EQ(readPages(file(written)).size(), 1u);
            QFile::remove(file(written));
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "tessaline: " + c.error + "\n");
        EXPECT_EQ(r.out, QString());
    }
    EXPECT_EQ(
        QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        QStringList({"folder.tif", "new.png", "results"}));
    EXPECT_EQ(QDir(file(QStringLiteral("folder.tif")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(BatchRun, ASettingsFileThatIsANamedPipeIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(file(QStringLiteral("fifo.txt"))).constData(), 0600), 0);
    drawing(QStringLiteral("new.png"), 40, 40, 5, 5);
    Outcome r = tessaline::test::runTessaline(
        {"-t", "-s", "fifo.txt", "-2", "new.png", "-o", "out.tif"}, work, home, 10000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("Unable to open file: fifo.txt\n"));
    EXPECT_EQ(readPages(file(QStringLiteral("out.tif"))).size(), 1u);
}

} // namespace
