/*
 * Drives the main comparison window through its change-finding features with GoogleTest and QTest,
 * and checks what the user would see. The features covered are N/P stepping, the changes list, the
 * view guide, wheel and pinch zoom, failed reads, and the JSON change report. Each test is a
 * FindingChangesTest built on test::MainWindowTest, which supplies app, window, dialogs, dir, out,
 * settle() and runUntil(). Most tests first load sheets with app->setPages or
 * readOldDrawing/readNewDrawing, then call compareDrawings(), then settle() before asserting, so
 * the asynchronous comparison has finished. The dialogs object records each question as text and
 * plays back queued save answers, which lets export paths be checked without real dialogs.
 */
#include "app/change_report.h"
#include "app/command_line.h"
#include "ui/changes_window.h"
#include "ui/comparison_options_window.h"
#include "ui/view_guide.h"
#include "ui/window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPointingDevice>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <atomic>

using namespace tessaline;

namespace {

// Three sheets of 400 x 300 with 10 x 10 squares of ink: sheet 1 gains one
// square, sheet 2 is unchanged, sheet 3 loses two. Their regions, in reading
// order: sheet 1 (300, 200); sheet 3 (300, 50), then (100, 100).
class FindingChangesTest : public test::MainWindowTest {
protected:
    // Loads the three sheets described above and waits until the comparison has settled, so
    // summaries, view and guide are final before a test asserts.
    void threeSheets() {
        startThreeSheets();
        settle();
    }
    // Starts the comparison without settling. The gated test needs this because it holds the
    // worker partway and checks the window while sheets are still pending.
    void startThreeSheets() {
        std::vector<compare::DrawingSheet> oldPages, newPages;
        oldPages.emplace_back(test::sheetWithSquares({{50, 50}}));
        newPages.emplace_back(test::sheetWithSquares({{50, 50}, {300, 200}}));
        oldPages.emplace_back(test::sheetWithSquares({{200, 150}}));
        newPages.emplace_back(test::sheetWithSquares({{200, 150}}));
        oldPages.emplace_back(test::sheetWithSquares({{100, 100}, {300, 50}}));
        // An empty new sheet 3, so both squares of the old sheet 3 count as removed ink.
        newPages.emplace_back(test::sheetWithSquares({}));
        app->setPages(std::move(oldPages), std::move(newPages));
        app->compareDrawings();
    }
    // The sheet point at the middle of the view.
    view::Point viewMiddle() const {
        // Maps the canvas centre through the view's current transform into sheet coordinates.
        // Tests compare it with a change box's centre to see whether the view is centred on that
        // box.
        const QWidget* canvas = window->controls().view->canvas();
        return window->controls().view->transform()->mapToSheet(
            {canvas->width() / 2.0, canvas->height() / 2.0});
    }
    // Sends one wheel event at the canvas centre, carrying both a pixel delta and an angle delta,
    // with no buttons, no modifiers, no scroll phase and no inversion. sendEvent delivers it
    // synchronously, so the zoom can be read on the next line.
    void sendWheel(QPoint angle, QPoint pixels) {
        QWidget* canvas = window->controls().view->canvas();
        const QPointF at(canvas->width() / 2.0, canvas->height() / 2.0);
        QWheelEvent turn(at, canvas->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &turn);
    }
};

TEST_F(FindingChangesTest, NextAndPreviousGoAcrossSheetsAndSayWhenThereIsNoMore) {
    threeSheets();
    // Sheet 2 has no change, yet it still has a summary: summaries are indexed by sheet, and the
    // steps below use sheet index 2 for sheet 3.
    ASSERT_EQ(app->sheetSummaries().size(), 3u);
    struct Step {
        Qt::Key key;
        int sheet;
        // The region shown (0-based); -1: none further, the status says so.
        int region;
        const char* status;
    };
    // Seven presses walk forward past the last change and back past the first. At either end the
    // position and view stay where they were and only the status changes.
    const Step steps[] = {
        {Qt::Key_N, 0, 0, "Change 1 of 1 on sheet 1"},
        {Qt::Key_N, 2, 0, "Change 1 of 2 on sheet 3"},
        {Qt::Key_N, 2, 1, "Change 2 of 2 on sheet 3"},
        {Qt::Key_N, 2, 1, "No further change"},
        {Qt::Key_P, 2, 0, "Change 1 of 2 on sheet 3"},
        {Qt::Key_P, 0, 0, "Change 1 of 1 on sheet 1"},
        {Qt::Key_P, 0, 0, "No earlier change"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status);
        // No settle happens between the press and the status check inside the loop; settle() runs
        // once per step so the view has zoomed before it is measured.
        QTest::keyClick(window.get(), step.key);
        settle();
        EXPECT_EQ(window->controls().statusBar->text().toStdString(), step.status);
        EXPECT_EQ(app->shownSheet(), static_cast<std::size_t>(step.sheet));
        // Chosen as the Sheet menu chooses a sheet: its entry is checked.
        EXPECT_TRUE(window->controls().sheetMenu->actions()[step.sheet]->isChecked());
        // Picks the expected box from the app's own summary rather than hard-coding it. For sheet
        // 3, region 0 is (300, 50) and region 1 is (100, 100).
        const compare::SheetBox box = app->sheetSummaries()[static_cast<std::size_t>(step.sheet)]
                                          .changes[static_cast<std::size_t>(step.region)]
                                          .box;
        ASSERT_EQ(window->currentChange(), (app::ChangePosition{step.sheet, step.region}));
        EXPECT_EQ(window->controls().view->markedBox(), box);
        // The box in the middle of the view, zoomed to fill about two thirds.
        const view::Point middle = viewMiddle();
        EXPECT_NEAR(middle.x, box.x + box.width / 2.0, 1.0);
        EXPECT_NEAR(middle.y, box.y + box.height / 2.0, 1.0);
        const QWidget* canvas = window->controls().view->canvas();
        // 10 is the side of each square. For example, with a 600 x 480 canvas the expected zoom is
        // 2/3 * 480 / (10 + 50) = 320 / 60 ≈ 5.33.
        const double fill =
            2.0 / 3.0 * std::min(canvas->width(), canvas->height()) / (10.0 + 2 * 25.0);
        EXPECT_NEAR(window->controls().view->zoom(), fill, 1e-9);
    }

    // Page Down moves on by itself: N then starts from the sheet on show.
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    settle();
    // After Page Down the view is on sheet 2, which has no changes, so no change is current and
    // nothing is marked.
    EXPECT_FALSE(window->currentChange().has_value());
    EXPECT_FALSE(window->controls().view->markedBox().has_value());
    QTest::keyClick(window.get(), Qt::Key_N);
    settle();
    // N resumes from the sheet on show (index 1) rather than from the last change visited on sheet
    // 1, so it lands on sheet 3's first change.
    EXPECT_EQ(window->currentChange(), (app::ChangePosition{2, 0}));
}

// A sheet that only one drawing has is changed, as the report says: N and P
// stop at it, the guide counts it and the list names it, as one change that
// is the whole sheet.
TEST_F(FindingChangesTest, ASheetOnOneSideOnlyIsOneChangeAsAWhole) {
    struct Case {
        const char* what;
        bool extraOnNewSide;
        const char* text;
    };
    const Case cases[] = {{"a new sheet", true, "new sheet only (whole sheet)"},
                          {"a sheet taken out", false, "old sheet only (whole sheet)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two sheets on both sides, one change on the second; a third sheet
        // on one side, all ink.
        std::vector<compare::DrawingSheet> oldPages, newPages;
        oldPages.emplace_back(test::sheetWithSquares({{50, 50}}));
        newPages.emplace_back(test::sheetWithSquares({{50, 50}}));
        oldPages.emplace_back(test::sheetWithSquares({{200, 150}}));
        newPages.emplace_back(test::sheetWithSquares({{200, 150}, {20, 20}}));
        (c.extraOnNewSide ? newPages : oldPages).emplace_back(test::filledSheet(400, 300, 0));
        app->setPages(std::move(oldPages), std::move(newPages));
        app->compareDrawings();
        settle();
        ASSERT_EQ(app->sheetSummaries().size(), 3u);

        // The first N skips sheet 1, which is unchanged here, and lands on sheet 2's single
        // change, the added square at (20, 20).
        QTest::keyClick(window.get(), Qt::Key_N);
        settle();
        EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("Change 1 of 1 on sheet 2"));
        QTest::keyClick(window.get(), Qt::Key_N);
        settle();
        EXPECT_EQ(window->controls().statusBar->text(),
                  QStringLiteral("Change 1 of 1 on sheet 3: ") + QString::fromUtf8(c.text));
        EXPECT_EQ(app->shownSheet(), 2u);
        EXPECT_EQ(window->currentChange(), (app::ChangePosition{2, 0}));
        // The whole sheet in view, outlined.
        EXPECT_EQ(window->controls().view->markedBox(), (compare::SheetBox{0, 0, 400, 300}));
        // A whole-sheet change zooms out to the view's minimum zoom instead of the two-thirds fill
        // used for small boxes.
        EXPECT_DOUBLE_EQ(window->controls().view->zoom(), window->controls().view->minZoom());
        // 2 in all: one change on sheet 2 plus the one whole-sheet change on sheet 3.
        EXPECT_EQ(ui::guideLines(window->guide()->content())[1],
                  QStringLiteral("Changes: 1 on this sheet, 2 in all"));
        // No settle before the check: the "No further change" status is already set when the key
        // press returns.
        QTest::keyClick(window.get(), Qt::Key_N);
        EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("No further change"));
        QTest::keyClick(window.get(), Qt::Key_P);
        settle();
        // P goes back from the whole-sheet change to sheet 2's single change.
        EXPECT_EQ(window->currentChange(), (app::ChangePosition{1, 0}));

        window->showChangesList();
        QTableWidget* table = window->changesWindow()->table();
        // One row per change: sheet 2's square and sheet 3 as a whole.
        ASSERT_EQ(table->rowCount(), 2);
        EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("3"));
        EXPECT_EQ(table->item(1, 1)->text(), QString::fromUtf8(c.text));
        // The whole-sheet text spans every column after the sheet number, because such a row has
        // no separate size or position cells.
        EXPECT_EQ(table->columnSpan(1, 1), table->columnCount() - 1);
        // Choosing the row is enough to show that change in the window; no key press is needed.
        table->setCurrentCell(1, 0);
        settle();
        EXPECT_EQ(window->currentChange(), (app::ChangePosition{2, 0}));
    }
}

