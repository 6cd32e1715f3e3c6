// Drawings are read off the GUI thread: the window answers while they are,
// tells how far the read has come, lets it be cancelled (Ghostscript with
// it), and keeps a failed read's file on show so that Reload can read it
// again once it is mended.

#include "app/settings.h"
#include "app/status_texts.h"
#include "pdf/ghostscript.h"
#include "support/pdf_maker.h"
#include "support/tiff_fixture.h"
#include "ui/window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tessaline;

namespace {

using test::Gate;

// The processes whose parent is this one.
std::vector<int> childProcesses() {
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (command) state ppid ...", the command may hold blanks.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int parent = 0;
        if (rest >> state >> parent && parent == ::getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}

bool processExists(int pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The lines of `text` without the blanks around them, the empty ones left out.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    }
    return lines;
}

class ReadingDrawings : public test::MainWindowTest {
protected:
    // A Ghostscript stand-in that writes its process number into `marker`
    // and then waits for ten minutes, as a huge drawing might keep the real
    // one busy.
    QString slowGhostscript() {
        const QString script = dir.filePath(QStringLiteral("slow-gs"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\necho $$ > '" + marker() + ".part' && mv '" + marker() + ".part' '" +
                    marker() + "'\nexec sleep 600\n")
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }
    QString marker() const { return dir.filePath(QStringLiteral("gs-pid")); }
    // The stand-in's process number once it runs.
    int ghostscriptPid() {
        runUntil([this] { return QFile::exists(marker()); });
        QFile file(marker());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().trimmed().toInt();
    }
    QString bytes(const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    // A TIFF of `count` gray pages of 60 x 40 pixels.
    QString tiff(const QString& name, int count) {
        std::vector<test::TiffPage> pages;
        for (int i = 0; i < count; ++i) {
            test::TiffPage page;
            page.width = 60;
            page.height = 40;
            page.data.assign(60 * 40, 255);
            page.data[static_cast<std::size_t>(i)] = 0;
            pages.push_back(std::move(page));
        }
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeTiff(path, pages));
        return path;
    }
    void openOld(const QString& path) {
        dialogs.openAnswers = {path};
        window->openOldDrawing();
    }
    void openNew(const QString& path) {
        dialogs.openAnswers = {path};
        window->openNewDrawing();
    }
    // A comparison of two pictures on show.
    void compareTwoPictures() {
        drop(window->controls().openOldButton,
             {QUrl::fromLocalFile(oldPicture), QUrl::fromLocalFile(newPicture)});
        settle();
        ASSERT_EQ(app->comparison().size(), 1u);
    }
    // A fresh application and window, for the next case of a table.
    void restart() {
        // The watch leaves the application before the application goes.
        window.reset();
        runCounter.reset();
        SetUp();
    }
    bool rowIsRed(const QLineEdit* row) const {
        return row->palette().color(QPalette::Text) == QColor(255, 0, 0);
    }

    QString oldPicture = png(QStringLiteral("old.png"), 60, 40);
    QString newPicture = png(QStringLiteral("new.png"), 60, 40);
};

TEST_F(ReadingDrawings, TheWindowAnswersWhileGhostscriptRunsAndEscapeStopsIt) {
    compareTwoPictures();
    app->settings().ghostscriptPath.set(slowGhostscript().toStdString());
    const QString pdf = bytes(QStringLiteral("huge.pdf"), "%PDF-1.7\n");

    openNew(pdf);
    // The click has returned while Ghostscript runs.
    const int ghostscript = ghostscriptPid();
    ASSERT_TRUE(processExists(ghostscript));
    EXPECT_TRUE(window->reads().reading());
    EXPECT_TRUE(window->controls().cancelReadButton->isVisible());
    runUntil([&] { return app->statusText() == app::loadingText(pdf.toStdString()); });

    // A timer and a menu command, both through the event loop, meanwhile.
    bool timerRan = false;
    QTimer::singleShot(0, window.get(), [&] { timerRan = true; });
    QTimer::singleShot(0, window.get(), [&] { window->controls().guideEntry->trigger(); });
    runUntil([&] { return timerRan && !window->controls().guideEntry->isChecked(); });
    EXPECT_TRUE(processExists(ghostscript)) << "still reading";

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(app->statusText(), "Reading cancelled: " + pdf.toStdString());
    EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);
    EXPECT_FALSE(window->controls().cancelReadButton->isVisible());
    settle();
    EXPECT_FALSE(processExists(ghostscript));
    EXPECT_TRUE(childProcesses().empty());

