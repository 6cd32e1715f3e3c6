/*
 * Exercises Application through its public calls, with RecordingFrontend serving as both its
 * frontend and an observer, so each test can check the status lines and dialog calls it records
 * alongside pages, settings and files on disk. ApplicationTest::SetUp builds a fresh Application
 * per test whose home folder lies in a temporary directory, and wires the frontend, observer and
 * console streams before any test body runs; Applications built inside a test are wired only as
 * far as that test checks. Helpers write PNG and multi-page gray TIFF inputs or make blank
 * in-memory sheets. The tests cover comparison runs, reading, swapping, clearing and reloading
 * sides, saving results, finding and writing settings files, and command line handling including
 * batch output.
 */
#include "app/application.h"
#include "common/file_util.h"
#include "support/test_images.h"
#include "support/tiff_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>
#include <tiffio.h>

using namespace tessaline;
using app::Application;
using app::parseCommandLine;

namespace {

// Records what the application tells its observers and asks of its frontend,
// and answers from a script.
class RecordingFrontend : public app::Frontend, public app::ApplicationObserver {
public:
    // Flattens each notification to "text | kind", using "-" when no kind comes with it, so one
    // string comparison also checks whether a kind was given.
    void statusChanged(const std::string& text, std::optional<app::StatusKind> kind) override {
        statuses.push_back(text + " | " + (kind ? kindWord(*kind) : "-"));
    }
    // Logged into the same list as dialogs, so a test sees the order of comparison updates, boxes,
    // questions and save dialogs together.
    void comparisonChanged() override { calls.push_back("comparison changed"); }
    void showMessageBox(const std::string& title, const std::string& text) override {
        calls.push_back("box " + title + ": " + text);
    }
    // The question is logged before answerOk is returned, so a declined prompt still shows in
    // calls.
    bool askOkCancel(const std::string& title, const std::string& text) override {
        calls.push_back("ask " + title + ": " + text);
        return answerOk;
    }
    // Returns saveAnswer, empty unless a test sets it; SaveNamesAndDialog treats that empty answer
    // as a cancelled dialog.
    std::string askSaveFileName(const std::string& folder, const std::string& name) override {
        calls.push_back("save dialog " + folder + " " + name);
        return saveAnswer;
    }

    // The switch has no default, so the final "?" is returned only for a value outside the three
    // listed kinds.
    static std::string kindWord(app::StatusKind kind) {
        switch (kind) {
        case app::StatusKind::Plain:
            return "plain";
        case app::StatusKind::Working:
            return "working";
        case app::StatusKind::Failure:
            return "failure";
        }
        return "?";
    }

    // statuses holds observer notifications; calls holds every frontend request plus
    // comparisonChanged, in arrival order.
    std::vector<std::string> statuses, calls;
    bool answerOk = true;
    std::string saveAnswer;
};

class ApplicationTest : public ::testing::Test {
protected:
    // The temporary folder must be valid before anything else, since home and every written file
    // live beneath it; home is created because settings files are written there.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath(QStringLiteral("home")).toStdString();
        QDir().mkpath(QString::fromStdString(home));
        app = std::make_unique<Application>(home);
        app->setFrontend(&frontend);
        app->addObserver(&frontend);
        // Routes printed messages into out and err so tests can compare exact console text.
        app->setConsoleStreams(&out, &err);
    }
    // A PNG of `pages` ... one frame; multi-page drawings are TIFFs written by
    // QImageWriter one file per page, so use several calls for several sides.
    std::string png(const std::string& name, int w, int h, int inkX = 1) {
        // White RGB32 image with a single black pixel at (inkX, 1); tests pass different inkX
        // values to make two drawings differ, for example 1 versus 5.
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setPixel(inkX, 1, qRgb(0, 0, 0));
        const QString path = dir.filePath(QString::fromStdString(name));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path.toStdString();
    }
    // Blank pages 20, 21, ... pixels wide; with `ink`, each has ink at (1, 1).
    std::vector<compare::DrawingSheet> pages(int count, bool ink = false) {
        std::vector<compare::DrawingSheet> sheets;
        for (int i = 0; i < count; ++i) {
            // Sheet i is 20 + i pixels wide and 10 tall, filled with 255; pages(3) gives widths
            // 20, 21 and 22.
            compare::GraySheet page = test::filledSheet(20 + i, 10, 255);
            if (ink)
                page.row(1)[1] = 0;
            sheets.emplace_back(std::move(page));
        }
        return sheets;
    }

