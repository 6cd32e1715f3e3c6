/*
 * Drives the main window's canvas with mouse and key events to check how a Shift + left drag
 * becomes an ignored area of the sheet on show. The fixture compares two two-sheet drawings in
 * SetUp. The helper at maps sheet points through the view's transform, so that drag can press,
 * move twice and release at view positions. Each drawn area should land in the application's
 * comparison filters, in the stored options file and in the view's shaded boxes, and should cost
 * exactly one more comparison. The shading tints the screen only, not a saved result.
 */
#include "ui/comparison_options_window.h"
#include "ui/window_fixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <optional>

using namespace tessaline;

namespace {

// Two sheets of 400 x 300: sheet 1 gains a 10 x 10 square of ink at
// (300, 200), sheet 2 loses one at (100, 100). Each has one change region.
class IgnoredAreaDrawingTest : public test::MainWindowTest {
protected:
    // Order matters here: the pages are set before compareDrawings, and settle lets the comparison
    // finish before the asserts read the sheet summaries.
    void SetUp() override {
        MainWindowTest::SetUp();
        std::vector<compare::DrawingSheet> oldPages, newPages;
        oldPages.emplace_back(test::sheetWithSquares({}));
        newPages.emplace_back(test::sheetWithSquares({{300, 200}}));
        oldPages.emplace_back(test::sheetWithSquares({{100, 100}}));
        newPages.emplace_back(test::sheetWithSquares({}));
        app->setPages(std::move(oldPages), std::move(newPages));
        app->compareDrawings();
        settle();
        // Every test in this file relies on sheet 1 holding exactly one change, the square that is
        // later drawn over.
        ASSERT_EQ(app->sheetSummaries().size(), 2u);
        ASSERT_EQ(app->sheetSummaries()[0].changes.size(), 1u);
    }
    QWidget* canvas() const { return window->controls().view->canvas(); }
    // Where sheet point (x, y) of the sheet on show is in the view.
    QPointF at(double x, double y) const {
        // The transform is read on each call, so points follow any zoom or pan done since. It is
        // an optional dereferenced without a check, so a sheet must be laid out first.
        const view::Point p = window->controls().view->transform()->mapToView({x, y});
        return {p.x, p.y};
    }
    void mouse(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers) {
        // The global position is derived from the canvas. sendEvent delivers the event at once, so
        // the canvas handler has run by the time mouse returns.
        QMouseEvent event(type, position, canvas()->mapToGlobal(position), button, held, modifiers);
        QCoreApplication::sendEvent(canvas(), &event);
    }
    // Press, two moves and release of `button`, with `modifiers` held all the
    // way; Escape before the release when `escape`.
    void drag(QPointF from, QPointF to, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
              bool escape = false) {
        // The press reports the button both as the cause and as held. The moves have no cause but
        // keep it held, and the release clears the held set, which is the order a real drag gives.
        mouse(QEvent::MouseButtonPress, from, button, button, modifiers);
        // The midpoint move means the canvas sees motion between the two ends rather than a single
        // jump.
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button, modifiers);
        mouse(QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
        if (escape)
            QTest::keyClick(canvas(), Qt::Key_Escape, modifiers);
        mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
    }
    QString storePath() const { return ui::comparisonOptionsPath(dir.path().toStdString()); }
};

TEST_F(IgnoredAreaDrawingTest, OnlyAShiftLeftDragOfSomeSizeAddsAnAreaClippedToTheSheet) {
    struct Case {
        const char* name;
        QPointF from, to; // sheet points
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool escape;
        std::optional<compare::SheetBox> added;
        // Whether the view moves (the right and middle buttons pan). Asked
        // only where nothing is added: comparing again shows the sheet fitted.
        bool pans;
    };
    // Worked examples: from (330, 230) to (280, 180) gives the same box as the forward drag, x
    // 280, y 180, 50 by 50. From (-40, -30) to (20, 30) is cut at the sheet's left and top edges,
    // leaving 20 by 30 at the origin.
    const Case cases[] = {
        {"Shift + left",
         {280, 180},
         {330, 230},
         Qt::LeftButton,
         Qt::ShiftModifier,
         false,
         compare::SheetBox{280, 180, 50, 50},
         false},
        {"drawn from the far corner",
         {330, 230},
         {280, 180},
         Qt::LeftButton,
         Qt::ShiftModifier,
         false,
         compare::SheetBox{280, 180, 50, 50},
         false},
        {"beyond the sheet's edges",
         {-40, -30},
         {20, 30},
         Qt::LeftButton,
         Qt::ShiftModifier,
         false,
         compare::SheetBox{0, 0, 20, 30},
         false},
        {"left without Shift",
         {280, 180},
         {330, 230},
         Qt::LeftButton,
         Qt::NoModifier,
         false,
         std::nullopt,
         false},
        {"a Shift click",
         {280, 180},
         {280.5, 180.5},
         Qt::LeftButton,
         Qt::ShiftModifier,
         false,
         std::nullopt,
         false},
        {"cancelled with Escape",
         {280, 180},
         {330, 230},
         Qt::LeftButton,
         Qt::ShiftModifier,
         true,
         std::nullopt,
         false},
        {"right with Shift pans",
         {280, 180},
         {330, 230},
         Qt::RightButton,
         Qt::ShiftModifier,
         false,
         std::nullopt,
         true},
        {"middle pans",
         {280, 180},
         {330, 230},
         Qt::MiddleButton,
         Qt::NoModifier,
         false,
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no ignored areas and the current sheet shown, zoomed to 2, centred
        // on the box (100, 100, 200, 100) and with no marked box, so an earlier case leaves
        // nothing behind.
        app->setComparisonFilters({});
        window->showCurrentSheet();
        // Magnified, so that a pan has somewhere to go.
        window->controls().view->zoomTo(2.0);
        window->controls().view->showSheetBox({100, 100, 200, 100}, 0);
        window->controls().view->setMarkedBox(std::nullopt);
        // The origin and the comparison count taken here are the baselines for the pan check and
        // the no-rerun check.
        const view::Point before = window->controls().view->transform()->origin();
        const int runs = comparisons;
        drag(at(c.from.x(), c.from.y()), at(c.to.x(), c.to.y()), c.button, c.modifiers, c.escape);
        settle();
        // Whatever the case, the rubber band must be gone after the release or the Escape.
        EXPECT_FALSE(window->controls().view->rubberBand().has_value());
        if (!c.added) {
            const view::Point after = window->controls().view->transform()->origin();
            // A pan means the origin moved on either axis.
            EXPECT_EQ(before.x != after.x || before.y != after.y, c.pans);
            EXPECT_TRUE(app->comparisonFilters().ignored.empty());
            EXPECT_EQ(comparisons, runs);
            continue;
        }
        // The sheet number is 1-based here, and the integer box becomes doubles.
        const compare::IgnoredArea expected{1,
                                            double(c.added->x),
                                            double(c.added->y),
                                            double(c.added->width),
                                            double(c.added->height),
                                            true};
        ASSERT_EQ(app->comparisonFilters().ignored.size(), 1u);
        EXPECT_EQ(app->comparisonFilters().ignored[0], expected);
        // The added area must also have been written to the options store and read back equal to
        // the filters in memory.
        EXPECT_EQ(ui::loadComparisonOptions(storePath()), app->comparisonFilters());
        EXPECT_EQ(comparisons, runs + 1);
        EXPECT_EQ(window->controls().view->shadedBoxes(), std::vector<compare::SheetBox>{*c.added});
    }
}

TEST_F(IgnoredAreaDrawingTest, TheAreaIsComparedAwayShadedInTheViewAndNeverSaved) {
    // The options window is opened before the drag so that its ignore field can be checked to
    // follow the new area.
    ui::ComparisonOptionsWindow* options = ui::ComparisonOptionsWindow::open(*app, window.get());
    // The first region's sheet-pixel box, drawn over at the fitted zoom.
    drag(at(280, 180), at(330, 230), Qt::LeftButton, Qt::ShiftModifier);
    // This is checked before settle, so the status is already set when the drag ends, before the
    // comparison it starts has finished.
    EXPECT_TRUE(window->controls().statusBar->text().startsWith(
        QStringLiteral("Ignored area added on sheet 1 (280, 180, 50, 50 px)")))
        << window->controls().statusBar->text().toStdString();
    // The field shows sheet:x,y,width,height followed by px.
    EXPECT_EQ(options->controls().ignoreField->text(), QStringLiteral("1:280,180,50,50px"));
    settle();
    EXPECT_TRUE(
        window->controls().statusBar->text().startsWith(QStringLiteral("Ignored area added")))
        << window->controls().statusBar->text().toStdString();
    ASSERT_EQ(app->sheetSummaries().size(), 2u);
    // Sheet 1 loses its change because its square, 10 by 10 at (300, 200), lies wholly inside
    // 280..330 by 180..230.
    EXPECT_TRUE(app->sheetSummaries()[0].changes.empty());
    // The area belongs to sheet 1: sheet 2 keeps its change.
    EXPECT_EQ(app->sheetSummaries()[1].changes.size(), 1u);

    // Paper inside the area is tinted on the screen, and untouched outside it.
    window->showCurrentSheet();
    ASSERT_EQ(window->controls().view->shadedBoxes().size(), 1u);
    const QImage screen = canvas()->grab().toImage();
    // grab yields device pixels, so view points are scaled by the ratio before indexing; at ratio
    // 2, a view point (50, 40) reads pixel (100, 80).
    const double ratio = screen.devicePixelRatio();
    auto pixel = [&](double x, double y) {
        const QPointF p = at(x, y) * ratio;
        return QColor(screen.pixel(int(p.x()), int(p.y())));
    };
    // (288, 188) is inside the area but off the square at 300..310, so it is paper; (150, 250) is
    // paper outside the area.
    const QColor inside = pixel(288, 188);
    const QColor outside = pixel(150, 250);
    EXPECT_EQ(outside, QColor(Qt::white));
    EXPECT_NE(inside, QColor(Qt::white));
    // The tint is judged by blue exceeding red.
    EXPECT_GT(inside.blue(), inside.red());

    // A file saved with the area shown is the file saved with nothing over
    // the view.
    const QString shaded = dir.filePath("shaded.tif");
    const QString plain = dir.filePath("plain.tif");
    app->saveResult(shaded.toStdString());
    // Both saves use the same comparison and differ only in the shaded boxes, so equal bytes show
    // the shading never reaches the file.
    window->controls().view->setShadedBoxes({});
    app->saveResult(plain.toStdString());
    QFile a(shaded), b(plain);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    options->close();
}

} // namespace
