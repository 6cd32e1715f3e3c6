/*
 * Exercises the main window through the shared MainWindowTest fixture. It covers layout at given
 * client sizes, open dialogs and file drops, sheet paging, display options, resolution errors,
 * exit and help texts, saving, the key help and tooltips. The fixture's dialogs answer from queued
 * values and record each question as text that begins with a kind word, such as open, ask, info or
 * url. Tests therefore queue answers before the action and read dialogs.asked afterwards. The
 * fixture's comparisons counter tells whether an action ran a new comparison, and settle lets
 * queued work finish before the checks.
 */
#include "ui/comparison_options_window.h"
#include "ui/keys_and_mouse.h"
#include "ui/settings_window.h"
#include "ui/window_fixture.h"
#include "view/canvas_image.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <deque>
#include <gtest/gtest.h>
#include <sstream>
#include <tiffio.h>

using namespace tessaline;

namespace {

using test::MainWindowTest;

TEST_F(MainWindowTest, LayoutFollowsTheClientSizeAndTheShowSwitches) {
    // The default numbers follow a 780 by 540 client area: the view is 575 = 780 - 205 wide and
    // 440 = 540 - 100 high, and the old file row sits 45 above the bottom and is 780 - 120 wide.
    const view::CanvasImage* view = window->controls().view;
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessaline V0.04"));
    EXPECT_EQ(view->configuredSize(), QSize(575, 440));
    EXPECT_EQ(window->controls().viewFrame->pos(), QPoint(185, 10));
    EXPECT_EQ(window->controls().openOldButton->geometry(), QRect(12, 6, 160, 30));
    EXPECT_EQ(window->controls().highlightCheck->geometry(), QRect(130, 186, 45, 23));
    EXPECT_EQ(window->controls().oldFileField->geometry().topLeft(), QPoint(110, 540 - 45));
    EXPECT_EQ(window->controls().oldFileField->width(), 780 - 120);

    // Hiding both switches gives the view 740 by 490, that is 780 - 40 by 540 - 50, and moves its
    // frame to x 20; refreshView applies the changed settings.
    app->settings().showLeftColumn.set(false);
    app->settings().showFileNames.set(false);
    window->refreshView();
    EXPECT_EQ(view->configuredSize(), QSize(740, 490));
    EXPECT_EQ(window->controls().viewFrame->pos(), QPoint(20, 10));
    // Every control of the left column and of the file rows must end up hidden, not merely moved.
    for (QWidget* control : std::initializer_list<QWidget*>{
             window->controls().openOldButton, window->controls().openNewButton,
             window->controls().displayLabel, window->controls().showOldRadio,
             window->controls().showNewRadio, window->controls().showBothRadio,
             window->controls().highlightLabel, window->controls().highlightCheck,
             window->controls().separator, window->controls().swapButton,
             window->controls().reloadButton, window->controls().clearButton,
             window->controls().newFileLabel, window->controls().newFileField,
             window->controls().oldFileLabel, window->controls().oldFileField})
        EXPECT_FALSE(control->isVisible());
}

TEST_F(MainWindowTest, OnlyAChangeOfMoreThanTenPixelsLaysTheWindowOutAgain) {
    // Trace: 800 by 600 lays out. 810 by 610 differs by 10 on each axis, which is not more than
    // ten, so the layout stays 800 by 600 and the view 595 wide. 800 by 611 differs by 11 in
    // height, so the window is laid out again and the view becomes 611 - 100 = 511 high.
    setClientSize(800, 600);
    ASSERT_EQ(window->laidOutSize().width(), 800);
    setClientSize(810, 610);
    EXPECT_EQ(window->laidOutSize().width(), 800);
    EXPECT_EQ(window->laidOutSize().height(), 600);
    EXPECT_EQ(window->controls().view->configuredSize().width(), 800 - 205);
    setClientSize(800, 611);
    EXPECT_EQ(window->laidOutSize().height(), 611);
    EXPECT_EQ(window->controls().view->configuredSize().height(), 511);
}

TEST_F(MainWindowTest, OpenDialogReadsTheSideAndCompares) {
    // The answer is queued before the call. The dialog is asked in dir, with the three filter
    // groups separated by bars.
    dialogs.openAnswers = {png("new.png", 50, 30)};
    window->openNewDrawing();
    settle();
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0],
              "open " + dir.path() + " PDF Files (*.pdf)|Image Files (*.png *.tif)|All Files (*)");
    EXPECT_EQ(app->newPages().size(), 1u);
    EXPECT_EQ(app->comparison().size(), 1u);
    EXPECT_EQ(window->controls().newFileField->text(), dir.filePath("new.png"));
    // Reading the new side alone runs one comparison.
    EXPECT_EQ(comparisons, 1);

    // Cancelled: nothing happens.
    window->openOldDrawing();
    // No queued answer is left, so this dialog is cancelled and the count stays at 1.
    EXPECT_EQ(comparisons, 1);
    // An old path in a folder that has gone starts in the home folder.
    app->settings().oldDrawingPath.set(dir.filePath("gone/old.png").toStdString());
    window->openOldDrawing();
    EXPECT_TRUE(dialogs.asked.last().startsWith("open " + dir.path() + " "));
}

