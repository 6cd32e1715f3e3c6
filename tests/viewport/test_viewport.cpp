/*
 * Checks the viewport's parts from the bottom up: choosing a pyramid level for a zoom, the
 * ViewTransform mapping between sheet, canvas and window, the wheel accumulator, the scroll region
 * and the visible tile. It then drives a Viewport through fitting, wheel and explicit zooms,
 * centring, scrolling home, placing tiles and clearing. A Viewport is set up in a fixed order:
 * window size, open sheet, fit, zoom. settleRegion is called between changes, before the region or
 * origin is read. Most tests are tables of cases whose expected numbers were worked out by hand.
 */
#include "view/viewport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace tessaline;
using view::Axis;
using view::Box;
using view::Point;
using view::Viewport;
using view::ViewTransform;
using view::WheelStep;

namespace {

// The largest zoom, 1.3 to the 7th power (6.2748517), as the view works it out.
const double kMaxZoom = std::pow(1.3, 7);

// Compares the two coordinates separately and names the check in any failure message.
void expectNear(Point actual, Point expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

// A viewport showing a width x height sheet with `levels` pyramid levels,
// fitted into a canvasWidth x canvasHeight canvas and then zoomed to `zoom`,
// in a window of that size whose origin is `origin` (no scroll region yet).
Viewport viewportAt(int width, int height, int levels, int canvasWidth, int canvasHeight,
                    double zoom, Point origin = {0, 0}) {
    Viewport viewport;
    viewport.setWindowSize(canvasWidth, canvasHeight);
    viewport.openSheet(width, height, levels);
    viewport.fit(canvasWidth, canvasHeight);
    viewport.zoomTo(zoom);
    // A pan moves the origin by the mark minus the pointer, so marking at (0, 0) and panning to
    // minus the origin sets the origin to `origin`; no region confines it yet.
    viewport.markPan(0, 0);
    viewport.panTo(-static_cast<int>(origin.x), -static_cast<int>(origin.y));
    return viewport;
}

} // namespace

TEST(PyramidLevelChoice, ReadsTheLevelWhoseScaleLiesAboveAHalfAndAtMostOne) {
    struct Case {
        double zoom;
        int levels;
        int asked;
        double scale;
    };
    // Up to zoom 1 the level n is the first whose scale, zoom * 2^n, lies in (0.5, 1]: 0.4 doubles
    // to 0.8 at level 1, and 0.25 needs two doublings to reach 1.0. Fewer levels cap n, which
    // leaves a scale of 0.5 or lower. Above 1 the scale stays the zoom and asked goes negative, -1
    // at 2.5 and -2 at 6.27, while level() still reads level 0.
    const std::vector<Case> cases = {
        {1.0, 5, 0, 1.0},
        {0.5, 5, 1, 1.0},
        {0.4, 5, 1, 0.8},
        {0.26, 5, 1, 0.52},
        {0.25, 5, 2, 1.0},
        {0.21176, 5, 2, 0.84704},
        // The coarsest level caps the choice.
        {0.25, 2, 1, 0.5},
        {0.01, 1, 0, 0.01},
        // Magnifying reads level 0.
        {1.3, 5, 0, 1.3},
        {2.5, 5, -1, 2.5},
        {6.2748517, 3, -2, 6.2748517},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.zoom) + " of " + std::to_string(c.levels));
        const view::LevelChoice choice = view::chooseLevel(c.zoom, c.levels);
        EXPECT_EQ(choice.asked, c.asked);
        EXPECT_NEAR(choice.scale, c.scale, 1e-12);
        EXPECT_EQ(choice.level(), std::max(c.asked, 0));
    }
}

// --- Mapping ----------------------------------------------------------------

