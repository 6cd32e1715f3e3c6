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
    const auto* canvas = window->Zoom_Canvas->canvas();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessaline V0.04"));
    EXPECT_EQ(canvas->configuredWidth(), 575);
    EXPECT_EQ(canvas->configuredHeight(), 440);
    EXPECT_EQ(window->PreviewCanvas_frame->pos(), QPoint(185, 10));
    EXPECT_EQ(window->Open_Old_Button->geometry(), QRect(12, 6, 160, 30));
    EXPECT_EQ(window->Checkbutton_highlight->geometry(), QRect(130, 186, 45, 23));
    EXPECT_EQ(window->Text_Old_File->geometry().topLeft(), QPoint(110, 540 - 45));
    EXPECT_EQ(window->Text_Old_File->width(), 780 - 120);

    app->show_col.set(false);
    app->show_row.set(false);
    window->menu_View_Refresh();
    EXPECT_EQ(canvas->configuredWidth(), 740);
    EXPECT_EQ(canvas->configuredHeight(), 490);
    EXPECT_EQ(window->PreviewCanvas_frame->pos(), QPoint(20, 10));
    for (QWidget* control : std::initializer_list<QWidget*>{
             window->Open_Old_Button, window->Open_New_Button, window->Label_Display_Ops,
             window->Radio_Image_Old, window->Radio_Image_New, window->Radio_Image_Comb,
             window->Label_highlight, window->Checkbutton_highlight, window->separator2,
             window->Swap_Image_Button, window->Reload_Image_Button, window->Clear_Image_Button,
             window->Label_New_File_Name, window->Text_New_File, window->Label_Old_File_Name,
             window->Text_Old_File})
        EXPECT_FALSE(control->isVisible());
}

TEST_F(MainWindowTest, OnlyAChangeOfMoreThanTenPixelsLaysTheWindowOutAgain) {
    setClientSize(800, 600);
    ASSERT_EQ(window->laidOutSize().width(), 800);
    setClientSize(810, 610);
    EXPECT_EQ(window->laidOutSize().width(), 800);
    EXPECT_EQ(window->laidOutSize().height(), 600);
    EXPECT_EQ(window->Zoom_Canvas->canvas()->configuredWidth(), 800 - 205);
    setClientSize(800, 611);
    EXPECT_EQ(window->laidOutSize().height(), 611);
    EXPECT_EQ(window->Zoom_Canvas->canvas()->configuredHeight(), 511);
}

TEST_F(MainWindowTest, OpenDialogReadsTheSideAndCompares) {
    dialogs.openAnswers = {png("new.png", 50, 30)};
    window->menu_File_Open_IMAGE_File_new();
    settle();
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0],
              "open " + dir.path() + " PDF Files (*.pdf)|Image Files (*.png *.tif)|All Files (*)");
    EXPECT_EQ(app->im_new.size(), 1u);
    EXPECT_EQ(app->im.size(), 1u);
    EXPECT_EQ(window->Text_New_File->text(), dir.filePath("new.png"));
    EXPECT_EQ(comparisons, 1);

    // Cancelled: nothing happens.
    window->menu_File_Open_IMAGE_File_old();
    EXPECT_EQ(comparisons, 1);
    // An old path in a folder that has gone starts in the home folder.
    app->IMAGE_FILE_old.set(dir.filePath("gone/old.png").toStdString());
    window->menu_File_Open_IMAGE_File_old();
    EXPECT_TRUE(dialogs.asked.last().startsWith("open " + dir.path() + " "));
}

TEST_F(MainWindowTest, DropsOfOneTwoAndThreeFiles) {
    const QUrl a = QUrl::fromLocalFile(png("a.png", 40, 40));
    const QUrl b = QUrl::fromLocalFile(png("b.png", 40, 40));
    const QUrl c = QUrl::fromLocalFile(png("c.png", 40, 40));
    drop(window->Zoom_Canvas->canvas(), {a});
    settle();
    EXPECT_EQ(app->IMAGE_FILE_new.get(), a.toLocalFile().toStdString());
    EXPECT_EQ(comparisons, 1);
    drop(window->Open_Old_Button, {b});
    settle();
    EXPECT_EQ(app->IMAGE_FILE_old.get(), b.toLocalFile().toStdString());
    EXPECT_EQ(comparisons, 2);
    drop(window->Open_Old_Button, {c, a});
    settle();
    EXPECT_EQ(app->IMAGE_FILE_old.get(), c.toLocalFile().toStdString());
    EXPECT_EQ(app->IMAGE_FILE_new.get(), a.toLocalFile().toStdString());
    EXPECT_EQ(comparisons, 3);
    drop(window->Open_New_Button, {a, b, c});
    drop(window->Open_New_Button, {QUrl(QStringLiteral("https://kelvane.example/x.png"))});
    settle();
    EXPECT_EQ(comparisons, 3);
    EXPECT_EQ(app->IMAGE_FILE_old.get(), c.toLocalFile().toStdString());
}

