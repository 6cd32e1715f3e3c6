/*
 * Drives the settings window of a real main window through gtest cases: opening it, validating the
 * resolution against the status bar, its layout, picking colours and the rereads they start, and
 * saving the configuration. Each case runs on the MainWindowTest fixture. Its ScriptedDialogs
 * answers every dialog from queued answers and records each question, and its StatusWatch
 * observers see every status text the application writes. SettingsWindowTest adds watches that
 * count texts, and a helper that closes the window and pumps events. Comparisons are counted from
 * their closing status text, and settle() waits for reads and composition before pixels are
 * checked.
 */
#include "app/status_texts.h"
#include "support/pdf_maker.h"
#include "ui/colours.h"
#include "ui/settings_window.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace tessaline;

namespace {

class SettingsWindowTest : public test::MainWindowTest {
protected:
    // The field's background is its palette's Base role; cases compare it with ui::statusColour of
    // the expected kind.
    QColor fieldColour(QWidget* widget) const { return widget->palette().color(QPalette::Base); }
    // What the button shows in the middle of its face.
    QColor buttonColour(QWidget* widget) const {
        // grab() renders the button as drawn. The centre pixel stays clear of the frame: on a 100
        // x 30 face it is (50, 15).
        const QImage face = widget->grab().toImage();
        return face.pixelColor(face.width() / 2, face.height() / 2);
    }
    // Counts the validations that find the resolution valid: each sets the
    // status text to a single blank.
    int blanks = 0;
    // Only texts written after this call are counted. The bool from the comparison adds 1 or 0.
    void countBlanks() {
        watches.push_back(std::make_unique<test::StatusWatch>(
            *app, [this](const std::string& text) { blanks += text == " "; }));
    }
    // The writes of each status text from countStatusTexts() on.
    std::map<std::string, int> statusTexts;
    // Texts written before this call are not in the map, so counts start at zero from here.
    void countStatusTexts() {
        watches.push_back(std::make_unique<test::StatusWatch>(
            *app, [this](const std::string& text) { ++statusTexts[text]; }));
    }
    // Derived members are destroyed before the base fixture's app. Each watch can therefore still
    // call removeObserver on a live application.
    std::vector<std::unique_ptr<test::StatusWatch>> watches;
    // Pumping events lets the close take effect before the next check. Cases rely on this to see
    // settingsWindow() null right after.
    void closeSettings() {
        window->settingsWindow()->closeCurrentWindow();
        QApplication::processEvents();
    }
};

TEST_F(SettingsWindowTest, OpensFromF2AndFromTheSettingsMenu) {
    QAction* entry = nullptr;
    // Only the first action of the menu titled Settings is taken. value(0) yields null on an empty
    // menu, which the assertion catches.
    for (QAction* menu : window->menuBar()->actions())
        if (menu->text() == QStringLiteral("Settings"))
            entry = menu->menu()->actions().value(0);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->text(), QStringLiteral("General Settings"));

    // Each pass must close the window, so the second opening starts from none.
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "F2" : "menu entry");
        if (byKey)
            QTest::keyClick(window.get(), Qt::Key_F2);
        else
            entry->trigger();
        ASSERT_TRUE(window->settingsWindow());
        EXPECT_TRUE(window->settingsWindow()->isVisible());
        EXPECT_EQ(window->settingsWindow()->windowTitle(), QStringLiteral("Settings"));
        closeSettings();
        EXPECT_FALSE(window->settingsWindow());
    }
}