TEST_F(FindingChangesTest, NAndPUseWhatThePassHasFoundAndAQuickSecondPressGoesOn) {
    // The worker is held before sheet 3: first in the run's pass, then when
    // N asks for the sheet.
    test::Gate pass, asked;
    // Phase picks which gate the hook waits on. It is atomic because the hook blocks while the
    // test thread goes on running, so the hook runs on another thread that reads phase while the
    // test writes it.
    std::atomic<int> phase{1};
    window->sheets().setWorkerHook(
        [&](ui::SheetStore::WorkerStep step, std::uint64_t, std::size_t index) {
            // The worker is held only when it composes sheet index 2; sheets 1 and 2 pass through
            // freely.
            if (step == ui::SheetStore::WorkerStep::Composing && index == 2)
                (phase == 1 ? pass : asked).wait();
        });
    startThreeSheets();
    // Waits until exactly the first two sheets are summarised and the view has a transform. Sheet
    // 3 is still held at the gate.
    runUntil(
        [&] { return app->sheetSummaries().size() == 2 && window->controls().view->transform(); });
    ASSERT_EQ(app->sheetSummaries().size(), 2u);
    // With only two sheets summarised, N finds sheet 1's change, and the status says the count
    // covers only the sheets compared so far.
    QTest::keyClick(window.get(), Qt::Key_N);
    EXPECT_EQ(window->controls().statusBar->text(),
              QStringLiteral("Change 1 of 1 on sheet 1 (of the sheets compared so far)"));
    QTest::keyClick(window.get(), Qt::Key_N);
    EXPECT_EQ(window->controls().statusBar->text(),
              QStringLiteral("No further change found yet: sheet 3 is still being compared"));
    // The failed second N leaves the current change where it was.
    EXPECT_EQ(window->currentChange(), (app::ChangePosition{0, 0}));
    // The report waits for every sheet: no dialog yet.
    const qsizetype questions = dialogs.asked.size();
    window->exportChangeReport();
    EXPECT_EQ(dialogs.asked.size(), questions);
    EXPECT_TRUE(window->controls().statusBar->text().startsWith(
        QStringLiteral("The sheets are still being")));
    // Releases the pass, so sheet 3 is summarised and the run finishes.
    pass.open();
    settle();

    // Sheet 3 is not held near sheet 1: N waits for it, and a second N
    // goes on from the change that waits.
    phase = 2;
    QTest::keyClick(window.get(), Qt::Key_N);
    // The second press comes before the sheet arrives. It moves on from the change the first press
    // is waiting for, to sheet 3's second change, and the status already names that change.
    QTest::keyClick(window.get(), Qt::Key_N);
    EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("Change 2 of 2 on sheet 3"));
    asked.open();
    settle();
    EXPECT_EQ(app->shownSheet(), 2u);
    EXPECT_EQ(window->currentChange(), (app::ChangePosition{2, 1}));
    EXPECT_EQ(window->controls().view->markedBox(), (compare::SheetBox{100, 100, 10, 10}));
    // Above minimum zoom, because a 10 x 10 box is zoomed to fill the view rather than fitted as a
    // whole sheet.
    EXPECT_GT(window->controls().view->zoom(), window->controls().view->minZoom());
}