    // Members are destroyed in reverse order of declaration, so app, declared last, goes before
    // the streams, frontend and folder it refers to.
    QTemporaryDir dir;
    std::string home;
    RecordingFrontend frontend;
    std::ostringstream out, err;
    std::unique_ptr<Application> app;
};

TEST_F(ApplicationTest, ComparisonRunComposesTheLongerSideAndReportsTheCount) {
    // Three old pages against two new ones: the result has as many sheets as the longer side, and
    // the third sheet takes its width of 22 from the old page alone.
    app->setPages(pages(3), pages(2));
    app->compareDrawings();
    ASSERT_EQ(app->comparison().size(), 3u);
    EXPECT_EQ(app->comparison()[2].width(), 22); // from the old page alone
    EXPECT_EQ(frontend.statuses.front(), "Processing Sheet 1 of 3 | working");
    EXPECT_EQ(frontend.statuses.back(), "Done Processing 3 Sheets | plain");
    // A full run makes exactly one frontend call, the comparisonChanged notification; progress
    // goes only to statuses.
    EXPECT_EQ(frontend.calls, std::vector<std::string>{"comparison changed"});

    // One old page with an empty new side reports the singular "Sheet"; with both sides empty the
    // comparison is empty and the text reads "0 Sheet".
    app->setPages(pages(1), {});
    app->compareDrawings();
    EXPECT_EQ(frontend.statuses.back(), "Done Processing 1 Sheet | plain");
    app->setPages({}, {});
    app->compareDrawings();
    EXPECT_TRUE(app->comparison().empty());
    EXPECT_EQ(frontend.statuses.back(), "Done Processing 0 Sheet | plain");
}

TEST_F(ApplicationTest, ReadingASideKeepsItUnlessTheFileGaveSheets) {
    const std::string good = png("good.png", 30, 20);
    // A successful read stores the path in the settings as well as the pages.
    app->readOldDrawing(good);
    ASSERT_EQ(app->oldPages().size(), 1u);
    EXPECT_EQ(app->settings().oldDrawingPath.get(), good);

    const std::string missing = dir.filePath(QStringLiteral("missing.png")).toStdString();
    // A failed read keeps the earlier pages and path, prints the message to out and sends it as a
    // failure status.
    app->readOldDrawing(missing);
    EXPECT_EQ(app->oldPages().size(), 1u);
    EXPECT_EQ(app->settings().oldDrawingPath.get(), good);
    EXPECT_EQ(out.str(), "Image file not found: " + missing + "\n");
    EXPECT_EQ(frontend.statuses.back(), "Image file not found: " + missing + " | failure");

    // A folder counts as missing.
    out.str("");
    // Passing the folder itself gives the not-found message; rfind(..., 0) == 0 checks that the
    // output starts with that prefix.
    app->readNewDrawing(dir.path().toStdString());
    EXPECT_EQ(out.str().rfind("Image file not found: ", 0), 0u);

    // A file named .pdf in any case, or one that begins as a PDF whatever its
    // name, goes to Ghostscript (here one that is not there, which is how the
    // test tells where the file went); "%PDF-" anywhere else is no PDF.
    app->settings().ghostscriptPath.set(dir.filePath(QStringLiteral("no-gs")).toStdString());
    // Pointing ghostscriptPath at a file that does not exist makes every PDF-routed read fail with
    // this one message, which is how each case shows where the file went.
    const std::string toGhostscript = "Image read failed: Ghostscript Not found.\n";
    const struct {
        const char* name;
        QByteArray bytes;
        std::string message;
    } cases[] = {
        {"drawing.Pdf", "%PDF-1.4\n", toGhostscript},
        {"drawing.png", "%PDF-1.4\n", toGhostscript},
        {"drawing", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", toGhostscript},
        {"late", "\n%PDF-1.4\n", "Image read failed: Unsupported image format\n"},
        {"short", "%PDF", "Image read failed: Unsupported image format\n"},
    };
    // Cases: mixed-case ".Pdf", a .png whose bytes start as a PDF, and an unnamed-type file with a
    // PDF header all go to Ghostscript; the header placed after a newline, or only the four bytes
    // "%PDF", fall through as unsupported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(dir.filePath(QString::fromUtf8(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        out.str("");
        app->readNewDrawing(file.fileName().toStdString());
        EXPECT_EQ(out.str(), c.message);
        // The new side, never successfully read in this test, stays empty and keeps the no-file
        // path after each failed read.
        EXPECT_TRUE(app->newPages().empty());
        EXPECT_EQ(app->settings().newDrawingPath.get(), app->noFilePath());
    }
}