TEST_F(SettingsWindowTest, OpeningValidatesTheResolutionButLeavesAValidOneAlone) {
    struct Case {
        const char* resolution;
        const char* status;
        bool red;
    };
    // A valid value must leave the "before" text and its kind untouched. Each invalid one writes
    // its message and turns the bar red.
    const Case cases[] = {
        {"150", "before", false},
        {"abc", " Value should be a number. ", true},
        {"0", " Resolution should be greater than 0 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        app->settings().resolutionText.set(c.resolution);
        app->setStatusText("before");
        // Captured so the valid case can check that opening left the kind as it was.
        const std::optional<app::StatusKind> kindBefore = window->statusKind();
        window->openSettingsWindow();
        ASSERT_TRUE(window->settingsWindow());
        QLineEdit* field = window->settingsWindow()->controls().resolutionField;
        EXPECT_EQ(field->text(), QString::fromLatin1(c.resolution));
        // The messages carry a leading and a trailing space and must match exactly.
        EXPECT_EQ(window->controls().statusBar->text(), QString::fromLatin1(c.status));
        EXPECT_EQ(window->statusKind(), c.red ? app::StatusKind::Failure : kindBefore);
        if (c.red) {
            // Only the red cases check the field colour.
            EXPECT_EQ(fieldColour(field), ui::statusColour(app::StatusKind::Failure));
        }
        closeSettings();
    }
}

// Every validation, however many openings ago it was added, colours the field
// of the window opened last; once that window has closed, none colours
// anything, and a value that is not a number then leaves the bar alone.
TEST_F(SettingsWindowTest, ValidationsColourTheFieldOfTheWindowOpenedLast) {
    // Two openings leave two validations registered, one of them from a window already closed.
    window->openSettingsWindow();
    closeSettings();
    window->openSettingsWindow();
    countStatusTexts();
    app->settings().resolutionText.set("abc");
    // Two writes, one per opening, though only one window is open.
    EXPECT_EQ(statusTexts[" Value should be a number. "], 2);
    EXPECT_EQ(fieldColour(window->settingsWindow()->controls().resolutionField),
              ui::statusColour(app::StatusKind::Failure));

    // With no window left, "150" still makes the bar plain, and "xyz" adds no number message and
    // keeps it plain.
    closeSettings();
    app->settings().resolutionText.set("150");
    EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);
    app->settings().resolutionText.set("xyz");
    EXPECT_EQ(statusTexts[" Value should be a number. "], 2);
    EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);
}

TEST_F(SettingsWindowTest, WidgetsStandWhereTheyBelong) {
    window->openSettingsWindow();
    ui::SettingsWindow* settings = window->settingsWindow();
    ASSERT_TRUE(settings);
    // Equal minimum and maximum sizes mean the 560 x 360 window cannot be resized.
    EXPECT_EQ(settings->size(), QSize(560, 360));
    EXPECT_EQ(settings->minimumSize(), settings->maximumSize());
    EXPECT_EQ(settings->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(settings->windowModality(), Qt::ApplicationModal);
    // Each row: its label at the left, its control right of it on the same
    // line; the rows one below the other; everything inside the window,
    // nothing over anything else, and Close centred below the rows.
    const ui::SettingsWindow::Controls& c = settings->controls();
    const std::vector<std::pair<QWidget*, QWidget*>> rows = {
        {c.resolutionLabel, c.resolutionField},
        {c.oldColorLabel, c.oldColorButton},
        {c.newColorLabel, c.newColorButton},
        {c.highlightColorLabel, c.highlightColorButton},
        {c.bothColorLabel, c.bothColorButton},
        {c.ghostscriptLabel, c.ghostscriptField},
        {c.saveLabel, c.saveButton},
    };
    // Starting at 0 requires the first row's top to be below the window's top edge.
    int rowBottom = 0;
    for (const auto& [label, control] : rows) {
        ASSERT_TRUE(label && control);
        SCOPED_TRACE(label->property("text").toString().toStdString());
        EXPECT_LT(label->geometry().right(), control->geometry().left());
        EXPECT_EQ(label->geometry().left(), rows.front().first->geometry().left());
        EXPECT_EQ(control->geometry().left(), rows.front().second->geometry().left());
        // A tolerance of one pixel allows for rounding when heights of label and control differ by
        // an odd amount.
        EXPECT_LE(std::abs(label->geometry().center().y() - control->geometry().center().y()), 1);
        EXPECT_GT(label->geometry().top(), rowBottom);
        // The next row must start below the lower of this row's two widgets.
        rowBottom = std::max(label->geometry().bottom(), control->geometry().bottom());
    }
    EXPECT_LT(c.resolutionField->geometry().right(), c.resolutionUnitLabel->geometry().left());
    ASSERT_TRUE(c.closeButton);
    EXPECT_GT(c.closeButton->geometry().top(), rowBottom);
    // Centred within a pixel: for a width of 560 the button's centre x must lie in 279..281.
    EXPECT_LE(std::abs(c.closeButton->geometry().center().x() - settings->width() / 2), 1);
    // Only direct children are checked, so widgets nested inside a control are not compared with
    // each other.
    const QList<QWidget*> widgets = settings->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* widget : widgets) {
        SCOPED_TRACE(widget->metaObject()->className());
        EXPECT_TRUE(settings->rect().contains(widget->geometry()));
        for (QWidget* other : widgets)
            if (other != widget && other->isVisible() && widget->isVisible()) {
                EXPECT_FALSE(widget->geometry().intersects(other->geometry()));
            }
    }
    // The default old and highlight colours, as painted on the button faces.
    EXPECT_EQ(buttonColour(settings->controls().oldColorButton), QColor(0, 0, 255));
    EXPECT_EQ(buttonColour(settings->controls().highlightColorButton), QColor(255, 250, 0));
    EXPECT_EQ(settings->controls().ghostscriptField->text().toStdString(),
              app->settings().ghostscriptPath.get());

    // The Close button must end the window as closeCurrentWindow() does. The event pump lets the
    // closing finish.
    QTest::mouseClick(settings->controls().closeButton, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(window->settingsWindow());
}

TEST_F(SettingsWindowTest, ResolutionIsValidatedOnEveryKeystroke) {
    window->openSettingsWindow();
    QLineEdit* field = window->settingsWindow()->controls().resolutionField;
    struct Step {
        const char* text;
        const char* status;
        app::StatusKind kind;
    };
    const app::StatusKind red = app::StatusKind::Failure;
    const app::StatusKind white = app::StatusKind::Plain;
    // Each prefix of "150" is valid and writes a single blank. Zero, negatives and non-numbers
    // each have their own red message.
    const Step steps[] = {
        {"", " Value should be a number. ", red},
        {"1", " ", white},
        {"15", " ", white},
        {"150", " ", white},
        {"0", " Resolution should be greater than 0 ", red},
        {"-5", " Resolution should be greater than 0 ", red},
        {"abc", " Value should be a number. ", red},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(step.text));
        // keyClicks with an empty string types nothing, so the empty step sets the value directly
        // to run the validations.
        if (QString::fromLatin1(step.text).isEmpty())
            app->settings().resolutionText.set("");
        EXPECT_EQ(app->settings().resolutionText.get(), step.text);
        EXPECT_EQ(window->controls().statusBar->text().toStdString(), step.status);
        EXPECT_EQ(window->statusKind(), step.kind);
        // The field takes the same colour as the bar's kind, white as well as red.
        EXPECT_EQ(fieldColour(field), ui::statusColour(step.kind));
    }
}