TEST_F(FindingChangesTest, ChoosingARowOfTheListShowsThatChangeAndANewRunRefreshesIt) {
    threeSheets();
    window->showChangesList();
    ui::ChangesWindow* list = window->changesWindow();
    ASSERT_NE(list, nullptr);
    // Not modal, so the main window keeps taking N/P and view input while the list is open.
    EXPECT_FALSE(list->isModal());
    QTableWidget* table = list->table();
    // Three rows, one per change: one on sheet 1 and two on sheet 3.
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("3"));
    EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("2"));
    // The squares carry no resolution, so the size is given in pixels.
    EXPECT_EQ(table->item(2, 2)->text(), QStringLiteral("10 x 10 px"));
    EXPECT_EQ(table->item(2, 3)->text(), QStringLiteral("100"));

    table->setCurrentCell(2, 0);
    settle();
    EXPECT_EQ(app->shownSheet(), 2u);
    EXPECT_EQ(window->currentChange(), (app::ChangePosition{2, 1}));
    EXPECT_EQ(window->controls().view->markedBox(), (compare::SheetBox{100, 100, 10, 10}));
    // P from the row chosen goes on from there, also from the list.
    QTest::keyClick(list, Qt::Key_P);
    settle();
    EXPECT_EQ(table->currentRow(), 1);

    // A new run with one change less: the list follows once it is done.
    std::vector<compare::DrawingSheet> fewer = app->newPages();
    // Putting back sheet 1's new page with only the common square removes its one change, so the
    // new run yields two rows.
    fewer[0] = test::sheetWithSquares({{50, 50}});
    app->setPages(app->oldPages(), std::move(fewer));
    app->compareDrawings();
    settle();
    // The same table object is refreshed in place after the new run; the list is not reopened.
    EXPECT_EQ(table->rowCount(), 2);
}