TEST_F(ApplicationTest, SwapMovesPagesAndGivesAnEmptySideTheNoFilePath) {
    const std::string old = png("old.png", 30, 20);
    app->readOldDrawing(old);
    // Swapping moves the single old page to the new side; the emptied old side is given home +
    // "/None".
    app->swapDrawings();
    EXPECT_TRUE(app->oldPages().empty());
    EXPECT_EQ(app->settings().oldDrawingPath.get(), home + "/None");
    ASSERT_EQ(app->newPages().size(), 1u);
    EXPECT_EQ(app->settings().newDrawingPath.get(), old);
    // Painted as new-only ink, no halo.
    ASSERT_EQ(app->comparison().size(), 1u);
    // pixelAt returns channel values; the new-only pixel at (1, 1) is red, while (3, 1), two
    // pixels away, is still white paper.
    EXPECT_EQ(test::pixelAt(app->comparison()[0], 1, 1), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(test::pixelAt(app->comparison()[0], 3, 1), (std::vector<int>{255, 255, 255}));
}

TEST_F(ApplicationTest, ClearThenReloadReadsTheSameFilesButNeverOneNamedNone) {
    const std::string old = png("old.png", 30, 20);
    const std::string none = png("None.png", 30, 20);
    app->readOldDrawing(old);
    // The new side is read from a file whose base name is None.
    app->readNewDrawing(none);
    app->clearDrawings();
    EXPECT_TRUE(app->oldPages().empty() && app->newPages().empty() && app->comparison().empty());
    EXPECT_EQ(frontend.statuses.back(), "Done Processing 0 Sheet | plain");
    // Reload rereads the old file but leaves the new side empty, even though None.png was read
    // before the clear.
    app->reloadDrawings();
    EXPECT_EQ(app->oldPages().size(), 1u);
    EXPECT_TRUE(app->newPages().empty());

    // A path that has gone away: the status text alone says so.
    QFile::remove(QString::fromStdString(old));
    frontend.statuses.clear();
    app->reloadDrawings();
    EXPECT_EQ(frontend.statuses.front(), "Image file not found: " + old + "  | -");
}

TEST_F(ApplicationTest, SaveNamesAndDialog) {
    // With no comparison, saving reports a plain status and opens no dialog.
    app->saveResult();
    EXPECT_EQ(frontend.statuses.back(), "No image data to save. | plain");
    EXPECT_TRUE(frontend.calls.empty());

    const std::string newer = png("rev_c.png", 30, 20);
    app->readNewDrawing(newer);
    app->compareDrawings();
    // The default name joins the old side's "None" and the new file's base name "rev_c" with
    // "_vs_".
    EXPECT_EQ(app->defaultSaveBaseName(), "None_vs_rev_c");
    frontend.calls.clear();
    app->saveResult(); // cancelled: nothing written, nothing said
    // The dialog opens in the temporary folder that holds rev_c.png, offering the default base
    // name.
    EXPECT_EQ(frontend.calls, std::vector<std::string>{"save dialog " + dir.path().toStdString() +
                                                       " None_vs_rev_c"});

    const std::string tiff = dir.filePath(QStringLiteral("cmp.tiff")).toStdString();
    frontend.saveAnswer = tiff;
    // A .tiff answer from the dialog writes one file under exactly that name.
    app->saveResult();
    EXPECT_TRUE(isRegularFile(tiff));
    EXPECT_EQ(frontend.statuses.back(), "File Saved: " + tiff + " | plain");
    const std::string upper = dir.filePath(QStringLiteral("cmp.TIFF")).toStdString();
    // Given a path directly, no dialog is shown; with the upper-case ".TIFF" the result goes per
    // sheet to cmp_000.TIFF, and nothing is written under the name itself.
    app->saveResult(upper);
    EXPECT_TRUE(isRegularFile(dir.filePath(QStringLiteral("cmp_000.TIFF")).toStdString()));
    EXPECT_FALSE(isRegularFile(upper));
}

// Another extension than .tif or .tiff: one file per sheet in that format,
// numbered from 000 in sheet order, and none under the name itself.
TEST_F(ApplicationTest, SavingUnderAnotherExtensionWritesAFilePerSheet) {
    // Ink only on the old pages, so every sheet shows old-only ink at (1, 1).
    app->setPages(pages(3, true), {});
    app->compareDrawings();
    ASSERT_EQ(app->comparison().size(), 3u);

    const std::string target = dir.filePath(QStringLiteral("cmp.png")).toStdString();
    // Three sheets saved as .png become cmp_000.png through cmp_002.png.
    app->saveResult(target);
    // The status names the files written, not the name they are made from.
    EXPECT_EQ(frontend.statuses.back(),
              "File Saved: " + dir.filePath(QStringLiteral("cmp_000.png")).toStdString() +
                  " \u2026 cmp_002.png | plain");
    EXPECT_FALSE(isRegularFile(target));
    for (int i = 0; i < 3; ++i) {
        // arg(i, 3, 10, '0') pads to three digits: 0 becomes "000".
        const QString name = QStringLiteral("cmp_%1.png").arg(i, 3, 10, QLatin1Char('0'));
        SCOPED_TRACE(name.toStdString());
        QImage sheet;
        ASSERT_TRUE(sheet.load(dir.filePath(name), "PNG"));
        // Each file keeps its own sheet's size, 20 + i by 10.
        EXPECT_EQ(sheet.size(), QSize(20 + i, 10));
        EXPECT_EQ(sheet.pixel(1, 1), qRgb(0, 0, 255)) << "old-only ink";
        EXPECT_EQ(sheet.pixel(0, 0), qRgb(255, 255, 255)) << "paper";
    }
    // No file beyond the last sheet is written.
    EXPECT_FALSE(isRegularFile(dir.filePath(QStringLiteral("cmp_003.png")).toStdString()));
}

TEST_F(ApplicationTest, SettingsSearchPrefersTheCurrentFolder) {
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    auto write = [](const QString& path, const char* text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // Settings lines take the form "(Tessaline_set name  value )"; here only the home folder holds
    // one.
    write(QString::fromStdString(home) + "/Tessaline.txt", "(Tessaline_set resolution  300 )\n");
    // With no file in work, the home file supplies 300.
    app->searchSettingsFile(work.toStdString());
    EXPECT_EQ(app->settings().resolutionText.get(), "300");
    write(work + "/Tessaline.txt", "(Tessaline_set resolution  600 )\n");
    // Once work holds its own file, that file wins, giving 600.
    app->searchSettingsFile(work.toStdString());
    EXPECT_EQ(app->settings().resolutionText.get(), "600");
    // During start-up nothing is asked of the user.
    EXPECT_TRUE(frontend.calls.empty());
}

TEST_F(ApplicationTest, WriteConfigFileAsksBeforeReplacing) {
    const QString target = QString::fromStdString(home) + "/Tessaline.txt";
    // No file exists yet, so the settings are written without a question; the written file has 16
    // newlines.
    app->writeSettingsFile();
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count('\n'), 16);
    written.close();
    EXPECT_TRUE(frontend.calls.empty());

    app->settings().resolutionText.set("300");
    frontend.answerOk = false;
    // Now a file exists: the user is asked, and declining leaves the old contents, so 300 is not
    // found in them.
    app->writeSettingsFile();
    ASSERT_EQ(frontend.calls.size(), 1u);
    EXPECT_EQ(frontend.calls[0],
              "ask Replace: Replace Exiting Configuration File?\n" + target.toStdString());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_FALSE(written.readAll().contains("300"));
    written.close();

    frontend.answerOk = true;
    // Accepting replaces the file with the changed value and reports a plain status with the path.
    app->writeSettingsFile();
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("(Tessaline_set resolution  300 )"));
    EXPECT_EQ(frontend.statuses.back(),
              "Configuration File Saved: " + target.toStdString() + " | plain");
}

