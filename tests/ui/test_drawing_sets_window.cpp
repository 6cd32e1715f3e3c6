// With Match sheets on, the window compares two revisions of a drawing set as
// the batch run does: each entry named by what it pairs in the Sheet menu,
// the guide and the sheets view of the List of Changes, File > Save and the
// change report as the batch run writes them. Off, sheets pair by position.

#include "app/status_texts.h"
#include "e2e/run_tessaline.h"
#include "ui/changes_window.h"
#include "ui/comparison_options_window.h"
#include "ui/settings_window.h"
#include "ui/window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>

using namespace tessaline;

namespace {

const QString examples = QStringLiteral(TESSALINE_SOURCE_DIR "/examples/sets/");

class DrawingSetsWindow : public test::MainWindowTest {
protected:
    // The File menu's entry of that text.
    QAction* fileEntry(const QString& text) const {
        for (QAction* entry : window->controls().fileMenu->actions())
            if (entry->text() == text)
                return entry;
        ADD_FAILURE() << "no File entry " << text.toStdString();
        return nullptr;
    }
    // Clicks Match sheets in Settings > Comparison Options.
    void clickMatchSheets() {
        ui::ComparisonOptionsWindow* options =
            ui::ComparisonOptionsWindow::open(*app, window.get());
        options->controls().matchSheetsCheck->click();
        options->close();
        settle();
    }
    // Opens `path` on a side through the File menu, as the user would.
    void open(const QString& entry, const QString& path) {
        dialogs.openAnswers = {path};
        fileEntry(entry)->trigger();
        settle();
    }
    QByteArray contents(const QString& path) const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    // The sheets view's rows, "name | status".
    QStringList sheetRows() const {
        QTableWidget* table = window->changesWindow()->sheetsTable();
        QStringList rows;
        for (int r = 0; r < table->rowCount(); ++r)
            rows << table->item(r, 1)->text() + " | " + table->item(r, 2)->text();
        return rows;
    }
};

} // namespace

TEST_F(DrawingSetsWindow, ARevisionOfASetIsComparedEntryByEntryAsTheBatchRunDoes) {
    // Revision C inserts E-101, withdraws A-103 and puts A-301 before A-201.
    // Without Match sheets, sheets pair by position.
    open(QStringLiteral("Open Old Image File"), examples + "set_rev_b.pdf");
    open(QStringLiteral("Open New Image File"), examples + "set_rev_c.pdf");
    const QStringList byPosition = {"Sheet 1", "Sheet 2", "Sheet 3",
                                    "Sheet 4", "Sheet 5", "Sheet 6"};
    EXPECT_EQ(sheetMenu(), byPosition);
    // Turned on, the drawings are read again as sets and matched.
    clickMatchSheets();
    EXPECT_TRUE(app->matchSheets());
    EXPECT_TRUE(ui::loadMatchSheets(ui::comparisonOptionsPath(dir.path().toStdString())));
    EXPECT_EQ(sheetMenu(),
              (QStringList{"1: A-001 \u2194 A-001", "2: A-101 \u2194 A-101", "3: E-101 (added)",
                           "4: A-102 \u2194 A-102", "5: old A-103 (withdrawn)",
                           "6: A-301 \u2194 A-301 (moved)", "7: A-201 \u2194 A-201"}));

    window->showChangesList();
    const QStringList rows = sheetRows();
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[2], "E-101 (added) | added");
    EXPECT_EQ(rows[4], "old A-103 (withdrawn) | removed");
    EXPECT_TRUE(rows[5].startsWith("A-301 \u2194 A-301 (moved) | moved, changed ("))
        << rows[5].toStdString();
    EXPECT_TRUE(rows[6].startsWith("A-201 \u2194 A-201 | changed (")) << rows[6].toStdString();

    // A row of the sheets view shows its sheet; the guide says what it pairs.
    QTableWidget* table = window->changesWindow()->sheetsTable();
    window->changesWindow()->tabs()->setCurrentWidget(table);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(5, 2)).center());
    settle();
    EXPECT_EQ(app->shownSheet(), 5u);
    EXPECT_EQ(ui::guideLines(window->guide()->content())[1],
              "old A-301 (set_rev_b.pdf p6) \u2194 new A-301 (set_rev_c.pdf p5), by number, moved");
    table->setCurrentCell(2, 0);
    settle();
    EXPECT_EQ(app->shownSheet(), 2u);
    EXPECT_EQ(ui::guideLines(window->guide()->content())[1],
              "new E-101 (set_rev_c.pdf p3) only: added");

    // Save and the report are the batch run's, byte for byte.
    const QString saved = dir.filePath(QStringLiteral("window.tif"));
    dialogs.saveAnswers = {saved};
    fileEntry(QStringLiteral("Save"))->trigger();
    const QString report = dir.filePath(QStringLiteral("window.json"));
    dialogs.saveAnswers = {report};
    fileEntry(QStringLiteral("Export Change Report\u2026"))->trigger();
    // So are the annotated PDF and, but for the options it lists, the web
    // report.
    const QString pdf = dir.filePath(QStringLiteral("window.pdf"));
    dialogs.saveAnswers = {pdf};
    fileEntry(QStringLiteral("Export PDF\u2026"))->trigger();
    EXPECT_EQ(window->controls().statusBar->text(), "PDF Saved: " + pdf);
    const QString web = dir.filePath(QStringLiteral("window.html"));
    dialogs.saveAnswers = {web};
    fileEntry(QStringLiteral("Export Web Report\u2026"))->trigger();
    const test::Outcome batch = test::runTessaline(
        {"-t", "--match-sheets", "-1", examples + "set_rev_b.pdf", "-2", examples + "set_rev_c.pdf",
         "-o", "batch.tif", "--report", "batch.json"},
        dir.path(), dir.path());
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_EQ(contents(saved), contents(dir.filePath(QStringLiteral("batch.tif"))));
    const test::Outcome outputs = test::runTessaline(
        {"-t", "--match-sheets", "-1", examples + "set_rev_b.pdf", "-2", examples + "set_rev_c.pdf",
         "--report-only", "--pdf", "batch.pdf", "--web-report", "batch.html"},
        dir.path(), dir.path());
    ASSERT_EQ(outputs.exitCode, 0) << outputs.err.toStdString();
    EXPECT_EQ(contents(pdf), contents(dir.filePath(QStringLiteral("batch.pdf"))));
    // The batch page lists its options, which the window's has none of.
    QByteArray batchPage = contents(dir.filePath(QStringLiteral("batch.html")));
    const qsizetype options = batchPage.indexOf("<table class=\"options\">");
    ASSERT_GE(options, 0);
    batchPage.remove(options, batchPage.indexOf("</table>\n", options) + 9 - options);
    EXPECT_EQ(contents(web), batchPage);
    const QByteArray reported = contents(report);
    EXPECT_EQ(reported, contents(dir.filePath(QStringLiteral("batch.json"))));
    EXPECT_EQ(QJsonDocument::fromJson(reported)
                  .object()[QStringLiteral("sheet_matching")]
                  .toObject()[QStringLiteral("moved")]
                  .toInt(),
              1);

    // Off: the sheets read pair by position again, without reading them
    // again.
    const int before = comparisons;
    clickMatchSheets();
    EXPECT_EQ(app->matchedSets(), nullptr);
    EXPECT_EQ(sheetMenu(), byPosition);
    EXPECT_EQ(comparisons, before + 1);
}