TEST_F(SettingsWindowTest, EveryOpeningAddsAValidationThatOutlivesTheWindow) {
    // The first two windows are closed and the third stays open, leaving three validations
    // registered.
    for (int i = 0; i < 3; ++i) {
        window->openSettingsWindow();
        if (i < 2)
            window->settingsWindow()->closeCurrentWindow();
        QApplication::processEvents();
    }
    // Counting starts after the openings, so only the keystroke's validations count.
    countBlanks();
    // Backspace drops the last character, so "150" becomes "15". That is valid, and each of the
    // three validations writes one blank.
    QTest::keyClick(window->settingsWindow()->controls().resolutionField, Qt::Key_Backspace);
    EXPECT_EQ(app->settings().resolutionText.get(), "15");
    EXPECT_EQ(blanks, 3);

    // Closed: the validations still run, colour nothing that is gone, and an
    // invalid value still turns the bar red.
    window->settingsWindow()->closeCurrentWindow();
    QApplication::processEvents();
    // Reset so the count after closing starts from zero.
    blanks = 0;
    app->settings().resolutionText.set("300");
    // All three validations still run with no window open.
    EXPECT_EQ(blanks, 3);
    app->settings().resolutionText.set("0");
    EXPECT_EQ(window->statusKind(), app::StatusKind::Failure);
    // After "0" turned the bar red, "x" leaves its text as the "greater than 0" message.
    app->settings().resolutionText.set("x"); // a destroyed field: the case's steps stop there
    EXPECT_EQ(window->controls().statusBar->text(),
              QStringLiteral(" Resolution should be greater than 0 "));
}

TEST_F(SettingsWindowTest, PickedColourRecoloursAndComparesAgainOnlyWithSheets) {
    window->openSettingsWindow();
    ui::SettingsWindow* settings = window->settingsWindow();
    // One queued answer serves the next chooser and is consumed there.
    dialogs.colourAnswers = {QColor(0, 128, 0)};
    QTest::mouseClick(settings->controls().oldColorButton, Qt::LeftButton);
    // The chooser is opened at the current old colour.
    EXPECT_EQ(dialogs.asked.last(), QStringLiteral("colour #0000ff"));
    // The picked colour is stored with full alpha, 255.
    EXPECT_EQ(app->settings().oldColor, (compare::Rgba{0, 128, 0, 255}));
    EXPECT_EQ(buttonColour(settings->controls().oldColorButton), QColor(0, 128, 0));
    // With no sheets loaded, a pick starts no comparison.
    EXPECT_EQ(comparisons, 0);

    // Cancelled: nothing changes.
    QTest::mouseClick(settings->controls().newColorButton, Qt::LeftButton);
    EXPECT_EQ(app->settings().newColor, (compare::Rgba{255, 0, 0, 255}));

    // png() inks only pixel (1, 1) black. The composed sheet shows it in the old colour, here
    // green.
    dialogs.openAnswers = {png("old.png", 30, 30)};
    window->openOldDrawing();
    settle();
    ASSERT_EQ(app->comparison().size(), 1u);
    EXPECT_EQ(test::pixelAt(app->comparison()[0], 1, 1), (std::vector<int>{0, 128, 0}));
    const int before = comparisons;
    dialogs.colourAnswers = {QColor(10, 20, 30)};
    QTest::mouseClick(settings->controls().oldColorButton, Qt::LeftButton);
    settle();
    // Once sheets exist, each pick runs exactly one comparison, and the ink at (1, 1) takes the
    // new colour.
    EXPECT_EQ(comparisons, before + 1);
    EXPECT_EQ(test::pixelAt(app->comparison()[0], 1, 1), (std::vector<int>{10, 20, 30}));
}

