/*
 * Checks ScrollAxis, one axis of a scrolled window: confining the origin to a region, unit, page
 * and fraction commands, panning from a mark, and the fractions of the region covered. Confinement
 * happens when the region is set, on every later move and when the window's length changes.
 */
#include "view/scroll_axis.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using tessaline::view::ScrollAxis;
using tessaline::view::ScrollCommand;
using tessaline::view::Span;
using Unit = ScrollCommand::Unit;

namespace {

// The window length is set first, so that a region given here confines the origin against that
// length at once.
ScrollAxis axisOf(int window, std::optional<Span> region = std::nullopt) {
    ScrollAxis axis;
    axis.setWindowLength(window);
    if (region)
        axis.setRegion(*region);
    return axis;
}

} // namespace

TEST(ScrollAxisConfinement, ShiftsTheWindowByTheLeastAmount) {
    struct Case {
        std::string what;
        Span region;
        int window, origin, confined;
    };
    // A long region clamps the origin to [start, end - window], a short one to [end - window,
    // start]; for 0..100 in a 200 window, -150 becomes -100 and -50 stays.
    const std::vector<Case> cases = {
        {"long region, window before it", {0, 1000}, 200, -50, 0},
        {"long region, window past its end", {0, 1000}, 200, 900, 800},
        {"long region, window inside", {0, 1000}, 200, 500, 500},
        {"region as long as the window", {0, 200}, 200, 30, 0},
        {"short region, window starts inside it", {0, 100}, 200, 10, 0},
        {"short region, window ends inside it", {0, 100}, 200, -150, -100},
        {"short region already inside the window", {0, 100}, 200, -50, -50},
        {"negative region", {-300, -100}, 100, 0, -200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Before any region the window goes anywhere.
        ScrollAxis axis = axisOf(c.window);
        axis.placeAt(c.origin);
        ASSERT_EQ(axis.origin(), c.origin);
        axis.setRegion(c.region);
        EXPECT_EQ(axis.origin(), c.confined);
        // Every later move is confined the same way.
        axis.placeAt(c.origin);
        EXPECT_EQ(axis.origin(), c.confined);
    }
    ScrollAxis shrinking = axisOf(200, Span{0, 1000});
    shrinking.placeAt(800);
    // Growing the window to 400 lowers the largest origin from 800 to 600, so the origin is pulled
    // back.
    shrinking.setWindowLength(400);
    EXPECT_EQ(shrinking.origin(), 600) << "a longer window is confined again";
}

TEST(ScrollAxisCommands, MoveByTenthsAndNineTenthsOrToAFractionOfTheRegion) {
    struct Step {
        std::string what;
        ScrollCommand command;
        int origin;
    };
    struct Case {
        std::string what;
        int window;
        std::optional<Span> region;
        std::vector<Step> steps;
    };
    // Each case's steps run on one axis, each from where the last left off. With an 805 window, a
    // unit is 80 (80.5 truncated), two units back reach 80 - 161 = -81, a page of 724 (724.5
    // truncated) reaches 643, and a thousand units add 80500. Without a region, moving to a
    // fraction gives 0. A 200 window pages by 180. For -100..900, 0.2506 gives 150.6, rounded to
    // 151.
    const std::vector<Case> cases = {
        {"no region, a window of 805",
         805,
         std::nullopt,
         {{"one unit", ScrollCommand::scroll(1, Unit::Units), 80},
          {"two back, truncated towards zero", ScrollCommand::scroll(-2, Unit::Units), -81},
          {"a page", ScrollCommand::scroll(1, Unit::Pages), -81 + 724},
          {"a thousand units", ScrollCommand::scroll(1000, Unit::Units), 643 + 80500},
          {"to a fraction of no region", ScrollCommand::moveTo(0.5), 0}}},
        {"scrolling stops at the region",
         200,
         Span{0, 1000},
         {{"far forward", ScrollCommand::scroll(1000, Unit::Units), 800},
          {"far back", ScrollCommand::scroll(-1000, Unit::Units), 0},
          {"a page", ScrollCommand::scroll(1, Unit::Pages), 180}}},
        {"to fractions of a region from -100 to 900",
         200,
         Span{-100, 900},
         {{"the middle", ScrollCommand::moveTo(0.5), 400},
          {"the start", ScrollCommand::moveTo(0.0), -100},
          {"the end, confined", ScrollCommand::moveTo(1.0), 700},
          {"to the nearest pixel", ScrollCommand::moveTo(0.2506), 151}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScrollAxis axis = axisOf(c.window, c.region);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            axis.apply(step.command);
            EXPECT_EQ(axis.origin(), step.origin);
        }
    }
}

TEST(ScrollAxisPan, TheMarkedPointStaysUnderThePointer) {
    ScrollAxis axis = axisOf(200, Span{0, 2000});
    axis.placeAt(300);
    // The mark at pointer 100 with origin 300 ties canvas point 400 to the pointer; panTo(60)
    // gives 300 + (100 - 60) = 340.
    axis.markPan(100);
    const int marked = axis.origin() + 100;
    axis.panTo(60);
    EXPECT_EQ(axis.origin(), 340);
    EXPECT_EQ(axis.origin() + 60, marked);
    // Every drag is measured from the mark, not from the last drag.
    axis.panTo(130);
    // Measured from the mark, not from 340: 300 + (100 - 130) = 270.
    EXPECT_EQ(axis.origin(), 270);
    // Dragging far past the region's start stops at it.
    axis.panTo(5000);
    EXPECT_EQ(axis.origin(), 0);
    axis.markPan(0);
    axis.panTo(-5000);
    // The new mark is at 0 with origin 0, so panTo(-5000) asks for 5000, which is clamped to 2000
    // - 200 = 1800.
    EXPECT_EQ(axis.origin(), 1800);
}

TEST(ScrollAxisFractions, AreTheCoveredPartOfTheRegion) {
    struct Case {
        std::string what;
        int window;
        std::optional<Span> region;
        int origin;
        std::pair<double, double> fractions;
    };
    // Fractions are (origin - start) / length and (origin + window - start) / length: -500 in
    // -1000..1000 with a 200 window gives 500 / 2000 = 0.25 and 700 / 2000 = 0.35. No region, an
    // empty region and a region shorter than the window all report the whole range.
    const std::vector<Case> cases = {
        {"no region", 200, std::nullopt, 50, {0.0, 1.0}},
        {"an empty region", 200, Span{40, 40}, 50, {0.0, 1.0}},
        {"at the start", 200, Span{0, 1000}, 0, {0.0, 0.2}},
        {"inside", 200, Span{0, 1000}, 300, {0.3, 0.5}},
        {"a region that does not start at 0", 200, Span{-1000, 1000}, -500, {0.25, 0.35}},
        {"a region shorter than the window", 200, Span{0, 50}, -100, {0.0, 1.0}},
        {"a window of 400", 400, Span{0, 1000}, 400, {0.4, 0.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScrollAxis axis = axisOf(c.window);
        axis.placeAt(c.origin);
        // The region is set after the origin is placed, so it confines the origin before the
        // fractions are read.
        if (c.region)
            axis.setRegion(*c.region);
        EXPECT_EQ(axis.fractions(), c.fractions);
    }
}