TEST_F(ApplicationTest, UnwritableHomeFolderReportsAndWritesNothing) {
    // The home folder does not exist, so opening its Tessaline.txt for writing fails.
    Application elsewhere(dir.filePath(QStringLiteral("no/such/home")).toStdString());
    elsewhere.setFrontend(&frontend);
    elsewhere.addObserver(&frontend);
    elsewhere.writeSettingsFile();
    // The failure status names the full target path and carries the failure kind.
    EXPECT_EQ(frontend.statuses.back(),
              "Unable to open file for writing: " +
                  dir.filePath(QStringLiteral("no/such/home/Tessaline.txt")).toStdString() +
                  " | failure");
}

TEST_F(ApplicationTest, CommandLineActsInOrder) {
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("(Tessaline_set resolution  72 )\n");
    f.close();

    // Options act in the order given: -s loads 72, then -h prints usage to out, starting with a
    // newline, and exits with 0.
    auto exit = app->runCommandLine(parseCommandLine({"-s", other.toStdString(), "-h"}));
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(app->settings().resolutionText.get(), "72");
    EXPECT_EQ(out.str().rfind("\nUsage: tessaline ", 0), 0u);

    Application fresh(home);
    fresh.setConsoleStreams(&out, &err);
    // With -h first, the later -s is never applied and resolution stays at 150, the value when no
    // settings file has been read.
    EXPECT_EQ(fresh.runCommandLine(parseCommandLine({"-h", "-s", other.toStdString()})), 0);
    EXPECT_EQ(fresh.settings().resolutionText.get(), "150");

    // Interactive: drawings wait until the window is built; -o alone does nothing.
    Application window(home);
    window.setConsoleStreams(&out, &err);
    const std::string old = png("a.png", 30, 20);
    // Interactive runs return nullopt, and batchMode() is still false here; the drawing named by
    // -1 is not read yet.
    EXPECT_EQ(window.runCommandLine(parseCommandLine({"-1", old, "-o", "x.tif", "-b"})),
              std::nullopt);
    EXPECT_FALSE(window.batchMode());
    EXPECT_TRUE(window.oldPages().empty());
    // Reading the deferred drawings also compares them, giving one result sheet.
    window.readCommandLineDrawings();
    EXPECT_EQ(window.oldPages().size(), 1u);
    EXPECT_EQ(window.comparison().size(), 1u);
}