    // The comparison on show is the one before.
    EXPECT_EQ(app->settings().newDrawingPath.get(), newPicture.toStdString());
    EXPECT_EQ(window->controls().newFileField->text(), newPicture);
    EXPECT_EQ(app->newPages().size(), 1u);
    EXPECT_EQ(app->comparison().size(), 1u);
    EXPECT_TRUE(window->controls().view->hasSheet());
    EXPECT_EQ(app->statusText(), "Reading cancelled: " + pdf.toStdString());
}

// Dropped together, the old and the new drawing are read side by side, so the
// launch takes the time of the longer read; Escape stops both.
TEST_F(ReadingDrawings, BothDrawingsOfADropAreReadAtOnceAndEscapeStopsBoth) {
    compareTwoPictures();
    app->settings().ghostscriptPath.set(slowGhostscript().toStdString());
    const QString oldPdf = bytes(QStringLiteral("old.pdf"), "%PDF-1.7\n");
    const QString newPdf = bytes(QStringLiteral("new.pdf"), "%PDF-1.7\n");
    drop(window->controls().openOldButton,
         {QUrl::fromLocalFile(oldPdf), QUrl::fromLocalFile(newPdf)});
    runUntil([] { return childProcesses().size() == 2; });
    ASSERT_EQ(childProcesses().size(), 2u) << "both Ghostscript runs at once";

    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(childProcesses().empty());
    EXPECT_FALSE(window->reads().busy());
    // Nothing of the reads is adopted: the comparison before stays.
    EXPECT_EQ(app->settings().oldDrawingPath.get(), oldPicture.toStdString());
    EXPECT_EQ(app->settings().newDrawingPath.get(), newPicture.toStdString());
    EXPECT_EQ(app->comparison().size(), 1u);
}

TEST_F(ReadingDrawings, ClosingTheWindowDuringAReadStopsGhostscript) {
    app->settings().ghostscriptPath.set(slowGhostscript().toStdString());
    openOld(bytes(QStringLiteral("huge.pdf"), "%PDF-1.7\n"));
    const int ghostscript = ghostscriptPid();
    ASSERT_TRUE(processExists(ghostscript));
    window->close();
    window.reset();
    EXPECT_FALSE(processExists(ghostscript));
    EXPECT_TRUE(childProcesses().empty());
}

// A second read started while the first one is under way: of the other side,
// both take effect, in order; of the same side, the later one alone.
TEST_F(ReadingDrawings, PagesAreToldAsTheyArriveAndALaterReadOfTheSameSideReplacesAnEarlierOne) {
    const QString pages = tiff(QStringLiteral("three.tif"), 3);
    const struct {
        const char* name;
        bool secondOld;
        std::vector<std::string> pathsSet;
        std::size_t oldPages;
    } cases[] = {
        {"then the new side",
         false,
         {"old " + pages.toStdString(), "new " + newPicture.toStdString()},
         3},
        {"then the old side again", true, {"old " + oldPicture.toStdString()}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        std::vector<std::string> pathsSet;
        app->settings().oldDrawingPath.trace(
            [&](const std::string& path) { pathsSet.push_back("old " + path); });
        app->settings().newDrawingPath.trace(
            [&](const std::string& path) { pathsSet.push_back("new " + path); });
        Gate gate;
        std::atomic<int> holds{0};
        window->reads().setReaderHook([&](int count) {
            if (count == 1 && holds++ == 0)
                gate.wait();
        });

        openOld(pages);
        runUntil([&] { return app->statusText() == app::loadingText(pages.toStdString(), 1); });
        EXPECT_TRUE(window->controls().cancelReadButton->isVisible());
        if (c.secondOld)
            openOld(oldPicture);
        else
            openNew(newPicture);
        gate.open();
        settle();
        EXPECT_EQ(pathsSet, c.pathsSet);
        EXPECT_EQ(app->oldPages().size(), c.oldPages);
        EXPECT_FALSE(window->controls().cancelReadButton->isVisible());
        EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);
    }
}

// A PDF's pages are told as Ghostscript finishes them, as a raster drawing's
// are as they are decoded.
TEST_F(ReadingDrawings, APdfsPagesAreToldAsGhostscriptFinishesThem) {
    const QString pdf = dir.filePath(QStringLiteral("three.pdf"));
    ASSERT_TRUE(test::makePdf(pdf, 3));
    Gate gate;
    std::atomic<int> holds{0};
    window->reads().setReaderHook([&](int count) {
        if (count == 2 && holds++ == 0)
            gate.wait();
    });
    openOld(pdf);
    runUntil([&] { return app->statusText() == app::loadingText(pdf.toStdString(), 2); });
    EXPECT_TRUE(window->reads().reading());
    gate.open();
    settle();
    EXPECT_FALSE(window->reads().reading());
    EXPECT_EQ(app->oldPages().size(), 3u);
}

TEST_F(ReadingDrawings, AFailedReadKeepsItsFileOnShowAndReloadReadsItAgainOnceMended) {
    const QString broken = bytes(QStringLiteral("broken.png"), "\x89PNG\r\n\x1a\n not a picture");
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    const struct {
        const char* name;
        QString path;
        std::string reason;
    } cases[] = {
        {"missing", missing, "Image file not found: " + missing.toStdString()},
        {"broken", broken, "Image read failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        QFile::remove(missing);
        bytes(QStringLiteral("broken.png"), "\x89PNG\r\n\x1a\n not a picture");
        openOld(oldPicture);
        openNew(c.path);
        settle();
        EXPECT_EQ(window->controls().newFileField->text(), c.path) << "not the no-file path";
        EXPECT_TRUE(rowIsRed(window->controls().newFileField));
        EXPECT_EQ(window->controls().newFileField->toolTip().toStdString().rfind(c.reason, 0), 0u)
            << window->controls().newFileField->toolTip().toStdString();
        EXPECT_FALSE(rowIsRed(window->controls().oldFileField));
        EXPECT_TRUE(window->controls().oldFileField->toolTip().isEmpty());
        EXPECT_EQ(window->controls().statusBar->text().toStdString().rfind(
                      "Done Processing 1 Sheet \u2014 " + c.reason, 0),
                  0u)
            << window->controls().statusBar->text().toStdString();
        EXPECT_EQ(window->statusKind(), app::StatusKind::Failure);
        // The settings file keeps naming what the side holds.
        EXPECT_EQ(app->settings().newDrawingPath.get(), app->noFilePath());
        EXPECT_EQ(app::settingsLines(app->settings())[10],
                  "(Tessaline_set IMAGE_FILE_new  \"" + app->noFilePath() + "\" )");

        png(QFileInfo(c.path).fileName(), 60, 40);
        QTest::mouseClick(window->controls().reloadButton, Qt::LeftButton);
        settle();
        EXPECT_EQ(app->settings().newDrawingPath.get(), c.path.toStdString());
        EXPECT_EQ(app->newPages().size(), 1u);
        EXPECT_EQ(window->controls().newFileField->text(), c.path);
        EXPECT_FALSE(rowIsRed(window->controls().newFileField));
        EXPECT_TRUE(window->controls().newFileField->toolTip().isEmpty());
        EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("Done Processing 1 Sheet"));
        EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);
    }
}