TEST_F(MainWindowTest, DropsOfOneTwoAndThreeFiles) {
    const QUrl a = QUrl::fromLocalFile(png("a.png", 40, 40));
    const QUrl b = QUrl::fromLocalFile(png("b.png", 40, 40));
    const QUrl c = QUrl::fromLocalFile(png("c.png", 40, 40));
    // The drop target picks the side. One file on the canvas sets the new drawing and one on the
    // old button sets the old one, and each accepted drop compares once.
    drop(window->controls().view->canvas(), {a});
    settle();
    EXPECT_EQ(app->settings().newDrawingPath.get(), a.toLocalFile().toStdString());
    EXPECT_EQ(comparisons, 1);
    drop(window->controls().openOldButton, {b});
    settle();
    EXPECT_EQ(app->settings().oldDrawingPath.get(), b.toLocalFile().toStdString());
    EXPECT_EQ(comparisons, 2);
    // Two files on the old button set both sides, first old and second new, with a single
    // comparison.
    drop(window->controls().openOldButton, {c, a});
    settle();
    EXPECT_EQ(app->settings().oldDrawingPath.get(), c.toLocalFile().toStdString());
    EXPECT_EQ(app->settings().newDrawingPath.get(), a.toLocalFile().toStdString());
    EXPECT_EQ(comparisons, 3);
    // Three files, or a URL that is not a local file, are refused: no comparison runs and no path
    // changes.
    drop(window->controls().openNewButton, {a, b, c});
    drop(window->controls().openNewButton, {QUrl(QStringLiteral("https://kelvane.example/x.png"))});
    settle();
    EXPECT_EQ(comparisons, 3);
    EXPECT_EQ(app->settings().oldDrawingPath.get(), c.toLocalFile().toStdString());
}

TEST_F(MainWindowTest, SheetMenuAndPageKeys) {
    // With no pages the menu holds a single placeholder entry, and paging stays on sheet 0.
    EXPECT_EQ(sheetMenu(), QStringList{"---"});
    window->showNextSheet();
    window->showPreviousSheet();
    EXPECT_EQ(app->shownSheet(), 0u);

    // With 2 old and 4 new pages the menu lists four sheets, the larger count of the two sides.
    pages(2, 4);
    EXPECT_EQ(sheetMenu(), (QStringList{"Sheet 1", "Sheet 2", "Sheet 3", "Sheet 4"}));
    EXPECT_TRUE(window->controls().sheetMenu->actions()[0]->isChecked());
    // Three PageDowns from 0 reach 3, the last sheet, and a fourth keeps it there; PageUp likewise
    // stops at 0.
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(app->shownSheet(), 3u);
    EXPECT_TRUE(window->controls().sheetMenu->actions()[3]->isChecked());
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(app->shownSheet(), 3u);
    // Triggering menu entry 1 shows sheet 1, just as paging checks the matching entry.
    window->controls().sheetMenu->actions()[1]->trigger();
    EXPECT_EQ(app->shownSheet(), 1u);
    QTest::keyClick(window.get(), Qt::Key_PageUp);
    QTest::keyClick(window.get(), Qt::Key_PageUp);
    EXPECT_EQ(app->shownSheet(), 0u);
}