TEST_F(FindingChangesTest, TheGuideTellsTheViewAndNeverEntersASavedFile) {
    threeSheets();
    ui::ViewGuide* guide = window->guide();
    ASSERT_TRUE(guide->isVisible());
    const QStringList lines = ui::guideLines(guide->content());
    EXPECT_EQ(lines[0], QStringLiteral("Sheet 1 of 3"));
    EXPECT_EQ(lines[1], QStringLiteral("Changes: 1 on this sheet, 3 in all"));
    // The zoom line is the view's zoom factor times 100, rounded to a whole percent.
    EXPECT_EQ(lines[2],
              QStringLiteral("Zoom: %1 %").arg(std::lround(window->controls().view->zoom() * 100)));
    EXPECT_EQ(guide->content().oldColour, QColor(0, 0, 255));
    EXPECT_EQ(guide->content().highlightColour, QColor(255, 250, 0));
    // Zooming in updates the zoom line without a settle, so the guide reads the zoom when its
    // content is asked for.
    QTest::keyClick(window.get(), Qt::Key_Plus);
    EXPECT_EQ(ui::guideLines(guide->content())[2],
              QStringLiteral("Zoom: %1 %").arg(std::lround(window->controls().view->zoom() * 100)));

    const QString shown = dir.filePath("guide_shown.tif");
    const QString hidden = dir.filePath("guide_hidden.tif");
    // Saves the result with the guide shown, then again with it hidden. Byte-equal files show the
    // guide is never drawn into a saved result.
    app->saveResult(shown.toStdString());
    // guideEntry toggles the guide. It is triggered once here to hide it, and once again at the
    // end to show it.
    window->controls().guideEntry->trigger();
    EXPECT_FALSE(guide->isVisible());
    app->saveResult(hidden.toStdString());
    QFile a(shown), b(hidden);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());

    window->controls().guideEntry->trigger();
    EXPECT_TRUE(guide->isVisible());
}

// The guide can be put on one line and in any corner, which the next start
// finds again; it keeps off the change on show, and the drawing beneath does
// not show through it.
TEST_F(FindingChangesTest, TheGuideMovesOffTheChangeOnShowAndKeepsItsPlace) {
    threeSheets();
    ui::ViewGuide* guide = window->guide();
    QWidget* canvas = window->controls().view->canvas();
    auto clearOfChange = [&] {
        const std::optional<QRectF> outline = window->controls().view->markedInWindow();
        // True when nothing is marked, or when the guide's rectangle does not overlap the marked
        // outline in window coordinates.
        return !outline || !QRectF(guide->geometry()).intersects(*outline);
    };
    // Sheet 3's second change, (100, 100), far enough from the sheet's
    // edges to be dragged anywhere in the view.
    for (int i = 0; i < 3; ++i) {
        // Three N presses reach sheet 3's second change, as in the first test's steps.
        QTest::keyClick(window.get(), Qt::Key_N);
        settle();
    }
    ASSERT_EQ(window->currentChange(), (app::ChangePosition{2, 1}));
    EXPECT_EQ(guide->corner(), ui::GuideCorner::BottomLeft);
    EXPECT_TRUE(clearOfChange());
    // The change dragged into the bottom-left corner: the guide takes the
    // next corner along the bottom.
    const QPoint middle(canvas->width() / 2, canvas->height() / 2);
    // A drag from the canvas centre to 60 px from the left and 40 px from the bottom moves the
    // marked change into the guide's default bottom-left corner.
    window->controls().view->panFrom(middle);
    window->controls().view->panTo(QPoint(60, canvas->height() - 40));
    ASSERT_TRUE(window->controls().view->markedInWindow());
    EXPECT_EQ(guide->corner(), ui::GuideCorner::BottomRight);
    EXPECT_TRUE(clearOfChange());
    // QRect::right() is the last pixel column, which is left + width - 1. So right() == width - 9
    // leaves an 8 px gap to the canvas edge, matching the 8 px top gap checked below.
    EXPECT_EQ(guide->geometry().right(), canvas->width() - 9);

    QAction* oneLine = nullptr;
    QMenu* corners = nullptr;
    // Looks the entries up by their menu text, so a renamed entry fails the assert below rather
    // than crashing.
    for (QAction* entry : window->controls().viewMenu->actions()) {
        if (entry->text() == QStringLiteral("Guide on One Line"))
            oneLine = entry;
        if (entry->text() == QStringLiteral("Guide Corner"))
            corners = entry->menu();
    }
    ASSERT_TRUE(oneLine && corners);
    const int wholeHeight = guide->height();
    oneLine->trigger();
    EXPECT_TRUE(guide->collapsedNow());
    // Collapsed to one line, the guide is under a third of its full height.
    EXPECT_LT(guide->height(), wholeHeight / 3);
    for (QAction* entry : corners->actions())
        if (entry->text() == QStringLiteral("Top Right"))
            entry->trigger();
    EXPECT_EQ(guide->corner(), ui::GuideCorner::TopRight);
    EXPECT_EQ(guide->geometry().top(), 8);
    EXPECT_EQ(guide->geometry().right(), canvas->width() - 9);
    // Kept with the comparison options, which do not drop it when they are
    // stored in turn.
    const QString store = ui::comparisonOptionsPath(dir.path().toStdString());
    const ui::GuidePlacement expected{ui::GuideCorner::TopRight, true};
    EXPECT_EQ(ui::loadGuidePlacement(store), expected);
    // Storing the comparison filters to the same file must keep the guide placement written there.
    ui::saveComparisonOptions(store, app->comparisonFilters());
    EXPECT_EQ(ui::loadGuidePlacement(store), expected);

    // Over a sheet all ink, the guide's paper stays light enough to read on.
    oneLine->trigger();
    std::vector<compare::DrawingSheet> allInk;
    allInk.emplace_back(test::filledSheet(400, 300, 0));
    app->setPages(allInk, allInk);
    app->compareDrawings();
    settle();
    ASSERT_TRUE(guide->isVisible());
    const QImage shown = canvas->grab().toImage();
    // Samples a point 3 px inside the guide's bottom-right corner. On an all-ink sheet, a gray of
    // at least 235 there shows the guide's own background covers the ink.
    const QPoint inside = guide->geometry().bottomRight() - QPoint(3, 3);
    EXPECT_GE(qGray(shown.pixel(inside)), 235);
}