TEST_F(DrawingSetsWindow, FoldersAreOpenedThroughTheMenuOnlyWhileSheetsAreMatched) {
    QAction* oldFolder = fileEntry(QStringLiteral("Open Old Folder\u2026"));
    QAction* newFolder = fileEntry(QStringLiteral("Open New Folder\u2026"));
    ASSERT_TRUE(oldFolder && newFolder);
    EXPECT_FALSE(oldFolder->isEnabled());
    EXPECT_FALSE(newFolder->isEnabled());
    clickMatchSheets();
    EXPECT_TRUE(oldFolder->isEnabled());
    EXPECT_TRUE(newFolder->isEnabled());

    // A folder without a drawing file says so, and the side stays empty.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("empty")));
    open(QStringLiteral("Open Old Folder\u2026"), dir.filePath(QStringLiteral("empty")));
    ASSERT_TRUE(app->failedRead(true).has_value());
    EXPECT_EQ(app->failedRead(true)->reason,
              "No drawing file in " + dir.filePath(QStringLiteral("empty")).toStdString());
    EXPECT_TRUE(app->oldPages().empty());

    QStringList loading;
    const test::StatusWatch watch(*app, [&loading](const std::string& text) {
        if (text.rfind("Loading Image File: ", 0) == 0)
            loading << QString::fromStdString(text);
    });
    // The same set on both sides: every sheet unchanged.
    open(QStringLiteral("Open Old Folder\u2026"), examples + "rev_b");
    open(QStringLiteral("Open New Folder\u2026"), examples + "rev_b");
    window->showChangesList();
    EXPECT_EQ(sheetRows(),
              (QStringList{"A-101 \u2194 A-101 | unchanged", "A-102 \u2194 A-102 | unchanged",
                           "A-103 \u2194 A-103 | unchanged"}));
    // The status bar named each file as it was read.
    EXPECT_TRUE(loading.contains("Loading Image File: " + examples + "rev_b/A-102 rev B.pdf"))
        << loading.join('\n').toStdString();

    open(QStringLiteral("Open New Folder\u2026"), examples + "rev_c");
    EXPECT_EQ(dialogs.openTitles.back(), QStringLiteral("Open New Folder"));
    EXPECT_EQ(sheetMenu(), (QStringList{"1: A-101 \u2194 A-101", "2: old A-102 (withdrawn)",
                                        "3: A-103 \u2194 A-103", "4: A-201 (added)"}));
    EXPECT_EQ(window->controls().newFileField->text(), examples + "rev_c");
    EXPECT_EQ(sheetRows()[3], "A-201 (added) | added");
}