TEST_F(MainWindowTest, EveryClickOnADisplayOptionComparesAndReturnsToSheetOne) {
    // Starting on the third sheet makes the reset to the first sheet visible.
    pages(3, 3);
    app->showSheet(2);
    const int before = comparisons;
    // Clicking a radio that is already checked still compares, so two clicks on Both add two
    // comparisons.
    QTest::mouseClick(window->controls().showBothRadio, Qt::LeftButton);
    settle();
    QTest::mouseClick(window->controls().showBothRadio, Qt::LeftButton);
    settle();
    EXPECT_EQ(comparisons, before + 2);
    EXPECT_EQ(app->shownSheet(), 0u);
    QTest::mouseClick(window->controls().showOldRadio, Qt::LeftButton);
    settle();
    EXPECT_EQ(app->settings().displayMode.get(), app::DisplayMode::Old);

    // The View menu's check entry and the check button show one value.
    QAction* highlightEntry = window->controls().viewMenu->actions()[2];
    ASSERT_EQ(highlightEntry->text(), QStringLiteral("Highlight Differences"));
    highlightEntry->trigger();
    settle();
    EXPECT_FALSE(app->settings().highlight);
    EXPECT_FALSE(window->controls().highlightCheck->isChecked());
    // Four comparisons in all: the two Both clicks, the Old click and the highlight toggle.
    EXPECT_EQ(comparisons, before + 4);
}

TEST_F(MainWindowTest, InvalidResolutionEmptiesTheViewWithARedBar) {
    pages(1, 1);
    EXPECT_TRUE(window->controls().view->hasSheet());
    // Text, zero and a negative number are each rejected the same way: a failure status with the
    // fixed entry-error text and no view transform.
    for (const char* bad : {"abc", "0", "-5"}) {
        SCOPED_TRACE(bad);
        app->settings().resolutionText.set(bad);
        window->refreshView();
        EXPECT_EQ(window->statusKind(), app::StatusKind::Failure);
        EXPECT_EQ(window->controls().statusBar->text(),
                  " Entry Error Detected: Check Entry Values in General Settings Window ");
        EXPECT_FALSE(window->controls().view->transform().has_value());
    }
    // A valid value followed by refreshView brings the transform back.
    app->settings().resolutionText.set("150");
    window->refreshView();
    EXPECT_TRUE(window->controls().view->transform().has_value());
}

TEST_F(MainWindowTest, ExitAsksAndAboutTellsTheVersion) {
    // With the dialog answering no, the window stays shown; with yes, it hides and the status
    // becomes the exit text.
    dialogs.okAnswer = false;
    window->askToQuit();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(dialogs.asked.last(), QStringLiteral("ask Exit: Exiting...."));
    dialogs.okAnswer = true;
    window->askToQuit();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(app->statusText(), "Exiting!");

    window->showAbout();
    const QStringList lines = dialogs.asked.last().split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("info About Tessaline: Tessaline Version 0.04"));
    EXPECT_EQ(lines[2], QStringLiteral("By Kelvane."));
    EXPECT_TRUE(lines[4].endsWith('/'));
    // The bit width is derived from the pointer size: 8 * sizeof(void*), which is 64 where
    // pointers are 8 bytes.
    EXPECT_EQ(lines[6], QStringLiteral("Qt %1 (%2 bit)")
                            .arg(QString::fromLatin1(qVersion()))
                            .arg(8 * sizeof(void*)));

    // The help command writes a notice to out and asks to open an http URL, which is recorded as a
    // url entry.
    window->openHelpPage();
    EXPECT_EQ(out.str(), "No webpage yet.\n");
    EXPECT_TRUE(dialogs.asked.last().endsWith("/tessaline/tessaline.html.html"));
    EXPECT_TRUE(dialogs.asked.last().startsWith("url http://"));
}