// A colour composes the drawings already read again; only a drawing whose file
// changed on disk, or whose read a setting changes, is read again first, as
// Reload reads it. Ghostscript runs through a stand-in that counts its runs.
TEST_F(SettingsWindowTest, APickedColourReadsAgainOnlyWhatChangedSinceTheRead) {
    const QString runs = dir.filePath(QStringLiteral("gs-runs"));
    const QString counting = dir.filePath(QStringLiteral("counting-gs"));
    QFile script(counting);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script appends one line per run to the log, then hands all its arguments to the real
    // Ghostscript.
    script.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\nexec '%2' \"$@\"\n")
                     .arg(runs, QString::fromUtf8(test::ghostscript()))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // One line is one run. A log not yet written counts as zero runs.
    const auto ghostscriptRuns = [&runs] {
        QFile log(runs);
        return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count('\n')) : 0;
    };
    // From here every PDF read goes through the counting script.
    app->settings().ghostscriptPath.set(counting.toStdString());
    // Old: ink at (1, 1) alone; new: a PDF with no ink there.
    const QString oldFile = png(QStringLiteral("old.png"), 60, 40);
    const QString newFile = dir.filePath(QStringLiteral("new.pdf"));
    ASSERT_TRUE(test::makePdf(newFile, 1));
    // Files made a while ago, so that any change later is seen whatever the
    // clock's steps.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    const auto setModified = [](const QString& path, std::filesystem::file_time_type time) {
        std::filesystem::last_write_time(path.toStdString(), time);
    };
    setModified(oldFile, past);
    setModified(newFile, past);
    // Dropping both files reads the picture and the PDF. Only the PDF needs Ghostscript, hence the
    // single run.
    drop(window->controls().openOldButton,
         {QUrl::fromLocalFile(oldFile), QUrl::fromLocalFile(newFile)});
    settle();
    ASSERT_EQ(app->comparison().size(), 1u);
    ASSERT_EQ(ghostscriptRuns(), 1);

    std::vector<std::string> loaded;
    // Records each file whose loading text the application writes, so a case can tell which
    // drawings were read again.
    watches.push_back(std::make_unique<test::StatusWatch>(*app, [&](const std::string& text) {
        for (const QString& file : {oldFile, newFile})
            if (text == app::loadingText(file.toStdString()))
                loaded.push_back(file.toStdString());
    }));
    window->openSettingsWindow();
    // Each case makes a change before the pick and lists the files the pick must read again. A
    // resolution change rereads only the PDF.
    const struct {
        const char* change;
        std::function<void()> make;
        std::vector<std::string> read;
    } cases[] = {
        {"nothing", [] {}, {}},
        {"the PDF touched",
         [&] { setModified(newFile, past + std::chrono::minutes(1)); },
         {newFile.toStdString()}},
        {"another resolution for PDFs",
         [&] { app->settings().resolutionText.set("100"); },
         {newFile.toStdString()}},
        {"nothing again", [] {}, {}},
        {"the picture touched",
         [&] { setModified(oldFile, past + std::chrono::minutes(1)); },
         {oldFile.toStdString()}},
        {"both touched",
         [&] {
             setModified(oldFile, past + std::chrono::minutes(2));
             setModified(newFile, past + std::chrono::minutes(2));
         },
         {oldFile.toStdString(), newFile.toStdString()}},
    };
    // The shade grows by 40 per case, 40 through 240 over the six cases. That keeps it in range
    // and makes each pick differ from the last.
    int shade = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        c.make();
        loaded.clear();
        const int gsBefore = ghostscriptRuns();
        const int before = comparisons;
        shade += 40;
        dialogs.colourAnswers = {QColor(shade, 20, 30)};
        // Called directly rather than through a click, so the chooser is given the open settings
        // window.
        window->settingsWindow()->chooseOldColor();
        settle();
        // Both sides are read side by side, so the status bar may name a
        // file again once the other one is read.
        std::sort(loaded.begin(), loaded.end());
        // Sorting and removing duplicates turns the loading texts into the set of files read,
        // whatever their order or repeats.
        loaded.erase(std::unique(loaded.begin(), loaded.end()), loaded.end());
        std::vector<std::string> read = c.read;
        std::sort(read.begin(), read.end());
        EXPECT_EQ(loaded, read);
        const bool pdfRead =
            std::find(c.read.begin(), c.read.end(), newFile.toStdString()) != c.read.end();
        // Ghostscript must run once exactly when the PDF is among the files read, and never
        // otherwise.
        EXPECT_EQ(ghostscriptRuns(), gsBefore + (pdfRead ? 1 : 0));
        EXPECT_EQ(comparisons, before + 1);
        ASSERT_EQ(app->comparison().size(), 1u);
        // The ink at (1, 1) in the new shade shows the run composed with the colour just picked.
        EXPECT_EQ(test::pixelAt(app->comparison()[0], 1, 1), (std::vector<int>{shade, 20, 30}));
    }
}