TEST_F(MainWindowTest, SheetMenuAndPageKeys) {
    EXPECT_EQ(sheetMenu(), QStringList{"---"});
    window->page_up();
    window->page_down();
    EXPECT_EQ(app->sheet_number.get(), "0");

    pages(2, 4);
    EXPECT_EQ(sheetMenu(), (QStringList{"Sheet 1", "Sheet 2", "Sheet 3", "Sheet 4"}));
    EXPECT_TRUE(window->top_Sheet->actions()[0]->isChecked());
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(app->sheet_number.get(), "3");
    EXPECT_TRUE(window->top_Sheet->actions()[3]->isChecked());
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(app->sheet_number.get(), "3");
    window->top_Sheet->actions()[1]->trigger();
    EXPECT_EQ(app->sheet_number.get(), "1");
    QTest::keyClick(window.get(), Qt::Key_PageUp);
    QTest::keyClick(window.get(), Qt::Key_PageUp);
    EXPECT_EQ(app->sheet_number.get(), "0");
}

TEST_F(MainWindowTest, EveryClickOnADisplayOptionComparesAndReturnsToSheetOne) {
    pages(3, 3);
    app->sheet_number.set("2");
    const int before = comparisons;
    QTest::mouseClick(window->Radio_Image_Comb, Qt::LeftButton);
    settle();
    QTest::mouseClick(window->Radio_Image_Comb, Qt::LeftButton);
    settle();
    EXPECT_EQ(comparisons, before + 2);
    EXPECT_EQ(app->sheet_number.get(), "0");
    QTest::mouseClick(window->Radio_Image_Old, Qt::LeftButton);
    settle();
    EXPECT_EQ(app->image_display.get(), "old");

    // The View menu's check entry and the check button show one value.
    QAction* highlightEntry = window->top_View->actions()[2];
    ASSERT_EQ(highlightEntry->text(), QStringLiteral("Highlight Differences"));
    highlightEntry->trigger();
    settle();
    EXPECT_FALSE(app->highlight);
    EXPECT_FALSE(window->Checkbutton_highlight->isChecked());
    EXPECT_EQ(comparisons, before + 4);
}

TEST_F(MainWindowTest, InvalidResolutionEmptiesTheViewWithARedBar) {
    pages(1, 1);
    EXPECT_TRUE(window->Zoom_Canvas->hasSheet());
    for (const char* bad : {"abc", "0", "-5"}) {
        SCOPED_TRACE(bad);
        app->resolution.set(bad);
        window->menu_View_Refresh();
        EXPECT_EQ(window->statusColor(), QStringLiteral("red"));
        EXPECT_EQ(window->statusbar->text(),
                  " Entry Error Detected: Check Entry Values in General Settings Window ");
        EXPECT_TRUE(window->Zoom_Canvas->canvas()->model().items().empty());
    }
    app->resolution.set("150");
    window->menu_View_Refresh();
    EXPECT_FALSE(window->Zoom_Canvas->canvas()->model().items().empty());
}

TEST_F(MainWindowTest, ExitAsksAndAboutTellsTheVersion) {
    dialogs.okAnswer = false;
    window->menu_File_Quit();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(dialogs.asked.last(), QStringLiteral("ask Exit: Exiting...."));
    dialogs.okAnswer = true;
    window->menu_File_Quit();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(app->statusMessage.get(), "Exiting!");

    window->menu_Help_About();
    const QStringList lines = dialogs.asked.last().split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("info About Tessaline: Tessaline Version 0.04"));
    EXPECT_EQ(lines[2], QStringLiteral("By Kelvane."));
    EXPECT_TRUE(lines[4].endsWith('/'));
    EXPECT_EQ(lines[6], QStringLiteral("Qt %1 (%2 bit)")
                            .arg(QString::fromLatin1(qVersion()))
                            .arg(8 * sizeof(void*)));

    window->menu_Help_Web();
    EXPECT_EQ(out.str(), "No webpage yet.\n");
    EXPECT_TRUE(dialogs.asked.last().endsWith("/tessaline/tessaline.html.html"));
    EXPECT_TRUE(dialogs.asked.last().startsWith("url http://"));
}