// File > Save keeps the sheets' resolution however they are written, with
// comparison options or without, and the status names the files written.
TEST_F(MainWindowTest, SaveRecordsTheResolutionAndNamesTheFilesWritten) {
    const QString examples = QStringLiteral(TESSALINE_SOURCE_DIR "/examples/");
    // The example drawings are read directly, without dialogs; they give two sheets, as the page
    // counts below expect.
    app->readOldDrawing((examples + "rev_b.tif").toStdString());
    app->readNewDrawing((examples + "rev_c.tif").toStdString());
    // Save is looked up by its File menu entry text and triggered as the menu would do it.
    QAction* save = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        if (menu->text() == QStringLiteral("File"))
            for (QAction* entry : menu->menu()->actions())
                if (entry->text() == QStringLiteral("Save"))
                    save = entry;
    ASSERT_NE(save, nullptr);
    // The example TIFFs state 150 dpi; Qt keeps it as dots per metre.
    constexpr double dpi = 150;
    // 150 dpi is 150 / 0.0254, about 5905.5 dots per metre, which is stored rounded as 5906.
    constexpr int perMetre = 5906;
    struct Case {
        bool options;
        const char* name;
        const char* status;
    };
    // A .tif name gives one multi-page file. A .png name is split per sheet into stem_000.png and
    // stem_001.png, and the status names the first and last with an ellipsis between them.
    const Case cases[] = {
        {false, "plain.tif", "plain.tif"},
        {true, "options.tif", "options.tif"},
        {false, "plain.png", "plain_000.png \u2026 plain_001.png"},
        {true, "options.png", "options_000.png \u2026 options_001.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compare::ComparisonFilters filters;
        // An ink tolerance makes these cases compare with options; the filters are replaced on
        // every case, so nothing carries over.
        if (c.options)
            filters.inkTolerance = compare::Measure{0.3, false};
        app->setComparisonFilters(filters);
        app->compareDrawings();
        settle();
        // The save dialog's answer is queued before the trigger.
        dialogs.saveAnswers = {dir.filePath(QString::fromUtf8(c.name))};
        save->trigger();
        EXPECT_EQ(window->controls().statusBar->text(),
                  QStringLiteral("File Saved: ") + dir.filePath(QString::fromUtf8(c.status)));
        if (QString::fromUtf8(c.name).endsWith(QStringLiteral(".tif"))) {
            const QByteArray path = QFile::encodeName(dir.filePath(QString::fromUtf8(c.name)));
            TIFF* tif = TIFFOpen(path.constData(), "r");
            ASSERT_NE(tif, nullptr);
            int pages = 0;
            // Each TIFF directory is a page. TIFFGetField returns 1 when the tag is present, and
            // TIFFReadDirectory advances until no page is left, so pages ends as the page count.
            do {
                float x = 0, y = 0;
                EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x), 1) << "page " << pages;
                EXPECT_EQ(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y), 1) << "page " << pages;
                EXPECT_FLOAT_EQ(x, dpi);
                EXPECT_FLOAT_EQ(y, dpi);
                ++pages;
            } while (TIFFReadDirectory(tif));
            TIFFClose(tif);
            EXPECT_EQ(pages, 2);
        } else {
            // chopped(4) drops .png, so options.png becomes options and the files read are
            // options_000.png and options_001.png.
            const QString stem = QString::fromUtf8(c.name).chopped(4);
            for (const char* number : {"_000.png", "_001.png"}) {
                const QImage sheet(dir.filePath(stem + QString::fromUtf8(number)));
                ASSERT_FALSE(sheet.isNull()) << number;
                EXPECT_EQ(sheet.dotsPerMeterX(), perMetre) << number;
                EXPECT_EQ(sheet.dotsPerMeterY(), perMetre) << number;
            }
        }
    }

    // One sheet to a per-sheet format: its one real name.
    app->readOldDrawing(png("one_old.png", 60, 40).toStdString());
    app->readNewDrawing(png("one_new.png", 60, 40).toStdString());
    app->compareDrawings();
    settle();
    dialogs.saveAnswers = {dir.filePath(QStringLiteral("one.png"))};
    save->trigger();
    EXPECT_EQ(window->controls().statusBar->text(),
              QStringLiteral("File Saved: ") + dir.filePath(QStringLiteral("one_000.png")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("one_000.png"))));
}