TEST_F(DrawingSetsWindow, ASetsReadNamesTheFileItReadsAndCancelStopsIt) {
    // A Ghostscript stand-in that notes its process number and then waits,
    // as a huge sheet would keep the real one busy.
    const QString marker = dir.filePath(QStringLiteral("gs-pid"));
    const QString script = dir.filePath(QStringLiteral("slow-gs"));
    QFile slow(script);
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    slow.write(("#!/bin/sh\necho $$ > '" + marker + ".part' && mv '" + marker + ".part' '" +
                marker + "'\nexec sleep 600\n")
                   .toUtf8());
    slow.close();
    slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app->settings().ghostscriptPath.set(script.toStdString());
    // A folder whose first drawing is read at once, the second through
    // Ghostscript.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("set")));
    const QString folder = dir.filePath(QStringLiteral("set"));
    ASSERT_TRUE(QFile::copy(png(QStringLiteral("a.png"), 60, 40), folder + "/A-1.png"));
    QFile pdf(folder + "/A-2.pdf");
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.7\n");
    pdf.close();

    clickMatchSheets();
    dialogs.openAnswers = {folder};
    fileEntry(QStringLiteral("Open Old Folder\u2026"))->trigger();
    const std::string second = (folder + "/A-2.pdf").toStdString();
    runUntil([&] {
        return QFile::exists(marker) && app->statusText() == "Loading Image File: " + second;
    });
    QFile pid(marker);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString ghostscript = "/proc/" + QString::fromLatin1(pid.readAll().trimmed());
    ASSERT_TRUE(QFileInfo::exists(ghostscript));

    ASSERT_TRUE(window->controls().cancelReadButton->isVisible());
    window->controls().cancelReadButton->click();
    EXPECT_EQ(app->statusText(), "Reading cancelled: " + second);
    settle();
    EXPECT_FALSE(QFileInfo::exists(ghostscript));
    // Nothing of the set was taken.
    EXPECT_TRUE(app->oldPages().empty());
    EXPECT_TRUE(app->comparison().empty());
}

// A colour picked for matched sets composes them again without reading them,
// unless a set's folder or one of its files changed since it was read: that
// side is read again first.
TEST_F(DrawingSetsWindow, APickedColourReadsAgainOnlyASetThatChangedOnDisk) {
    QDir root(dir.path());
    ASSERT_TRUE(root.mkdir(QStringLiteral("old")) && root.mkdir(QStringLiteral("new")));
    const QString oldFolder = dir.filePath(QStringLiteral("old"));
    const QString newFolder = dir.filePath(QStringLiteral("new"));
    const QString oldSheet = oldFolder + "/A-1.png";
    const QString newSheet = newFolder + "/A-1.png";
    ASSERT_TRUE(QFile::copy(png(QStringLiteral("a.png"), 60, 40), oldSheet));
    ASSERT_TRUE(QFile::copy(png(QStringLiteral("b.png"), 60, 40), newSheet));
    // Made a while ago, so that any change later is seen whatever the clock's
    // steps.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    const auto setModified = [](const QString& path, std::filesystem::file_time_type time) {
        std::filesystem::last_write_time(path.toStdString(), time);
    };
    for (const QString& path : {oldSheet, newSheet, oldFolder, newFolder})
        setModified(path, past);
    clickMatchSheets();
    open(QStringLiteral("Open Old Folder\u2026"), oldFolder);
    open(QStringLiteral("Open New Folder\u2026"), newFolder);
    ASSERT_EQ(app->comparison().size(), 1u);

    QStringList loaded;
    const test::StatusWatch watch(*app, [&loaded](const std::string& text) {
        const std::string prefix = app::loadingText("");
        if (text.rfind(prefix, 0) == 0 && text.find(" (sheet") == std::string::npos)
            loaded << QString::fromStdString(text.substr(prefix.size()));
    });
    window->openSettingsWindow();
    const struct {
        const char* change;
        std::function<void()> make;
        QStringList read;
    } cases[] = {
        {"nothing", [] {}, {}},
        {"a sheet added to the old folder",
         [&] { ASSERT_TRUE(QFile::copy(oldSheet, oldFolder + "/A-2.png")); },
         {oldSheet, oldFolder + "/A-2.png"}},
        {"a new sheet touched",
         [&] { setModified(newSheet, past + std::chrono::minutes(1)); },
         {newSheet}},
        {"nothing again", [] {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        c.make();
        loaded.clear();
        const int before = comparisons;
        dialogs.colourAnswers = {QColor(10, 20, 30)};
        window->settingsWindow()->chooseBothColor();
        settle();
        EXPECT_EQ(loaded, c.read);
        EXPECT_EQ(comparisons, before + 1);
    }
    EXPECT_EQ(app->comparison().size(), 2u);
}