// The legend names the colours the sheet can hold, and the change's outline
// shows on ink of any colour: black dashes on white.
TEST_F(FindingChangesTest, TheLegendNamesTheColoursInUseAndTheOutlineShowsOnInk) {
    threeSheets();
    auto legend = [this] {
        const ui::GuideText text = ui::guideText(window->guide()->content());
        QStringList entries;
        for (const ui::GuideLegendEntry& entry : text.legend)
            entries << entry.text.section(QLatin1Char(':'), 0, 0);
        return entries;
    };
    EXPECT_EQ(legend(), (QStringList{"Old only", "New only", "Common", "Changed area"}));
    QTest::mouseClick(window->controls().showOldRadio, Qt::LeftButton);
    settle();
    // Showing only the old drawing drops "New only", and showing only the new drops "Old only".
    // "Common" and "Changed area" stay in both.
    EXPECT_EQ(legend(), (QStringList{"Old only", "Common", "Changed area"}));
    QTest::mouseClick(window->controls().showNewRadio, Qt::LeftButton);
    settle();
    EXPECT_EQ(legend(), (QStringList{"New only", "Common", "Changed area"}));
    QTest::mouseClick(window->controls().showBothRadio, Qt::LeftButton);
    // Clicking the highlight checkbox turns highlighting off, which removes the "Changed area"
    // entry.
    window->controls().highlightCheck->click();
    settle();
    EXPECT_EQ(legend(), (QStringList{"Old only", "New only", "Common"}));

    // Sheet 1's change is a square of new-only ink, red, with no halo now.
    QTest::keyClick(window.get(), Qt::Key_N);
    settle();
    const std::optional<QRectF> outline = window->controls().view->markedInWindow();
    ASSERT_TRUE(outline);
    const QImage shown = window->controls().view->canvas()->grab().toImage();
    int dark = 0, light = 0;
    // Scans the outline's top edge, 2 px in from each end to skip the corners. Dashes must give
    // both near-black and near-white pixels along the row.
    const int y = static_cast<int>(std::lround(outline->top()));
    for (int x = static_cast<int>(outline->left()) + 2; x < outline->right() - 2; ++x) {
        const QColor c = shown.pixelColor(x, y);
        dark += c.red() < 60 && c.green() < 60 && c.blue() < 60;
        light += c.red() > 200 && c.green() > 200 && c.blue() > 200;
    }
    EXPECT_GT(dark, 0);
    EXPECT_GT(light, 0);
}

TEST_F(FindingChangesTest, AFailedReadEndsTheRunOnRedUntilAGoodReload) {
    // Two 60 x 40 images written by the fixture's png helper give a one-sheet comparison that ends
    // plainly.
    const QString oldPath = png("old.png", 60, 40);
    const QString newPath = png("new.png", 60, 40);
    app->readOldDrawing(oldPath.toStdString());
    app->readNewDrawing(newPath.toStdString());
    app->compareDrawings();
    settle();
    EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("Done Processing 1 Sheet"));
    EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);

    QFile broken(oldPath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Overwrites the old drawing with bytes that do not read as an image, so the reload's read
    // fails.
    broken.write("\x89PNG\r\n\x1a\n not a picture");
    broken.close();
    QTest::mouseClick(window->controls().reloadButton, Qt::LeftButton);
    settle();
    // The status keeps the run's sheet count, then an em dash, then the read error. It is also
    // marked as a failure.
    EXPECT_TRUE(window->controls().statusBar->text().startsWith(
        QString::fromUtf8("Done Processing 1 Sheet \u2014 Image read failed: ")))
        << window->controls().statusBar->text().toStdString();
    EXPECT_EQ(window->statusKind(), app::StatusKind::Failure);
    // The read error also goes to the console stream the fixture captures in out.
    EXPECT_NE(out.str().find("Image read failed: "), std::string::npos);

    // Rewrites a readable old.png; the next reload clears the failure back to a plain status.
    png("old.png", 60, 40);
    QTest::mouseClick(window->controls().reloadButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("Done Processing 1 Sheet"));
    EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);
}