// The chooser runs an event loop of its own; the settings window may be gone
// when it returns, and the chosen colour must still take effect.
TEST_F(SettingsWindowTest, ColourChosenWhileItsWindowIsDestroyedStillTakesEffect) {
    // Loads one page each side and runs a comparison, so a pick has sheets to recompose. The count
    // is taken after it.
    pages(1, 1);
    const int before = comparisons;
    window->openSettingsWindow();
    // Deletes the widget the chooser was given as parent while the chooser is still open.
    dialogs.whileChoosingColour = [](QWidget* parent) {
        delete parent;
    };
    dialogs.colourAnswers = {QColor(10, 20, 30)};
    window->settingsWindow()->chooseOldColor();
    settle();
    // The window is gone, yet the colour is stored and one comparison follows.
    EXPECT_FALSE(window->settingsWindow());
    EXPECT_EQ(app->settings().oldColor, (compare::Rgba{10, 20, 30, 255}));
    EXPECT_EQ(comparisons, before + 1);
}

TEST_F(SettingsWindowTest, SaveAsksBeforeReplacingAndWritesSixteenLines) {
    window->openSettingsWindow();
    ui::SettingsWindow* settings = window->settingsWindow();
    const QString target = dir.filePath(QStringLiteral("Tessaline.txt"));
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old\n");
    existing.close();

    // The replace question is answered with Cancel first.
    dialogs.okAnswer = false;
    // A Space key and a right click ask nothing. Only a left click starts saving.
    QTest::keyClick(settings->controls().saveButton, Qt::Key_Space); // keys do nothing
    QTest::mouseClick(settings->controls().saveButton, Qt::RightButton);
    EXPECT_TRUE(dialogs.asked.isEmpty());
    QTest::mouseClick(settings->controls().saveButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.asked.last(), "ask Replace: Replace Exiting Configuration File?\n" + target);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    // Cancelling the question leaves the existing file as it was.
    EXPECT_EQ(existing.readAll(), QByteArray("old\n"));
    existing.close();

    dialogs.okAnswer = true;
    QTest::mouseClick(settings->controls().saveButton, Qt::LeftButton);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    // Confirming replaces the file with sixteen lines, and the window stays open.
    EXPECT_EQ(existing.readAll().count('\n'), 16);
    EXPECT_EQ(window->controls().statusBar->text(), "Configuration File Saved: " + target);
    EXPECT_TRUE(window->settingsWindow());
}

TEST_F(SettingsWindowTest, SaveIntoAnUnwritableHomeFolderSaysSo) {
    // A window on an application whose home folder is not there.
    window.reset();
    runCounter.reset();
    // The home folder lies inside the temporary folder but is never created. The run counter is
    // not made again, so comparisons goes unwatched in this case.
    app = std::make_unique<app::Application>(dir.filePath(QStringLiteral("missing")).toStdString());
    window = std::make_unique<ui::MainWindow>(*app, dialogs);
    window->show();
    window->openSettingsWindow();
    QTest::mouseClick(window->settingsWindow()->controls().saveButton, Qt::LeftButton);
    // The error names the full path of the file that could not be written, and turns the bar red.
    EXPECT_EQ(window->controls().statusBar->text(),
              "Unable to open file for writing: " + dir.filePath("missing/Tessaline.txt"));
    EXPECT_EQ(window->statusKind(), app::StatusKind::Failure);
}

} // namespace