TEST(ViewTransform, MapsBetweenSheetAndWindowBothWaysAtSeveralZoomsAndScrollPositions) {
    struct Case {
        std::string what;
        Box sheetOnCanvas;
        double zoom;
        Point origin;
        int windowWidth, windowHeight;
        // Where sheet point (100, 50) shows in the window, worked out by hand.
        Point sheetPointInWindow;
    };
    // mapToView is the rectangle's corner plus the sheet point times the zoom, minus the origin:
    // for the zoomed case, -512.3 + 100 * 2 + 37 = -275.3 and -301.7 + 50 * 2 - 120 = -321.7.
    const std::vector<Case> cases = {
        {"fitted, at the start", {0, 0, 200, 175}, 0.25, {0, 0}, 200, 350, {25, 12.5}},
        {"zoomed about a pointer, scrolled",
         {-512.3, -301.7, 1087.7, 898.3},
         2.0,
         {-37, 120},
         300,
         200,
         {-275.3, -321.7}},
        {"sheet smaller than the window, region before the origin",
         {0, 0, 50, 40},
         1.0,
         {-120, -80},
         300,
         200,
         {220, 130}},
        {"largest zoom, far into the sheet",
         {-40000.25, -30000.75, -40000.25 + 6600 * kMaxZoom, -30000.75 + 5100 * kMaxZoom},
         kMaxZoom,
         {12345, 6789},
         1920,
         1080,
         {-40000.25 + 100 * kMaxZoom - 12345, -30000.75 + 50 * kMaxZoom - 6789}},
        {"a coarse zoom that no power of two gives",
         {3.3, 4.4, 3.3 + 66, 4.4 + 50.6},
         0.011,
         {1, -2},
         640,
         480,
         {3.3 + 1.1 - 1, 4.4 + 0.55 + 2}},
    };
    // Window points include fractions, negative values and points past the window, so the mapping
    // is checked outside the visible area too.
    const std::vector<Point> windowPoints = {{0, 0},      {0.5, 0.5},   {137, 91},
                                             {-25.75, 3}, {1919, 1079}, {2500.125, -700}};
    const std::vector<Point> sheetPoints = {
        {0, 0}, {100, 50}, {0.5, 799.5}, {6599, 5099}, {-3, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewTransform view(c.sheetOnCanvas, c.zoom, c.origin, c.windowWidth, c.windowHeight);
        expectNear(view.mapToView({100, 50}), c.sheetPointInWindow, 1e-9, "by hand");
        // Corners are checked with zero tolerance: they must map exactly, not merely within
        // rounding.
        expectNear(view.sheetToCanvas({0, 0}), {c.sheetOnCanvas.x1, c.sheetOnCanvas.y1}, 0,
                   "the sheet's corner is the rectangle's");
        expectNear(view.windowToCanvas({0, 0}), c.origin, 0, "the window's corner is the origin");
        EXPECT_EQ(view.visibleCanvas(), (Box{c.origin.x, c.origin.y, c.origin.x + c.windowWidth,
                                             c.origin.y + c.windowHeight}));

        for (const Point w : windowPoints) {
            const std::string at = "window " + std::to_string(w.x) + ", " + std::to_string(w.y);
            expectNear(view.mapToView(view.mapToSheet(w)), w, 1e-6, at);
            // Window-to-canvas and back must undo each other exactly, with zero tolerance.
            expectNear(view.canvasToWindow(view.windowToCanvas(w)), w, 0, at);
            // A sheet point shown in the window lies in the sheet pixel whose
            // left (top) edge shows at most one sheet pixel before it.
            const Point s = view.mapToSheet(w);
            const Point edge = view.mapToView({std::floor(s.x), std::floor(s.y)});
            // At zoom z a sheet pixel spans z window pixels, so the edge of the pixel holding s
            // lies at most z to the left of w; 1e-6 allows for rounding.
            EXPECT_LE(edge.x, w.x + 1e-6) << at;
            EXPECT_GT(edge.x, w.x - c.zoom - 1e-6) << at;
            EXPECT_LE(edge.y, w.y + 1e-6) << at;
            EXPECT_GT(edge.y, w.y - c.zoom - 1e-6) << at;
        }
        for (const Point s : sheetPoints) {
            const std::string at = "sheet " + std::to_string(s.x) + ", " + std::to_string(s.y);
            expectNear(view.mapToSheet(view.mapToView(s)), s, 1e-6, at);
            expectNear(view.canvasToSheet(view.sheetToCanvas(s)), s, 1e-6, at);
            // The origin moves by whole pixels, and a pointer is at a whole
            // pixel: the nearest one is at most half a window pixel away.
            const Point w = view.mapToView(s);
            const Point back = view.mapToSheet({std::round(w.x), std::round(w.y)});
            // Rounding moves w by at most half a window pixel, which is 0.5 / zoom sheet pixels.
            expectNear(back, s, 0.5 / c.zoom + 1e-6, at + " through a whole window pixel");
        }
    }
}

// The transform follows the sheet's rectangle through the zooms and scrolls
// that the view makes, and the wheel keeps the sheet point under the pointer
// where it was.
TEST(ViewTransform, FollowsTheSheetRectangleThroughZoomsAndScrolls) {
    constexpr int kWidth = 1200, kHeight = 800;
    Viewport viewport;
    viewport.setWindowSize(300, 200);
    viewport.openSheet(kWidth, kHeight, 2);
    // 300 / 1200 and 200 / 800 are both 0.25, so the sheet starts at its fit.
    viewport.zoomTo(*viewport.fit(300, 200));
    viewport.settleRegion();

    struct Step {
        std::string what;
        WheelStep wheel;
        Point pointer;
        view::ScrollCommand scrollX;
    };
    const view::ScrollCommand stay =
        view::ScrollCommand::scroll(0, view::ScrollCommand::Unit::Units);
    // Thirteen notches in go from the fit to the largest zoom.
    std::vector<Step> steps = {
        {"in", WheelStep::In, {137, 91}, stay},
        {"in again", WheelStep::In, {137, 91}, stay},
        {"scroll right", WheelStep::None, {20, 20}, view::ScrollCommand::moveTo(0.3)},
        {"in elsewhere", WheelStep::In, {250.5, 12.25}, stay},
    };
    // Three notches in the table and ten from notch 4 to notch 13 make thirteen: 0.25 * 1.3^12 is
    // about 5.82, and the thirteenth notch stops at 1.3^7 instead of going on to about 7.57.
    for (int notch = 4; notch <= 13; ++notch)
        steps.push_back({"in, notch " + std::to_string(notch), WheelStep::In, {10, 190}, stay});
    steps.push_back(
        {"out at the far end", WheelStep::Out, {299, 1}, view::ScrollCommand::moveTo(0.9)});
    steps.push_back({"out in the middle", WheelStep::Out, {150, 100}, stay});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A scroll of 0 units leaves the window where it is; the moveTo steps scroll it before the
        // wheel turns.
        viewport.scroll(Axis::Horizontal, step.scrollX);
        viewport.settleRegion();
        const ViewTransform before = *viewport.transform();
        const Point grabbed = before.mapToSheet(step.pointer);
        ASSERT_TRUE(viewport.wheel(step.pointer, step.wheel).has_value());
        ASSERT_TRUE(viewport.settleRegion());
        const ViewTransform after = *viewport.transform();
        const Box& box = after.sheetOnCanvas();
        expectNear(after.sheetToCanvas({kWidth, kHeight}), {box.x2, box.y2}, 1e-9,
                   "the far corner is the rectangle's");
        // The window stays inside the scroll region, so the origin stays.
        EXPECT_EQ(after.origin(), before.origin());
        expectNear(after.mapToSheet(step.pointer), grabbed, 1e-9, "under the pointer");
    }
    // Thirteen notches in and two out leave the zoom two steps below the largest.
    EXPECT_NEAR(viewport.zoom(), kMaxZoom / 1.3 / 1.3, 1e-12);
}