TEST_F(FindingChangesTest, WheelAndTouchpadDeltasZoomOneStepPer120Units) {
    threeSheets();
    // The zoom after the run is the fit zoom. Each expected value is fit * 1.3^steps.
    const double fit = window->controls().view->zoom();
    struct Event {
        QPoint angle, pixels;
        int steps; // from the fit, after this event
    };
    // The steps follow a running total where 120 units make one zoom step. 50 + 50 gives none, and
    // the next 30 reaches 130 for step 1. 240 more brings 3 steps. The touchpad's two 60 px deltas
    // count toward the next step, giving 4. Then -119 alone zooms nothing, and the -1 completes
    // one step back to 3.
    const Event events[] = {
        {{0, 50}, {}, 0},   {{0, 50}, {}, 0}, {{0, 30}, {}, 1}, // odd deltas add up
        {{0, 240}, {}, 3},                                      // a fast turn
        {{}, {0, 60}, 3},   {{}, {0, 60}, 4},                   // a touchpad's pixels
        {{0, -119}, {}, 4}, {{0, -1}, {}, 3},                   // back down
    };
    for (const Event& e : events) {
        sendWheel(e.angle, e.pixels);
        EXPECT_NEAR(window->controls().view->zoom(), fit * std::pow(1.3, e.steps), 1e-9);
    }

    // A pinch scales by its value, about where it is.
    const double before = window->controls().view->zoom();
    QWidget* canvas = window->controls().view->canvas();
    const QPointF at(canvas->width() / 2.0, canvas->height() / 2.0);
    // A zoom gesture's value of -0.25 scales the zoom by 1 + value, which is 0.75. It is centred
    // on the canvas, where the gesture is sent.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              at, at, canvas->mapToGlobal(at), -0.25, QPointF(), 0);
    QCoreApplication::sendEvent(canvas, &pinch);
    EXPECT_NEAR(window->controls().view->zoom(), before * 0.75, 1e-9);
}

TEST_F(FindingChangesTest, ExportChangeReportWritesTheBatchReportOfTheComparisonOnShow) {
    // Before any comparison, the export only shows an information box and asks for no file.
    window->exportChangeReport();
    EXPECT_EQ(dialogs.asked.last(),
              QStringLiteral("info Export Change Report: There is no comparison to report."));

    threeSheets();
    const QString target = dir.filePath("report.json");
    // Queued answers are consumed by the next save dialog, so the export writes to target without
    // user input.
    dialogs.saveAnswers = {target};
    window->exportChangeReport();
    EXPECT_TRUE(dialogs.asked.last().startsWith("save ")) << dialogs.asked.last().toStdString();
    // The recorded save question ends with the file-type filter offered for JSON reports.
    EXPECT_TRUE(dialogs.asked.last().endsWith("Change Report (*.json)"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report["format"].toString(), QStringLiteral("tessaline-report"));
    EXPECT_EQ(report["changes"].toInt(), 3);
    // 3 changes over 2 changed sheets: sheet 1 has one, sheet 3 has two, and sheet 2 has none.
    EXPECT_EQ(report["changed_sheets"].toInt(), 2);
    const QJsonArray sheets = report["sheets"].toArray();
    ASSERT_EQ(sheets.size(), 3);
    // The box is [x, y, width, height], matching the SheetBox the window marked for the same
    // change.
    EXPECT_EQ(sheets[2].toObject()["changes"].toArray()[1].toObject()["box"].toArray(),
              (QJsonArray{100, 100, 10, 10}));

    // A folder in the way: nothing written, a box says why.
    dialogs.saveAnswers = {dir.path()};
    window->exportChangeReport();
    EXPECT_TRUE(dialogs.asked.last().startsWith("info Export Change Report: "));
}

TEST_F(FindingChangesTest, ExportChangeReportNeverReplacesADrawing) {
    const QString oldPath = dir.filePath("old.png");
    const QString newPath = dir.filePath("new.png");
    for (const QString& path : {oldPath, newPath}) {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        // A single black pixel, at x 50 in the old drawing and x 60 in the new, makes the drawings
        // differ.
        image.setPixel(path == oldPath ? 50 : 60, 60, qRgb(0, 0, 0));
        ASSERT_TRUE(image.save(path));
    }
    // The drawings are read through QFile::encodeName paths, the same way the export compares the
    // chosen path against them.
    app->readOldDrawing(QFile::encodeName(oldPath).toStdString());
    app->readNewDrawing(QFile::encodeName(newPath).toStdString());
    app->compareDrawings();
    settle();
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray oldBytes = bytes(oldPath);

    // The save dialog has asked whether to replace it; the answer stands
    // for a file, not for a drawing of the comparison.
    dialogs.saveAnswers = {oldPath};
    window->exportChangeReport();
    EXPECT_EQ(dialogs.asked.last(), "info Export Change Report: Unable to write " + oldPath +
                                        ": it would replace the old drawing " + oldPath);
    EXPECT_EQ(bytes(oldPath), oldBytes);
    // Checks that no file whose name contains ".tessaline-" is left in the folder after the
    // refused export.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".tessaline-"),
              QStringList());
}