TEST_F(ApplicationTest, VersionPrintsOneLineAndNoLaterOptionActs) {
    const std::string settingsPath = dir.filePath(QStringLiteral("other.txt")).toStdString();
    QFile settingsFile(QString::fromStdString(settingsPath));
    ASSERT_TRUE(settingsFile.open(QIODevice::WriteOnly));
    settingsFile.write("(Tessaline_set resolution  72 )\n");
    settingsFile.close();
    // Exact expected output: a single line and nothing else.
    const std::string version = "Tessaline 0.04\n";
    const struct {
        std::vector<std::string> words;
        bool startsWithVersion;
        std::string resolution;
    } cases[] = {
        {{"--version"}, true, "150"},
        {{"--version", "-s", settingsPath, "-h"}, true, "150"},
        {{"-s", settingsPath, "--ver", "-t", "-1", "x.png"}, true, "72"},
        {{"-h", "--version"}, false, "150"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Application fresh(home);
        std::ostringstream printed;
        fresh.setConsoleStreams(&printed, &err);
        EXPECT_EQ(fresh.runCommandLine(parseCommandLine(c.words)), 0);
        if (c.startsWithVersion)
            EXPECT_EQ(printed.str(), version);
        else
            EXPECT_EQ(printed.str().find(version), std::string::npos) << printed.str();
        // Later options never act: no settings are loaded after the version or help, and -1 reads
        // no drawing.
        EXPECT_EQ(fresh.settings().resolutionText.get(), c.resolution);
        EXPECT_TRUE(fresh.oldPages().empty());
    }
}

// What opening files from a file manager does: the desktop entry starts
// "tessaline --drawings" followed by the selected files.
TEST_F(ApplicationTest, DrawingsFromAFileManagerFillTheNewSideThenBoth) {
    const std::string a = png("a.png", 30, 20, 1);
    const std::string b = png("b.png", 30, 20, 3);
    const std::string c = png("c.png", 30, 20, 5);
    const std::string none = home + "/None";
    const struct {
        std::vector<std::string> files;
        std::string oldPath, newPath;
        std::string printed;
    } cases[] = {
        {{}, none, none, ""},
        {{a}, none, a, ""},
        {{a, b}, a, b, ""},
        {{a, b, c}, a, b, "Only two drawings are compared; not reading " + c + "\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.files.size());
        Application window(home);
        std::ostringstream printed;
        window.setConsoleStreams(&printed, &err);
        std::vector<std::string> words{"--drawings"};
        words.insert(words.end(), k.files.begin(), k.files.end());
        EXPECT_EQ(window.runCommandLine(parseCommandLine(words)), std::nullopt);
        EXPECT_FALSE(window.batchMode());
        // As with -1, the named files are read only by readCommandLineDrawings, not during
        // runCommandLine.
        EXPECT_TRUE(window.oldPages().empty() && window.newPages().empty());
        window.readCommandLineDrawings();
        EXPECT_EQ(window.settings().oldDrawingPath.get(), k.oldPath);
        EXPECT_EQ(window.settings().newDrawingPath.get(), k.newPath);
        EXPECT_EQ(window.oldPages().size(), k.oldPath == none ? 0u : 1u);
        EXPECT_EQ(window.newPages().size(), k.newPath == none ? 0u : 1u);
        // A comparison exists whenever at least one side was read.
        EXPECT_EQ(window.comparison().size(), k.files.empty() ? 0u : 1u);
        EXPECT_EQ(printed.str(), k.printed);
    }
}

// A multi-page 8-bit gray TIFF holding `sheets`, one page each, stating
// `dpi` when above 0.
bool writeGrayTiff(const std::string& path, const std::vector<compare::GraySheet>& sheets,
                   double dpi = 0) {
    // Each page is one strip, rowsPerStrip being the full height, holding a copy of the sheet's
    // bytes; dpi is passed through, and 0 states no resolution.
    std::vector<test::TiffPage> pages;
    for (const compare::GraySheet& sheet : sheets) {
        test::TiffPage page;
        page.dotsPerInch = dpi;
        page.width = sheet.width();
        page.height = sheet.height();
        page.rowsPerStrip = static_cast<std::uint32_t>(sheet.height());
        page.data.assign(sheet.data(), sheet.data() + sheet.byteCount());
        pages.push_back(std::move(page));
    }
    return test::writeTiff(QString::fromStdString(path), pages);
}

TEST_F(ApplicationTest, BatchWritesSheetBySheetTheFileThatSavingAllAtOnceWrites) {
    // Three old pages and two new ones of other sizes: the last sheet is
    // composed from the old page alone.
    std::vector<compare::GraySheet> oldPages, newPages;
    for (int i = 0; i < 3; ++i) {
        // Old page i is 300 + 40 * i wide and 200 tall: 300, 340, 380.
        compare::GraySheet page = test::filledSheet(300 + 40 * i, 200, 255);
        // Black lines on rows 20, 29, ... up to 173, spanning columns 10 to 249.
        for (int y = 20; y < 180; y += 9)
            std::fill(page.row(y) + 10, page.row(y) + 250, std::uint8_t{0});
        if (i < 2) {
            // New pages are 280 by 230: they copy the first 280 columns of the old page's 200
            // rows, leaving rows 200 to 229 white.
            compare::GraySheet changed = test::filledSheet(280, 230, 255);
            for (int y = 0; y < 200; ++y)
                std::copy(page.row(y), page.row(y) + 280, changed.row(y));
            // A gray run of value 128 on row 100, columns 40 to 139, is the change between old and
            // new.
            std::fill(changed.row(100) + 40, changed.row(100) + 140, std::uint8_t{128});
            newPages.push_back(std::move(changed));
        }
        oldPages.push_back(std::move(page));
    }
    const std::string oldFile = dir.filePath(QStringLiteral("old.tif")).toStdString();
    const std::string newFile = dir.filePath(QStringLiteral("new.tif")).toStdString();
    // Each result page states the resolution of the drawing its sheet takes
    // its size from: the old one's, which has every sheet.
    ASSERT_TRUE(writeGrayTiff(oldFile, oldPages, 200));
    ASSERT_TRUE(writeGrayTiff(newFile, newPages, 300));

    // Both TIFF extensions must give the same bytes as saving everything from the window at once.
    for (const char* name : {"batch.tif", "batch.tiff"}) {
        SCOPED_TRACE(name);
        const std::string batchFile = dir.filePath(QString::fromLatin1(name)).toStdString();
        Application batch(home);
        batch.setConsoleStreams(&out, &err);
        // Batch run with -t and an output file; err is printed if the exit code is not 0.
        EXPECT_EQ(batch.runCommandLine(
                      parseCommandLine({"-t", "-1", oldFile, "-2", newFile, "-o", batchFile})),
                  0)
            << err.str();

        Application window(home);
        window.setConsoleStreams(&out, &err);
        // The same drawings loaded interactively, then written whole through writeResultFile.
        window.runCommandLine(parseCommandLine({"-1", oldFile, "-2", newFile}));
        window.readCommandLineDrawings();
        ASSERT_EQ(window.comparison().size(), 3u);
        const std::string wholeFile = dir.filePath(QStringLiteral("whole.tif")).toStdString();
        window.writeResultFile(wholeFile);

        QFile paged(QString::fromStdString(batchFile)), whole(QString::fromStdString(wholeFile));
        ASSERT_TRUE(paged.open(QIODevice::ReadOnly));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        // The file written sheet by sheet in batch mode must equal, byte for byte, the file
        // written all at once.
        EXPECT_EQ(paged.readAll(), whole.readAll());

        TIFF* saved = TIFFOpen(wholeFile.c_str(), "r");
        ASSERT_NE(saved, nullptr);
        // Every one of the three directories must state 200 dpi, the old drawing's, including the
        // two sheets that also have a new page.
        for (tdir_t page = 0; page < 3; ++page) {
            ASSERT_TRUE(TIFFSetDirectory(saved, page));
            float x = 0;
            ASSERT_TRUE(TIFFGetField(saved, TIFFTAG_XRESOLUTION, &x));
            EXPECT_EQ(x, 200.0f);
        }
        TIFFClose(saved);
    }
}

} // namespace

namespace {

void writeFile(const QString& path, const QByteArray& bytes,
               QFileDevice::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // Permissions are applied after the file is written and closed.
    file.setPermissions(permissions);
}

} // namespace

// A folder from a stranger (an unpacked archive, a checkout) may hold a
// Tessaline.txt naming a program of its own; starting in that folder must not
// run it. Only the Ghostscript path is judged, and only for that file; which
// programs pass is shown through the executable (e2e).
TEST_F(ApplicationTest, ACurrentFolderSettingsFileMayNotNameAProgramOfItsFolder) {
    const QString work = dir.filePath(QStringLiteral("download"));
    QDir().mkpath(work);
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // gs is executable by everyone; plain-gs has the same content but no execute bit.
    writeFile(work + "/gs", "#!/bin/sh\n", executable);
    writeFile(work + "/plain-gs", "#!/bin/sh\n");

    struct Case {
        QString gsPath;
        bool used;
        const char* why;
    };
    // A relative name is judged against the settings file's folder: "plain-gs" is found there and
    // refused as not executable, while "missing" and an empty path are refused as absent, and the
    // folder itself is not an executable file.
    const std::vector<Case> cases{
        {"missing", false, "no such file"},
        {"", false, "no such file"},
        {"plain-gs", false, "not an executable file"},
        {work, false, "not an executable file"},
        {"/usr/bin/gs", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gsPath.toStdString());
        Application fresh(home);
        std::ostringstream said;
        fresh.setConsoleStreams(&said, &said);
        const QString file = work + "/Tessaline.txt";
        // The file is rewritten for each case, setting resolution as well as gs_path.
        writeFile(file, "(Tessaline_set resolution  300 )\n(Tessaline_set gs_path  \"" +
                            c.gsPath.toUtf8() + "\" )\n");
        fresh.searchSettingsFile(work.toStdString());
        // A refused gs_path drops only that value; the file's other settings still apply.
        EXPECT_EQ(fresh.settings().resolutionText.get(), "300"); // the file's other values stand
        if (c.used) {
            EXPECT_EQ(fresh.settings().ghostscriptPath.get(), c.gsPath.toStdString());
            EXPECT_EQ(said.str(), "");
        } else {
            // A refused path keeps the default and prints one line naming the file, the path, the
            // reason and the kept value.
            EXPECT_EQ(fresh.settings().ghostscriptPath.get(), app::defaultGhostscriptPath());
            EXPECT_EQ(said.str(), file.toStdString() + ": gs_path \"" + c.gsPath.toStdString() +
                                      "\" not used (" + c.why + "); keeping \"" +
                                      app::defaultGhostscriptPath() + "\"\n");
        }
    }

    // The same file named with -s, or found in the home folder, is the user's
    // own choice and is taken as it stands.
    const QString chosen = work + "/Tessaline.txt";
    writeFile(chosen, "(Tessaline_set gs_path  \"./gs\" )\n");
    // Named with -s, the same "./gs" is accepted as written; the run returns nullopt because it is
    // interactive.
    auto exit = app->runCommandLine(parseCommandLine({"-s", chosen.toStdString()}));
    EXPECT_FALSE(exit);
    EXPECT_EQ(app->settings().ghostscriptPath.get(), "./gs");
    // With work as home, the file found there counts as the home file and its gs_path is also
    // taken as it stands.
    Application startedAtHome(work.toStdString());
    startedAtHome.setConsoleStreams(&out, &err);
    startedAtHome.searchSettingsFile(work.toStdString());
    EXPECT_EQ(startedAtHome.settings().ghostscriptPath.get(), "./gs");
}

TEST_F(ApplicationTest, ASettingsFileOverOneMebibyteIsRefusedUnread) {
    // Sparse: gigabytes on paper, nothing on disk, and reading it would
    // exhaust memory.
    const QString huge = dir.filePath(QStringLiteral("huge.txt"));
    writeFile(huge, "(Tessaline_set resolution  300 )\n");
    QFile file(huge);
    // Grows the file to 5 GiB while keeping its first line; the size alone causes refusal, so
    // resolution stays at 150 and one message is printed.
    ASSERT_TRUE(file.resize(qint64{5} << 30));
    app->openSettingsFile(huge.toStdString());
    EXPECT_EQ(app->settings().resolutionText.get(), "150");
    EXPECT_EQ(out.str(), "Unable to open file: " + huge.toStdString() +
                             " (larger than 1 MiB, so not a settings file)\n");

    // One mebibyte exactly is still read.
    ASSERT_TRUE(file.resize(qint64{1} << 20));
    out.str("");
    app->openSettingsFile(huge.toStdString());
    EXPECT_EQ(app->settings().resolutionText.get(), "300");
    EXPECT_EQ(out.str(), "");
}

TEST_F(ApplicationTest, SavingOverADrawingIsRefusedInABox) {
    const std::string old = png("old.png", 30, 20);
    const std::string newer = png("new.png", 30, 20, 5);
    app->readOldDrawing(old);
    app->readNewDrawing(newer);
    app->compareDrawings();
    QFile original(QString::fromStdString(newer));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    // n_000.png is a link to the new drawing, the first name a per-sheet save of n.png would use.
    ASSERT_TRUE(
        QFile::link(QString::fromStdString(newer), dir.filePath(QStringLiteral("n_000.png"))));

    // A per-sheet name that is the new drawing through a link.
    frontend.saveAnswer = dir.filePath(QStringLiteral("n.png")).toStdString();
    frontend.calls.clear();
    app->saveResult();
    // Two calls: the save dialog, then the refusal box.
    ASSERT_EQ(frontend.calls.size(), 2u);
    EXPECT_EQ(frontend.calls[1], "box Save: Unable to write " +
                                     dir.filePath(QStringLiteral("n_000.png")).toStdString() +
                                     ": it would replace the new drawing " + newer);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The new drawing's bytes are unchanged, and the last status does not begin with "File Saved".
    EXPECT_EQ(original.readAll(), bytes);
    EXPECT_NE(frontend.statuses.back().rfind("File Saved", 0), 0u);
}