TEST(WheelAccumulator, MakesEveryDeviceStepByOneNotchPer120Units) {
    struct Case {
        std::string what;
        std::vector<int> deltas;
        std::vector<int> notches;
    };
    // Deltas add up to one notch per 120, and the remainder carries over: 40 + 40 + 39 + 1 = 120
    // gives a notch, and eight 15s give one on the eighth. A delta against the sign of what is
    // carried drops the carry: 100 then -30 keeps only -30, -90 brings that to -120 for one notch
    // back, and 20 then starts afresh.
    const std::vector<Case> cases = {
        {"a mouse wheel's clicks", {120, 120, -120}, {1, 1, -1}},
        {"a fast turn in one event", {360, -240}, {3, -2}},
        {"a touchpad's small deltas add up", {40, 40, 39, 1, 119, 1}, {0, 0, 0, 1, 0, 1}},
        {"a free-spinning wheel",
         {15, 15, 15, 15, 15, 15, 15, 15, 15},
         {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"turning back drops what was left over", {100, -30, -90, 20}, {0, 0, -1, 0}},
        {"nothing", {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view::WheelAccumulator wheel;
        std::vector<int> notches;
        for (const int delta : c.deltas)
            notches.push_back(wheel.add(delta));
        EXPECT_EQ(notches, c.notches);
    }
}

// --- Scroll region and tile ---------------------------------------------------

TEST(ScrollRegionFor, IsTheSheetAlongAxesTheWindowCoversAndBothTogetherAlongTheOthers) {
    struct Case {
        std::string what;
        Box sheetOnCanvas, visible;
        view::PixelBox region;
    };
    // On each axis, if the window's span holds the sheet's span, the region is the sheet's span;
    // otherwise it is the union of the two. Sheet 0..300 with window 250..410 gives 0..410 across,
    // but 0..200 down, since the sheet already holds the window's 50..170. Sheet edges are
    // truncated toward zero: -30.5 gives -30 and 99.9 gives 99.
    const std::vector<Case> cases = {
        {"fitted across, shorter than the window down",
         {0, 0, 200, 175},
         {0, 0, 200, 350},
         {0, 0, 200, 175}},
        {"window inside the sheet", {0, 0, 1200, 800}, {300, 200, 460, 320}, {0, 0, 1200, 800}},
        {"window past the sheet's right edge",
         {0, 0, 300, 200},
         {250, 50, 410, 170},
         {0, 0, 410, 200}},
        {"sheet fractions truncated toward zero",
         {40.7, -10.2, 140.9, 500.6},
         {0, 0, 200, 150},
         {40, -10, 140, 500}},
        {"window beside the sheet", {0, 0, 100, 100}, {150, 0, 350, 100}, {0, 0, 350, 100}},
        {"window around the sheet",
         {-30.5, 20.5, 99.9, 60.1},
         {-100, 0, 200, 100},
         {-30, 20, 99, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(view::scrollRegionFor(c.sheetOnCanvas, c.visible), c.region);
    }
}

TEST(VisibleTile, CutsTheVisiblePartOutOfTheChosenLevel) {
    const view::LevelChoice levelOneAtAQuarter = view::chooseLevel(0.25, 2);
    const view::LevelChoice zoomOne = view::chooseLevel(1.0, 2);
    struct Case {
        std::string what;
        Box sheetOnCanvas, visible;
        view::LevelChoice level;
        std::optional<view::VisibleTile> tile;
    };
    // A tile is made of the level, the crop in that level's pixels, the output width and height,
    // the canvas point where it goes and whether nearest sampling is used. At zoom 0.25, level 1
    // has scale 0.5, so its whole 400 x 350 is halved to 200 x 175. At zoom 1.01 the 160 x 120
    // window covers 158.4 x 118.8 sheet pixels, which are cropped to 158 x 118 and enlarged with
    // nearest sampling. A sheet ending at 101.5 leaves a one-pixel sliver in a window starting at
    // 100; one ending at 100.6 leaves none.
    const std::vector<Case> cases = {
        {"fitted, from the coarsest level",
         {0, 0, 200, 175},
         {0, 0, 200, 350},
         levelOneAtAQuarter,
         view::VisibleTile{1, {0, 0, 400, 350}, 200, 175, {0, 0}, false}},
        {"zoom 1, scrolled",
         {0, 0, 300, 200},
         {90, 50, 250, 170},
         zoomOne,
         view::VisibleTile{0, {90, 50, 250, 170}, 160, 120, {90, 50}, false}},
        {"sheet corner in view at a fraction of a pixel",
         {40.75, 30.25, 240.75, 205.25},
         {0, 0, 300, 250},
         levelOneAtAQuarter,
         view::VisibleTile{1, {0, 0, 400, 350}, 200, 175, {40, 30}, false}},
        {"largest zoom, crop cut at whole sheet pixels",
         {-123.5, -56.75, 2000, 1500},
         {0, 0, 160, 120},
         view::chooseLevel(kMaxZoom, 1),
         view::VisibleTile{0, {19, 9, 45, 28}, 160, 120, {0, 0}, true}},
        {"just above zoom 1 samples the nearest pixel",
         {0, 0, 303, 202},
         {0, 0, 160, 120},
         view::chooseLevel(1.01, 2),
         view::VisibleTile{0, {0, 0, 158, 118}, 160, 120, {0, 0}, true}},
        {"a one-pixel sliver",
         {0, 0, 101.5, 100},
         {100, 0, 300, 100},
         zoomOne,
         view::VisibleTile{0, {100, 0, 101, 100}, 1, 100, {100, 0}, false}},
        {"less than a pixel of the sheet",
         {0, 0, 100.6, 100},
         {100, 0, 300, 100},
         zoomOne,
         std::nullopt},
        {"sheet out of view", {0, 0, 100, 100}, {150, 0, 350, 100}, zoomOne, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(view::visibleTile(c.sheetOnCanvas, c.visible, c.level), c.tile);
    }
}

// --- Zoom -----------------------------------------------------------------------

TEST(ViewportFit, IsTheSmallerRatioOfCanvasToSheet) {
    struct Case {
        std::string what;
        int width, height, canvasWidth, canvasHeight;
        double fitted;
    };
    // The fit is the smaller of canvasWidth / width and canvasHeight / height: 200 / 800 = 0.25
    // beats 350 / 700 = 0.5. It becomes minZoom, can exceed the largest zoom (50 x 40 in 800 x 600
    // gives 15) and can be 0.
    const std::vector<Case> cases = {
        {"height decides", 800, 700, 200, 350, 0.25},
        {"width decides", 800, 700, 400, 1000, 0.5},
        {"a small sheet fits above the largest zoom", 50, 40, 800, 600, 15.0},
        {"a canvas with no width", 800, 700, 0, 350, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Viewport viewport;
        viewport.openSheet(c.width, c.height, 1);
        EXPECT_EQ(viewport.fit(c.canvasWidth, c.canvasHeight), c.fitted);
        EXPECT_EQ(viewport.minZoom(), c.fitted);
        EXPECT_EQ(viewport.zoom(), 1.0) << "fitting does not zoom";
    }
    Viewport empty;
    EXPECT_EQ(empty.fit(200, 350), std::nullopt) << "no sheet yet";
    EXPECT_EQ(empty.minZoom(), 1.0);
}

TEST(ViewportWheel, StepsBySeveralTenthsStopExactlyAtTheLimitsAndIgnoreThePointerOffTheSheet) {
    struct Case {
        std::string what;
        int width, height, canvasWidth, canvasHeight;
        double start;
        Point pointer;
        WheelStep step;
        // None: nothing changes and nothing is redrawn.
        std::optional<double> factor;
        double zoom;
        int asked;
    };
    // fitOut is the factor that takes 0.3 back to the 0.25 fit. When the fit, 15, lies above the
    // largest zoom, a step in goes down to the largest zoom and a step out goes back up to the
    // fit.
    const double fitOut = 0.25 / 0.3;
    // The window's origin is (5, 7); the sheet's corner is at the canvas's.
    const std::vector<Case> cases = {
        {"in from the fit", 800, 700, 200, 350, 0.25, {100, 80}, WheelStep::In, 1.3, 0.325, 1},
        {"in past the largest zoom stops at it",
         800,
         700,
         200,
         350,
         5.0,
         {100, 80},
         WheelStep::In,
         kMaxZoom / 5.0,
         kMaxZoom,
         -2},
        {"in at the largest zoom",
         800,
         700,
         200,
         350,
         kMaxZoom,
         {100, 80},
         WheelStep::In,
         std::nullopt,
         kMaxZoom,
         -2},
        {"out", 800, 700, 200, 350, 1.0, {100, 80}, WheelStep::Out, 1 / 1.3, 1 / 1.3, 0},
        {"out past the fit stops at it",
         800,
         700,
         200,
         350,
         0.3,
         {100, 80},
         WheelStep::Out,
         fitOut,
         0.25,
         1},
        {"out at the fit",
         800,
         700,
         200,
         350,
         0.25,
         {100, 80},
         WheelStep::Out,
         std::nullopt,
         0.25,
         1},
        {"a turn that is not one notch",
         800,
         700,
         200,
         350,
         1.0,
         {100, 80},
         WheelStep::None,
         1.0,
         1.0,
         0},
        {"small sheet: in shrinks it to the largest zoom",
         50,
         40,
         800,
         600,
         15.0,
         {100, 80},
         WheelStep::In,
         kMaxZoom / 15.0,
         kMaxZoom,
         -2},
        {"small sheet: out from there goes back to the fit",
         50,
         40,
         800,
         600,
         kMaxZoom,
         {100, 80},
         WheelStep::Out,
         15.0 / kMaxZoom,
         15.0,
         -3},
        {"on the sheet's left edge",
         800,
         700,
         200,
         350,
         1.0,
         {-5, 80},
         WheelStep::In,
         std::nullopt,
         1.0,
         0},
        {"on its top edge",
         800,
         700,
         200,
         350,
         1.0,
         {100, -7},
         WheelStep::None,
         std::nullopt,
         1.0,
         0},
        {"below it", 800, 700, 200, 350, 0.25, {100, 300}, WheelStep::In, std::nullopt, 0.25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window's origin (5, 7) makes pointer (100, 80) canvas (105, 87). At 0.25 the sheet
        // spans 200 x 175 on the canvas, so pointer y 300 (canvas 307) is below it, and pointer x
        // -5, canvas 0, on its edge, counts as off the sheet.
        Viewport viewport =
            viewportAt(c.width, c.height, 2, c.canvasWidth, c.canvasHeight, c.start, {5, 7});
        const Point under = viewport.transform()->mapToSheet(c.pointer);
        // WheelStep::None over the sheet still gives a step, with factor 1, while a pointer off
        // the sheet gives no step at all.
        const std::optional<view::ZoomStep> step = viewport.wheel(c.pointer, c.step);
        ASSERT_EQ(step.has_value(), c.factor.has_value());
        if (step) {
            EXPECT_NEAR(step->factor, *c.factor, 1e-12);
            EXPECT_EQ(step->about, (Point{c.pointer.x + 5, c.pointer.y + 7}))
                << "about the pointer, in canvas coordinates";
            expectNear(viewport.transform()->mapToSheet(c.pointer), under, 1e-9,
                       "the sheet point under the pointer stays");
        }
        EXPECT_NEAR(viewport.zoom(), c.zoom, 1e-12);
        // asked follows the new zoom: 0.325 reads level 1, and the largest zoom asks -2.
        EXPECT_EQ(viewport.level().asked, c.asked);
    }
}

TEST(ViewportWheel, LimitsAreSetExactly) {
    Viewport viewport = viewportAt(800, 700, 2, 200, 350, 0.25);
    // Twelve steps multiply 0.25 by 1.3 each time; the thirteenth would give about 7.57 and is
    // clamped to maxZoom exactly, and thirteen steps out must then land on 0.25 exactly, not
    // merely near it.
    for (int step = 0; step < 13; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(viewport.wheel({10, 10}, WheelStep::In));
        if (step < 12) {
            ASSERT_NEAR(viewport.zoom(), 0.25 * std::pow(1.3, step + 1), 1e-12);
        }
    }
    EXPECT_EQ(viewport.zoom(), viewport.maxZoom()) << "the 13th step stops at 1.3^7 exactly";
    EXPECT_NEAR(viewport.maxZoom(), 6.2748517, 1e-7);
    EXPECT_FALSE(viewport.wheel({10, 10}, WheelStep::In));
    for (int step = 0; step < 13; ++step)
        ASSERT_TRUE(viewport.wheel({10, 10}, WheelStep::Out));
    EXPECT_EQ(viewport.zoom(), 0.25) << "the last step out lands on the fit exactly";
    EXPECT_FALSE(viewport.wheel({10, 10}, WheelStep::Out));
}

TEST(ViewportZoomTo, ScalesAboutTheCanvasOriginAndChoosesTheLevel) {
    Viewport viewport = viewportAt(800, 700, 2, 200, 350, 0.25);
    // The factor is new zoom over old, 2.0 / 0.25 = 8, about canvas (0, 0), so the 200 x 175
    // fitted rectangle becomes 1600 x 1400.
    const view::ZoomStep step = viewport.zoomTo(2.0);
    EXPECT_EQ(step.factor, 8.0);
    EXPECT_EQ(step.about, (Point{0, 0}));
    EXPECT_EQ(viewport.zoom(), 2.0);
    EXPECT_EQ(viewport.level().asked, -1);
    EXPECT_EQ(viewport.transform()->sheetOnCanvas(), (Box{0, 0, 1600, 1400}));
    // Opening a sheet resets the zoom to 1 and puts the rectangle, at the sheet's own size, at the
    // canvas origin.
    viewport.openSheet(800, 700, 2);
    EXPECT_EQ(viewport.zoom(), 1.0) << "a new sheet starts at zoom 1";
    EXPECT_EQ(viewport.level().asked, 0);
    EXPECT_EQ(viewport.transform()->sheetOnCanvas(), (Box{0, 0, 800, 700}));

    Viewport empty;
    empty.zoomTo(0.7);
    EXPECT_EQ(empty.level().asked, -1) << "no levels yet: capped below level 0";
    EXPECT_EQ(empty.level().scale, 0.7);
}

TEST(ViewportZoomOnto, CentresTheBoxAndFillsTwoThirdsWithinTheLimits) {
    struct Case {
        std::string what;
        int width, height;
        Box box;
        double margin;
        double zoom;
        Point centre;
    };
    // A full-HD window; an A0 sheet at 150 dpi fits at 1080 / 5100.
    const std::vector<Case> cases = {
        {"width decides", 6600, 5100, {1000, 2000, 1600, 2300}, 0, 2.0 / 3 * 3.2, {1300, 2150}},
        {"height decides, with a margin",
         6600,
         5100,
         {0, 0, 100, 200},
         25,
         2.0 / 3 * 4.32,
         {50, 100}},
        {"a small box stops at the largest zoom",
         6600,
         5100,
         {10, 10, 20, 20},
         5,
         kMaxZoom,
         {15, 15}},
        {"the whole sheet stops at the fit",
         6600,
         5100,
         {0, 0, 6600, 5100},
         50,
         1080.0 / 5100,
         {3300, 2550}},
        {"a sheet fitted above the largest zoom keeps its fit",
         50,
         40,
         {10, 10, 20, 20},
         0,
         1080.0 / 40,
         {15, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Viewport viewport = viewportAt(c.width, c.height, 1, 1920, 1080, 1.0);
        // zoomOnto is called on a const viewport, so it only works out a target and changes
        // nothing.
        const view::ZoomTarget target = viewport.zoomOnto(c.box, c.margin);
        EXPECT_NEAR(target.zoom, c.zoom, 1e-12);
        EXPECT_EQ(target.centre, c.centre);
    }
}

TEST(ViewportZoomAbout, StaysWithinTheLimitsAndKeepsThePointUnderTheGivenWindowPoint) {
    // A 800 x 700 sheet fitted into 200 x 350: minZoom 0.25.
    struct Case {
        std::string what;
        double start, asked;
        std::optional<double> zoom;
    };
    // The limits work as for the wheel: asking below the fit gives the fit, and asking above the
    // largest zoom gives the largest. From a zoom already at the limit in that direction there is
    // no step, and the zoom is left unchanged.
    const std::vector<Case> cases = {
        {"one step in", 0.5, 0.65, 0.65},
        {"one step out", 0.5, 0.5 / 1.3, 0.5 / 1.3},
        {"actual pixels", 0.25, 1.0, 1.0},
        {"out past the fit stops at it", 0.3, 0.1, 0.25},
        {"in past the largest zoom stops at it", 6.0, 9.0, kMaxZoom},
        {"at the fit already", 0.25, 0.1, std::nullopt},
        {"at the largest zoom already", kMaxZoom, 7.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The origin (10, 20) keeps the fixed point away from the canvas origin.
        Viewport viewport = viewportAt(800, 700, 2, 200, 350, c.start, {10, 20});
        const Point middle{100, 175};
        const Point under = viewport.transform()->mapToSheet(middle);
        const std::optional<view::ZoomStep> step = viewport.zoomAbout(middle, c.asked);
        ASSERT_EQ(step.has_value(), c.zoom.has_value());
        if (!step) {
            EXPECT_EQ(viewport.zoom(), c.start);
            continue;
        }
        EXPECT_NEAR(viewport.zoom(), *c.zoom, 1e-12);
        EXPECT_NEAR(step->factor, *c.zoom / c.start, 1e-12);
        expectNear(viewport.transform()->mapToSheet(middle), under, 1e-9,
                   "the point under the window's middle stays");
    }
}

TEST(CentredOrigin, PutsTheSheetPointAtTheWindowsMiddleToAWholePixel) {
    struct Case {
        std::string what;
        Box sheetOnCanvas;
        double zoom;
        Point sheet;
        Point origin;
    };
    // The origin is the sheet point's canvas position minus half the window: 400 - 100 = 300 and
    // 300 - 50 = 250 in the first case; in the last, 10.5 - 100 = -89.5 rounds to -90 and 10.25 -
    // 50 = -39.75 rounds to -40. The transform's own origin, (7, 9), takes no part.
    const std::vector<Case> cases = {
        {"the sheet's middle at zoom 1", {0, 0, 800, 600}, 1.0, {400, 300}, {300, 250}},
        {"zoomed in, the sheet moved on the canvas",
         {-50, 30, 1550, 1230},
         2.0,
         {100, 40},
         {50, 60}},
        {"a corner leaves the window beyond the sheet", {0, 0, 400, 300}, 0.5, {0, 0}, {-100, -50}},
        {"to the nearest whole pixel", {0, 0, 100, 100}, 1.0, {10.5, 10.25}, {-90, -40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewTransform view(c.sheetOnCanvas, c.zoom, {7, 9}, 200, 100);
        EXPECT_EQ(view::centredOrigin(view, c.sheet), c.origin);
    }
}

TEST(SheetPixelsUnder, RoundsEachEdgeToThePixelEdgeAndClipsToTheSheet) {
    // A 100 x 80 sheet at zoom 2 whose corner is at window (10, 20).
    const ViewTransform view({0, 0, 200, 160}, 2.0, {-10, -20}, 300, 200);
    struct Case {
        std::string what;
        Point a, b;
        std::optional<compare::SheetBox> box;
    };
    // Here a sheet point is (window + (10, 20)) / 2... rather, (window - (10, 20)) / 2: (30, 40)
    // is sheet (10, 10) and (50, 80) is sheet (20, 30), giving a box at (10, 10) that is 10 wide
    // and 20 high. Each edge rounds to the nearest pixel edge: 30.9 maps to 10.45, giving 10, and
    // 51.1 to 20.55, giving 21. Boxes are clipped to 100 x 80; one that rounds to no width, or
    // lies past x 100, gives none.
    const std::vector<Case> cases = {
        {"on whole pixels", {30, 40}, {50, 80}, compare::SheetBox{10, 10, 10, 20}},
        {"corners in either order", {50, 80}, {30, 40}, compare::SheetBox{10, 10, 10, 20}},
        {"to the nearest pixel edge",
         {30.9, 41.1},
         {51.1, 80.9},
         compare::SheetBox{10, 11, 11, 19}},
        {"past the sheet's corners", {0, 0}, {290, 190}, compare::SheetBox{0, 0, 100, 80}},
        {"less than a pixel", {30, 40}, {30.8, 40.8}, std::nullopt},
        {"wholly off the sheet", {250, 10}, {290, 190}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(view::sheetPixelsUnder(view, c.a, c.b, 100, 80), c.box);
    }
}

// --- The window over the canvas ---------------------------------------------------

TEST(ViewportScrollHome, PutsAFittedSheetsCornerAtTheWindowsWhereverTheWindowStood) {
    struct Case {
        std::string what;
        // Where the window goes, and the wheel notch in about a pointer there,
        // before the fit.
        Point pannedTo;
        std::optional<Point> zoomedAbout;
    };
    const std::vector<Case> cases = {
        {"at the start", {0, 0}, std::nullopt},
        {"at the sheet's far end", {200, 0}, std::nullopt},
        {"zoomed in about a pointer, the sheet's corner at a fraction of a pixel",
         {0, 0},
         Point{137, 91}},
        {"scrolled into the sheet, then zoomed", {120, 0}, Point{50, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At zoom 0.5 the 800 x 700 sheet is 400 x 350 on the canvas, so in a 200-wide window a
        // pan to 200 reaches its far end.
        Viewport viewport = viewportAt(800, 700, 2, 200, 350, 0.5);
        viewport.settleRegion();
        viewport.markPan(0, 0);
        viewport.panTo(-static_cast<int>(c.pannedTo.x), -static_cast<int>(c.pannedTo.y));
        if (c.zoomedAbout) {
            ASSERT_TRUE(viewport.wheel(*c.zoomedAbout, WheelStep::In));
            viewport.settleRegion();
        }
        viewport.zoomTo(*viewport.fit(200, 350));
        viewport.settleRegion();
        viewport.scrollHome();
        ASSERT_TRUE(viewport.settleRegion());
        // Zooms scale about points that need not be whole pixels: the corner
        // is at the window's to within the pixel the scroll region starts at.
        const Point corner = viewport.transform()->mapToView({0, 0});
        EXPECT_GT(corner.x, -1.0);
        EXPECT_LT(corner.x, 1.0);
        EXPECT_GT(corner.y, -1.0);
        EXPECT_LT(corner.y, 1.0);
        // The window covers the fitted sheet, which is thus the whole region.
        const Box sheet = viewport.transform()->sheetOnCanvas();
        const view::PixelBox region = *viewport.scrollRegion();
        EXPECT_EQ(region, (view::PixelBox{static_cast<int>(sheet.x1), static_cast<int>(sheet.y1),
                                          static_cast<int>(sheet.x2), static_cast<int>(sheet.y2)}));
        // scrollHome leaves the origin at the region's start on both axes.
        EXPECT_EQ(region.x1, viewport.axis(Axis::Horizontal).origin());
        EXPECT_EQ(region.y1, viewport.axis(Axis::Vertical).origin());
    }
}

TEST(ViewportCentreOn, PutsTheSheetPointInTheMiddleEvenPastTheSheetsEdge) {
    struct Case {
        std::string what;
        Point sheet;
        Point origin;
        view::PixelBox region;
    };
    // A 400 x 300 sheet at zoom 0.5 (200 x 150 canvas pixels) in a 200 x 100
    // window.
    const std::vector<Case> cases = {
        {"the sheet's middle", {200, 150}, {0, 25}, {0, 0, 200, 150}},
        {"its top-left corner", {0, 0}, {-100, -50}, {-100, -50, 200, 150}},
        {"its bottom-right corner", {400, 300}, {100, 100}, {0, 0, 300, 200}},
        {"to the nearest whole pixel", {101, 100}, {-50, 0}, {-50, 0, 200, 150}},
    };
    // At zoom 0.5 the sheet is 200 x 150 on the canvas. Centring puts a sheet point at half its
    // coordinates minus half the 200 x 100 window, so (0, 0) gives (-100, -50), and the region
    // grows to -100..200 by -50..150 to hold the window. (101, 100) gives 50.5 - 100 = -49.5,
    // rounded to -50.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Viewport viewport = viewportAt(400, 300, 1, 200, 100, 0.5);
        viewport.settleRegion();
        viewport.centreOn(c.sheet);
        EXPECT_EQ(viewport.transform()->origin(), c.origin);
        EXPECT_EQ(viewport.scrollRegion(), c.region);
        // A redraw there keeps the window where it is.
        viewport.settleRegion();
        EXPECT_EQ(viewport.transform()->origin(), c.origin);
        expectNear(viewport.transform()->mapToView(c.sheet), {100, 50}, 0.5, "in the middle");
    }
}

// The tile shown stays where it was put on the canvas, and each zoom moves
// its corner as it moves the sheet's; only a new tile replaces it.
TEST(ViewportTile, ZoomsMoveTheTilesCornerWithTheSheet) {
    Viewport viewport = viewportAt(300, 200, 2, 160, 120, 1.0);
    viewport.settleRegion();
    const view::VisibleTile tile = *viewport.tileToShow();
    EXPECT_EQ(tile.at, (Point{0, 0}));
    // The tile goes to canvas (0, 0), but tileInWindow stays empty until placeTile is called.
    EXPECT_EQ(viewport.tileInWindow(), std::nullopt) << "none placed yet";
    viewport.placeTile(tile.at);
    for (const Point pointer : {Point{80, 60}, Point{13, 101}, Point{151, 7}}) {
        SCOPED_TRACE(std::to_string(pointer.x) + ", " + std::to_string(pointer.y));
        ASSERT_TRUE(viewport.wheel(pointer, WheelStep::In));
        const Point corner = viewport.transform()->mapToView({0, 0});
        // After each notch, the placed tile shows where the sheet's corner does, rounded to whole
        // window pixels.
        EXPECT_EQ(viewport.tileInWindow(), (Point{std::round(corner.x), std::round(corner.y)}));
    }
    // A unit scroll moves the origin, so the tile's place in the window changes while its place on
    // the canvas does not.
    viewport.scroll(Axis::Horizontal,
                    view::ScrollCommand::scroll(1, view::ScrollCommand::Unit::Units));
    const Point corner = viewport.transform()->mapToView({0, 0});
    EXPECT_EQ(viewport.tileInWindow(), (Point{std::round(corner.x), std::round(corner.y)}))
        << "scrolling moves the window, not the tile";
}

// Cleared: the sheet and its tile are off the canvas, so nothing maps, zooms
// about a point or asks for a tile, while a fit still knows the last sheet's
// size.
TEST(ViewportClear, LeavesTheWindowAndTheLastSheetsSize) {
    Viewport viewport = viewportAt(800, 700, 2, 200, 350, 0.25);
    viewport.settleRegion();
    viewport.placeTile(viewport.tileToShow()->at);
    viewport.clear();
    EXPECT_EQ(viewport.transform(), std::nullopt);
    EXPECT_EQ(viewport.tileInWindow(), std::nullopt);
    EXPECT_EQ(viewport.tileToShow(), std::nullopt);
    EXPECT_FALSE(viewport.settleRegion());
    EXPECT_FALSE(viewport.wheel({100, 80}, WheelStep::In));
    EXPECT_FALSE(viewport.zoomAbout({100, 80}, 1.0));
    // The zoom survives the clear.
    EXPECT_EQ(viewport.zoom(), 0.25);

    // Both 400 / 800 and 350 / 700 are 0.5, so the fit still uses the 800 x 700 sheet.
    EXPECT_EQ(viewport.fit(400, 350), 0.5) << "the last sheet's size";
    viewport.zoomTo(0.5);
    EXPECT_EQ(viewport.zoom(), 0.5);
    EXPECT_TRUE(viewport.hasSheet());
    EXPECT_EQ(viewport.scrollRegion(), (view::PixelBox{0, 0, 200, 175}))
        << "the last region still confines the window";

    // A new sheet brings the transform back at zoom 1, with its 400 x 400 rectangle at the canvas
    // origin.
    viewport.openSheet(400, 400, 1);
    EXPECT_EQ(viewport.zoom(), 1.0);
    EXPECT_EQ(viewport.transform()->sheetOnCanvas(), (Box{0, 0, 400, 400}));
}