TEST_F(FindingChangesTest, ExportChangeReportTellsASheetThatChangedItsSize) {
    // Sheet 1 grew by 60 columns with ink only there; sheet 2 kept its size.
    compare::GraySheet grown = test::filledSheet(460, 300, 255);
    for (int y = 100; y < 110; ++y)
        for (int x = 420; x < 430; ++x)
            grown.row(y)[x] = 0;
    std::vector<compare::DrawingSheet> oldPages, newPages;
    oldPages.emplace_back(test::sheetWithSquares({}));
    newPages.emplace_back(std::move(grown));
    oldPages.emplace_back(test::sheetWithSquares({}));
    newPages.emplace_back(test::sheetWithSquares({}));
    app->setPages(std::move(oldPages), std::move(newPages));
    app->compareDrawings();
    settle();

    const QString target = dir.filePath("report.json");
    dialogs.saveAnswers = {target};
    window->exportChangeReport();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report["changed_sheets"].toInt(), 1);
    const QJsonArray sheets = report["sheets"].toArray();
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_TRUE(sheets[0].toObject()["changed"].toBool());
    // The sheet's width is reported as 400 even though the new side is 460 wide; both sizes are
    // given separately.
    EXPECT_EQ(sheets[0].toObject()["width"].toInt(), 400);
    EXPECT_EQ(sheets[0].toObject()["old_size"].toArray(), (QJsonArray{400, 300}));
    EXPECT_EQ(sheets[0].toObject()["new_size"].toArray(), (QJsonArray{460, 300}));
    EXPECT_FALSE(sheets[1].toObject()["changed"].toBool());
    // old_size and new_size appear only for a sheet whose sides differ in size.
    EXPECT_FALSE(sheets[1].toObject().contains("old_size"));
}

// With alignment on, the report the window exports holds the alignment the
// window worked out, the one a batch run of the same drawings finds, and the
// guide tells it for the sheet on show.
TEST_F(FindingChangesTest, TheExportedReportAndTheGuideTellTheAlignmentFound) {
    // The example drawing, and the same drawn 9 pixels right and 6 down.
    const QString oldPath = QStringLiteral(TESSALINE_SOURCE_DIR "/examples/rev_b.tif");
    QImage drawing(oldPath);
    ASSERT_FALSE(drawing.isNull());
    QImage shifted(drawing.size(), QImage::Format_RGB32);
    shifted.fill(Qt::white);
    QPainter painter(&shifted);
    // Draws the example 9 px right and 6 px down on white. The resolution is copied next, so the
    // two files differ only by the shift.
    painter.drawImage(9, 6, drawing);
    painter.end();
    shifted.setDotsPerMeterX(drawing.dotsPerMeterX());
    shifted.setDotsPerMeterY(drawing.dotsPerMeterY());
    const QString newPath = dir.filePath(QStringLiteral("shifted.png"));
    ASSERT_TRUE(shifted.save(newPath, "PNG"));

    const QString batchReport = dir.filePath(QStringLiteral("batch.json"));
    // A separate Application runs the same drawings from the command line with --align. Its
    // console output goes to a discarded stream.
    app::Application batch(dir.path().toStdString());
    std::ostringstream quiet;
    batch.setConsoleStreams(&quiet, &quiet);
    batch.runCommandLine(app::parseCommandLine(
        {"-t", "--align", "-1", oldPath.toStdString(), "-2", newPath.toStdString(), "-o",
         dir.filePath(QStringLiteral("batch.tif")).toStdString(), "--report",
         batchReport.toStdString()}));

    compare::ComparisonFilters aligning;
    aligning.align = true;
    // The window compares with alignment on, matching the batch run's --align.
    app->setComparisonFilters(aligning);
    app->readOldDrawing(oldPath.toStdString());
    app->readNewDrawing(newPath.toStdString());
    app->compareDrawings();
    settle();
    const QString windowReport = dir.filePath(QStringLiteral("window.json"));
    dialogs.saveAnswers = {windowReport};
    window->exportChangeReport();

    auto sheetsOf = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return QJsonDocument::fromJson(file.readAll()).object()["sheets"].toArray();
    };
    const QJsonArray fromWindow = sheetsOf(windowReport);
    const QJsonArray fromBatch = sheetsOf(batchReport);
    ASSERT_EQ(fromWindow.size(), fromBatch.size());
    ASSERT_GE(fromWindow.size(), 1);
    // Each of the three alignment keys must be equal, sheet by sheet, between the window's report
    // and the batch report.
    for (const char* key : {"aligned", "align_confidence", "offset"})
        for (qsizetype i = 0; i < fromWindow.size(); ++i) {
            SCOPED_TRACE(std::string(key) + " of sheet " + std::to_string(i + 1));
            EXPECT_EQ(fromWindow[i].toObject()[key], fromBatch[i].toObject()[key]);
        }
    const QJsonObject first = fromWindow[0].toObject();
    EXPECT_TRUE(first["aligned"].toBool());
    // Undoing the +9, +6 shift gives an offset of (-9, -6).
    EXPECT_EQ(first["offset"].toArray(), (QJsonArray{-9, -6}));

    const QStringList lines = ui::guideLines(window->guide()->content());
    ASSERT_GE(lines.size(), 4);
    // The guide's fourth line shows the same offset, with the confidence formatted to three
    // decimals.
    EXPECT_EQ(lines[3], QStringLiteral("Aligned: shifted by (-9, -6) px, confidence %1")
                            .arg(first["align_confidence"].toDouble(), 0, 'f', 3));
}