// File > Save keeps the sheets' resolution however they are written, with
// comparison options or without, and the status names the files written.
TEST_F(MainWindowTest, SaveRecordsTheResolutionAndNamesTheFilesWritten) {
    const QString examples = QStringLiteral(TESSALINE_SOURCE_DIR "/examples/");
    app->Read_image_file_old((examples + "rev_b.tif").toStdString());
    app->Read_image_file_new((examples + "rev_c.tif").toStdString());
    QAction* save = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        if (menu->text() == QStringLiteral("File"))
            for (QAction* entry : menu->menu()->actions())
                if (entry->text() == QStringLiteral("Save"))
                    save = entry;
    ASSERT_NE(save, nullptr);
    // The example TIFFs state 150 dpi; Qt keeps it as dots per metre.
    constexpr double dpi = 150;
    constexpr int perMetre = 5906;
    struct Case {
        bool options;
        const char* name;
        const char* status;
    };
    const Case cases[] = {
        {false, "plain.tif", "plain.tif"},
        {true, "options.tif", "options.tif"},
        {false, "plain.png", "plain_000.png \u2026 plain_001.png"},
        {true, "options.png", "options_000.png \u2026 options_001.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->comparisonFilters = {};
        if (c.options)
            app->comparisonFilters.inkTolerance = compare::Measure{0.3, false};
        app->menu_File_Compare_Images();
        settle();
        dialogs.saveAnswers = {dir.filePath(QString::fromUtf8(c.name))};
        save->trigger();
        EXPECT_EQ(window->statusbar->text(),
                  QStringLiteral("File Saved: ") + dir.filePath(QString::fromUtf8(c.status)));
        if (QString::fromUtf8(c.name).endsWith(QStringLiteral(".tif"))) {
            const QByteArray path = QFile::encodeName(dir.filePath(QString::fromUtf8(c.name)));
            TIFF* tif = TIFFOpen(path.constData(), "r");
            ASSERT_NE(tif, nullptr);
            int pages = 0;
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
    app->Read_image_file_old(png("one_old.png", 60, 40).toStdString());
    app->Read_image_file_new(png("one_new.png", 60, 40).toStdString());
    app->menu_File_Compare_Images();
    settle();
    dialogs.saveAnswers = {dir.filePath(QStringLiteral("one.png"))};
    save->trigger();
    EXPECT_EQ(window->statusbar->text(),
              QStringLiteral("File Saved: ") + dir.filePath(QStringLiteral("one_000.png")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("one_000.png"))));
}

// Help > Keys and Mouse names every key the window binds (read from the
// window's own shortcuts, so a key added later without a line there fails
// here), and README's table mirrors it line for line.
TEST_F(MainWindowTest, KeysAndMouseNamesEveryBoundKeyAndReadmeMirrorsIt) {
    window->menu_Changes_List();
    window->menu_Help_Keys();
    const QString help = dialogs.asked.last();
    ASSERT_TRUE(help.startsWith(QStringLiteral("info Keys and Mouse: "))) << help.toStdString();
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
        for (const ui::KeyHelpRow& row : ui::keysAndMouse())
            listed = listed || row.keys.contains(key);
        EXPECT_TRUE(listed);
        EXPECT_TRUE(help.contains(ui::keyText(key)));
    }
    for (const char* gesture : {"Shift + left drag", "Right or middle drag", "W, A, S, D", "F5"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(gesture))) << gesture;

    QFile readme(QStringLiteral(TESSALINE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    for (const ui::KeyHelpRow& row : ui::keysAndMouse()) {
        const QString line = QStringLiteral("| %1 | %2 |").arg(row.keysText(), row.what);
        EXPECT_TRUE(text.contains(line)) << "README lacks: " << line.toStdString();
    }
}

// The keys with Control beside the documented ones, the open dialogs'
// titles, and a tooltip on every control that says what it does.
TEST_F(MainWindowTest, ControlKeysOpenSaveAndExportAndEveryControlHasATooltip) {
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs.openTitles, (QStringList{QStringLiteral("Open New Drawing"),
                                               QStringLiteral("Open Old Drawing")}));
    window->menu_File_Open_IMAGE_File_old();
    EXPECT_EQ(dialogs.openTitles.last(), QStringLiteral("Open Old Drawing"));

    pages(1, 1);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.asked.last().endsWith(QStringLiteral("TIFF Image (*.tif)")))
        << dialogs.asked.last().toStdString();
    QTest::keyClick(window->Zoom_Canvas->canvas(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.asked.last().endsWith(QStringLiteral("Change Report (*.json)")))
        << dialogs.asked.last().toStdString();

    EXPECT_TRUE(window->Open_Old_Button->toolTip().contains(QStringLiteral("Ctrl+Shift+O")));
    EXPECT_TRUE(window->Open_New_Button->toolTip().contains(QStringLiteral("Ctrl+O")));
    window->GEN_Settings_Window();
    ui::ComparisonOptionsWindow* options = ui::ComparisonOptionsWindow::open(*app, window.get());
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
    options->close();
    window->settingsWindow()->close();
}

} // namespace