// Help > Keys and Mouse names every key the window binds (read from the
// window's own shortcuts, so a key added later without a line there fails
// here), and README's table mirrors it line for line.
TEST_F(MainWindowTest, KeysAndMouseNamesEveryBoundKeyAndReadmeMirrorsIt) {
    window->showChangesList();
    window->showKeysAndMouse();
    const QString help = dialogs.asked.last();
    ASSERT_TRUE(help.startsWith(QStringLiteral("info Keys and Mouse: "))) << help.toStdString();
    // Bound keys are gathered from the window's QShortcut children and from every QAction child
    // that has a shortcut, at least 15 in all.
    QList<QKeySequence> bound;
    for (const QShortcut* shortcut : window->findChildren<QShortcut*>())
        bound << shortcut->key();
    for (const QAction* action : window->findChildren<QAction*>())
        if (!action->shortcut().isEmpty())
            bound << action->shortcut();
    ASSERT_GE(bound.size(), 15);
    for (const QKeySequence& key : bound) {
        SCOPED_TRACE(key.toString().toStdString());
        bool listed = false;
        // A key passes when any help row lists it and the help text contains its printed form.
        for (const ui::KeyHelpRow& row : ui::keysAndMouse())
            listed = listed || row.keys.contains(key);
        EXPECT_TRUE(listed);
        EXPECT_TRUE(help.contains(ui::keyText(key)));
    }
    // Gestures and key groups with no shortcut object behind them are checked by their text alone.
    for (const char* gesture : {"Shift + left drag", "Right or middle drag", "W, A, S, D", "F5"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(gesture))) << gesture;

    QFile readme(QStringLiteral(TESSALINE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    for (const ui::KeyHelpRow& row : ui::keysAndMouse()) {
        // Each help row must appear in README as a two-cell table line, keys first and then what
        // they do.
        const QString line = QStringLiteral("| %1 | %2 |").arg(row.keysText(), row.what);
        EXPECT_TRUE(text.contains(line)) << "README lacks: " << line.toStdString();
    }
}

// The keys with Control beside the documented ones, the open dialogs'
// titles, and a tooltip on every control that says what it does.
TEST_F(MainWindowTest, ControlKeysOpenSaveAndExportAndEveryControlHasATooltip) {
    // Ctrl+O opens the new side and Ctrl+Shift+O the old one, and the titles are recorded in that
    // order.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs.openTitles, (QStringList{QStringLiteral("Open New Drawing"),
                                               QStringLiteral("Open Old Drawing")}));
    window->openOldDrawing();
    EXPECT_EQ(dialogs.openTitles.last(), QStringLiteral("Open Old Drawing"));

    // With a comparison on show, Ctrl+S asks with a TIFF filter last, and Ctrl+E on the canvas
    // asks for a JSON change report.
    pages(1, 1);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.asked.last().endsWith(QStringLiteral("TIFF Image (*.tif)")))
        << dialogs.asked.last().toStdString();
    QTest::keyClick(window->controls().view->canvas(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.asked.last().endsWith(QStringLiteral("Change Report (*.json)")))
        << dialogs.asked.last().toStdString();

    // The tooltips of the open buttons name their shortcuts.
    EXPECT_TRUE(
        window->controls().openOldButton->toolTip().contains(QStringLiteral("Ctrl+Shift+O")));
    EXPECT_TRUE(window->controls().openNewButton->toolTip().contains(QStringLiteral("Ctrl+O")));
    window->openSettingsWindow();
    ui::ComparisonOptionsWindow* options = ui::ComparisonOptionsWindow::open(*app, window.get());
    // Every button in the client area, the settings window and the options window needs a tooltip.
    // So does every editable line edit that is not explicitly hidden; read-only fields are exempt.
    for (QWidget* owner : {window->clientArea(), static_cast<QWidget*>(window->settingsWindow()),
                           static_cast<QWidget*>(options)}) {
        ASSERT_NE(owner, nullptr);
        for (const QAbstractButton* button : owner->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->toolTip().isEmpty()) << button->text().toStdString();
        for (const QLineEdit* field : owner->findChildren<QLineEdit*>()) {
            if (!field->isReadOnly() && !field->isHidden()) {
                EXPECT_FALSE(field->toolTip().isEmpty()) << field->text().toStdString();
            }
        }
    }
    // Both extra windows are closed so that they do not outlive the test.
    options->close();
    window->settingsWindow()->close();
}

} // namespace