TEST_F(FindingChangesTest, MenusShowTheKeysWhichStillActOnce) {
    struct Entry {
        QMenu* menu;
        const char* text;
        QKeySequence key;
    };
    QMenu* settings = nullptr;
    QMenu* help = nullptr;
    // Finds the Settings and Help menus by their titles on the menu bar.
    for (QAction* menu : window->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("Settings"))
            settings = menu->menu();
        if (menu->text() == QStringLiteral("Help"))
            help = menu->menu();
    }
    ASSERT_TRUE(settings && help);
    const Entry entries[] = {
        {window->controls().viewMenu, "Refresh", QKeySequence(Qt::Key_F5)},
        {window->controls().viewMenu, "Next Sheet", QKeySequence(Qt::Key_PageDown)},
        {window->controls().viewMenu, "Previous Sheet", QKeySequence(Qt::Key_PageUp)},
        {window->controls().viewMenu, "Zoom In", QKeySequence(Qt::Key_Plus)},
        {window->controls().changesMenu, "Next Change", QKeySequence(Qt::Key_N)},
        {settings, "General Settings", QKeySequence(Qt::Key_F2)},
        {help, "About", QKeySequence(Qt::Key_F1)},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.text);
        QAction* found = nullptr;
        for (QAction* action : e.menu->actions())
            if (action->text() == QString::fromUtf8(e.text))
                found = action;
        ASSERT_NE(found, nullptr);
        // Each listed entry carries the key as its shortcut, so the menu shows it.
        EXPECT_EQ(found->shortcut(), e.key);
    }
    // The Changes menu follows the Sheet menu.
    const QList<QAction*> bar = window->menuBar()->actions();
    EXPECT_EQ(bar[1]->menu(), window->controls().sheetMenu);
    EXPECT_EQ(bar[2]->menu(), window->controls().changesMenu);

    // One press, one action.
    QTest::keyClick(window.get(), Qt::Key_F3);
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(out.str(), "F3 Pressed\n");
    EXPECT_EQ(dialogs.asked.filter(QStringLiteral("info About Tessaline")).size(), 1);
    // With three sheets per side, one Page Down moves from index 0 to index 1, not two sheets on.
    pages(3, 3);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(app->shownSheet(), 1u);
}

} // namespace

namespace {

// The bundled example drawings: every change they hold can be stepped
// through and listed. With TESSALINE_SCREENSHOT set to a file name, the window
// (guide on, the first change shown) and the list beside it are saved there
// as a PNG: docs/images/changes.png is made so.
TEST_F(FindingChangesTest, TheExampleDrawingsChangesAreSteppedThroughAndListed) {
    // Named from the source folder, as the README's commands name them.
    const QString previous = QDir::currentPath();
    // The drawings are named by paths relative to the source folder, so the current folder is
    // switched there for the reads and restored at once.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(TESSALINE_SOURCE_DIR)));
    app->readOldDrawing("examples/rev_b.tif");
    app->readNewDrawing("examples/rev_c.tif");
    QDir::setCurrent(previous);
    app->compareDrawings();
    settle();
    ASSERT_EQ(app->sheetSummaries().size(), 2u);
    // Every example sheet must hold at least one change. The total is used both as the number of N
    // presses and as the expected row count.
    int total = 0;
    for (const app::SheetSummary& sheet : app->sheetSummaries()) {
        EXPECT_FALSE(sheet.changes.empty()) << "sheet " << sheet.number;
        total += static_cast<int>(sheet.changes.size());
    }
    const auto& lastSheet = app->sheetSummaries()[1].changes;
    for (int i = 0; i < total; ++i) {
        QTest::keyClick(window.get(), Qt::Key_N);
        settle();
    }
    // After total presses, starting from no current change, N stands on the last change of the
    // second sheet.
    EXPECT_EQ(window->currentChange(),
              (app::ChangePosition{1, static_cast<int>(lastSheet.size()) - 1}));
    QTest::keyClick(window.get(), Qt::Key_N);
    EXPECT_EQ(window->controls().statusBar->text(), QStringLiteral("No further change"));

    window->showChangesList();
    ui::ChangesWindow* list = window->changesWindow();
    ASSERT_EQ(list->table()->rowCount(), total);
    // The example TIFFs state 150 dpi: sizes in millimetres.
    EXPECT_TRUE(list->table()->item(0, 2)->text().endsWith(QStringLiteral(" mm")))
        << list->table()->item(0, 2)->text().toStdString();

    const QByteArray screenshot = qgetenv("TESSALINE_SCREENSHOT");
    // Without the environment variable set, the test ends here and writes no image.
    if (screenshot.isEmpty())
        return;
    setClientSize(1000, 640);
    window->showChange(app::ChangePosition{0, 0});
    settle();
    list->table()->setCurrentCell(0, 0);
    list->resize(430, 300);
    QApplication::processEvents();
    const QImage main = window->grab().toImage();
    const QImage side = list->grab().toImage();
    // Joins the window and the list side by side with a 12 px gap. Where one image is shorter, the
    // gray fill shows below it.
    QImage both(main.width() + side.width() + 12, std::max(main.height(), side.height()),
                QImage::Format_RGB32);
    both.fill(QColor(236, 236, 236));
    QPainter painter(&both);
    painter.drawImage(0, 0, main);
    painter.drawImage(main.width() + 12, 0, side);
    painter.end();
    EXPECT_TRUE(both.save(QString::fromLocal8Bit(screenshot), "PNG"));
}

} // namespace