TEST_F(ReadingDrawings, BothFailuresCloseTheRun) {
    const QString a = dir.filePath(QStringLiteral("a.png"));
    const QString b = bytes(QStringLiteral("b.png"), "\x89PNG\r\n\x1a\n not a picture");
    drop(window->controls().openOldButton, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    settle();
    const std::string status = window->controls().statusBar->text().toStdString();
    EXPECT_EQ(status.rfind("Done Processing 0 Sheet \u2014 Image file not found: " +
                               a.toStdString() + "; Image read failed: ",
                           0),
              0u)
        << status;
    EXPECT_EQ(window->statusKind(), app::StatusKind::Failure);
    EXPECT_EQ(window->controls().oldFileField->text(), a);
    EXPECT_EQ(window->controls().newFileField->text(), b);
}

// The window has room for the whole reason of a read that failed: the status
// bar and the failed file's row give every line of it, on one line.
TEST_F(ReadingDrawings, GhostscriptsReasonReachesTheStatusBarAndTheRow) {
    const QString garbage =
        bytes(QStringLiteral("garbage.pdf"), "%PDF-1.4\nthis is no PDF at all\n%%EOF\n");
    const QString notAProgram = bytes(QStringLiteral("not-a-program"), "#!/bin/sh\n");
    const struct {
        const char* name;
        QString ghostscript;
    } cases[] = {
        {"a PDF that Ghostscript refuses", QString::fromLatin1(test::ghostscript())},
        {"a Ghostscript that cannot run", notAProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        try {
            pdf::drawingFromPdf(c.ghostscript.toStdString(), garbage.toStdString(), "150");
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ASSERT_FALSE(failure.empty());
        app->settings().ghostscriptPath.set(c.ghostscript.toStdString());
        openNew(garbage);
        settle();
        const std::string status = window->controls().statusBar->text().toStdString();
        const std::string tip = window->controls().newFileField->toolTip().toStdString();
        const std::string prefix = "Image read failed: ";
        ASSERT_EQ(tip.rfind(prefix, 0), 0u) << tip;
        EXPECT_NE(tip, prefix + "Ghostscript Execution Failed.");
        EXPECT_EQ(tip.find('\n'), std::string::npos) << tip;
        EXPECT_NE(status.find(tip), std::string::npos) << status;
        // Each run has a temporary folder of its own, whose name may be in
        // the text; every other line is the same in both runs.
        const std::string temporary = QDir::tempPath().toStdString();
        for (const std::string& line : linesOf(failure)) {
            if (line.find(temporary) == std::string::npos) {
                EXPECT_NE(tip.find(line), std::string::npos) << tip << "\nlacks: " << line;
            }
        }
    }
}

// A real Ghostscript run in the background gives the drawing's pages.
TEST_F(ReadingDrawings, APdfReadInTheBackgroundIsCompared) {
    const QString pdf = dir.filePath(QStringLiteral("two.pdf"));
    ASSERT_TRUE(test::makePdf(pdf, 2));
    app->settings().ghostscriptPath.set(test::ghostscript());
    openOld(pdf);
    settle();
    EXPECT_EQ(app->oldPages().size(), 2u);
    EXPECT_EQ(app->settings().oldDrawingPath.get(), pdf.toStdString());
    EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("Done Processing 2 Sheets"));
    EXPECT_TRUE(childProcesses().empty());
}

} // namespace
