/*
 * Checks CanvasModel, a canvas of items seen through a scrollable window. It covers how a scroll
 * region confines the window's origin, how unit, page and fraction scrolls and scan drags move the
 * origin, which fractions the scrollbar callbacks receive after each change, and how items are
 * created, scaled, stacked and deleted.
 */
#include "view/canvas_model.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tessaline::view;

namespace {

// Sets both window sides first, since units, pages and confinement all depend on the window's
// length.
CanvasModel modelWith(int windowWidth, int windowHeight) {
    CanvasModel model;
    model.setWindowSize(windowWidth, windowHeight);
    return model;
}

} // namespace

TEST(CanvasModelConfinement, ShiftsTheViewByTheLeastAmount) {
    struct Case {
        std::string what;
        int regionStart, regionEnd, window, origin, confined;
    };
    // A region longer than the window must hold the window, so the origin is clamped to [start,
    // end - window]: 900 with 0..1000 and a 200 window gives 800. A shorter region must lie within
    // the window, so the origin is clamped to [end - window, start]: with 0..100 and 200, 10 gives
    // 0 and -150 gives -100.
    const std::vector<Case> cases = {
        {"long region, view before it", 0, 1000, 200, -50, 0},
        {"long region, view past its end", 0, 1000, 200, 900, 800},
        {"long region, view inside", 0, 1000, 200, 500, 500},
        {"region as long as the window", 0, 200, 200, 30, 0},
        {"short region, view starts inside it", 0, 100, 200, 10, 0},
        {"short region, view ends inside it", 0, 100, 200, -150, -100},
        {"short region already inside the view", 0, 100, 200, -50, -50},
        {"negative region", -300, -100, 100, 0, -200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasModel model = modelWith(c.window, c.window);
        // Move the origin first, while no region confines it.
        model.scanMark(0, 0);
        // A drag moves the origin by the mark minus the pointer, so dragging from 0 to -origin at
        // gain 1 sets the origin to +origin.
        model.scanDragTo(-c.origin, -c.origin, 1.0);
        ASSERT_EQ(model.originX(), c.origin);
        // Both axes get the same span in a square window, so both origins must be confined alike.
        model.setScrollRegion({c.regionStart, c.regionStart, c.regionEnd, c.regionEnd});
        EXPECT_EQ(model.originX(), c.confined);
        EXPECT_EQ(model.originY(), c.confined);
    }
}

TEST(CanvasModelScrolling, UnitsAreTenthsAndPagesNineTenthsOfTheWindow) {
    CanvasModel model = modelWith(805, 300);
    // 805 / 10 = 80.5, truncated to 80; two units back are 161, which lands at -81. A page of a
    // 300 window is 270, taking 90 to 360.
    model.xview(ScrollCommand::scroll(1, ScrollCommand::Unit::Units));
    EXPECT_EQ(model.originX(), 80);
    model.xview(ScrollCommand::scroll(-2, ScrollCommand::Unit::Units));
    EXPECT_EQ(model.originX(), -81);
    model.yview(ScrollCommand::scroll(3, ScrollCommand::Unit::Units));
    EXPECT_EQ(model.originY(), 90);
    model.yview(ScrollCommand::scroll(1, ScrollCommand::Unit::Pages));
    EXPECT_EQ(model.originY(), 360);
    model.xview(ScrollCommand::scroll(1000, ScrollCommand::Unit::Units));
    EXPECT_EQ(model.originX(), -81 + 80500);
}

TEST(CanvasModelScrolling, ScrollingStopsAtTheRegion) {
    CanvasModel model = modelWith(200, 100);
    // With a 200 x 100 window the largest origins are 1000 - 200 = 800 and 500 - 100 = 400.
    model.setScrollRegion({0, 0, 1000, 500});
    model.xview(ScrollCommand::scroll(1000, ScrollCommand::Unit::Units));
    model.yview(ScrollCommand::scroll(1000, ScrollCommand::Unit::Units));
    EXPECT_EQ(model.originX(), 800);
    EXPECT_EQ(model.originY(), 400);
    model.xview(ScrollCommand::scroll(-1000, ScrollCommand::Unit::Units));
    EXPECT_EQ(model.originX(), 0);
}

TEST(CanvasModelScrolling, MoveToPutsTheEdgeAtAFractionOfTheRegion) {
    CanvasModel model = modelWith(200, 100);
    model.setScrollRegion({-100, 50, 900, 550});
    // A fraction f puts the window's edge at start + f * length: -100 + 0.5 * 1000 = 400 across,
    // and 50 + 0.25 * 500 = 175 down.
    model.xview(ScrollCommand::moveTo(0.5));
    EXPECT_EQ(model.originX(), 400);
    model.xview(ScrollCommand::moveTo(0.0));
    EXPECT_EQ(model.originX(), -100);
    model.xview(ScrollCommand::moveTo(1.0));
    EXPECT_EQ(model.originX(), 700) << "the region's end confines the view";
    model.yview(ScrollCommand::moveTo(0.25));
    EXPECT_EQ(model.originY(), 175);
}

TEST(CanvasModelScan, DragWithGainOneKeepsTheMarkedPointUnderThePointer) {
    CanvasModel model = modelWith(200, 150);
    model.setScrollRegion({0, 0, 2000, 2000});
    model.xview(ScrollCommand::moveTo(0.15));
    model.yview(ScrollCommand::moveTo(0.1));
    ASSERT_EQ(model.originX(), 300);
    ASSERT_EQ(model.originY(), 200);
    const double markedX = model.canvasx(100), markedY = model.canvasy(100);
    model.scanMark(100, 100);
    // (mark - pointer) * gain is added to the origin at the mark: 300 + 40 = 340 and 200 + 30 =
    // 230.
    model.scanDragTo(60, 70, 1.0);
    EXPECT_EQ(model.originX(), 340);
    EXPECT_EQ(model.originY(), 230);
    EXPECT_EQ(model.canvasx(60), markedX);
    EXPECT_EQ(model.canvasy(70), markedY);
    // Every drag is measured from the mark, not from the last drag.
    model.scanDragTo(90, 100, 2.0);
    EXPECT_EQ(model.originX(), 320);
    EXPECT_EQ(model.originY(), 200);
    // Dragging far past the region's start stops at it.
    model.scanDragTo(5000, 5000, 1.0);
    EXPECT_EQ(model.originX(), 0);
    EXPECT_EQ(model.originY(), 0);
}

TEST(CanvasModelReports, ScrollbarsHearTheCoveredFractionsAfterEveryChange) {
    CanvasModel model = modelWith(200, 100);
    std::vector<std::pair<double, double>> horizontal, vertical;
    model.setXScrollCommand([&](double first, double last) {
        horizontal.push_back({first, last});
    });
    model.setYScrollCommand([&](double first, double last) { vertical.push_back({first, last}); });

    // Setting the region reports once on each axis: a 200 window over 0..1000 covers 0 to 0.2, and
    // a 100 window over a 50 region reports the whole range.
    model.setScrollRegion({0, 0, 1000, 50});
    ASSERT_EQ(horizontal.size(), 1u);
    EXPECT_EQ(horizontal.back(), std::make_pair(0.0, 0.2));
    EXPECT_EQ(vertical.back(), std::make_pair(0.0, 1.0)) << "a region shorter than the window";

    model.xview(ScrollCommand::moveTo(0.3));
    EXPECT_EQ(horizontal.back(), std::make_pair(0.3, 0.5));
    model.scanMark(0, 0);
    model.scanDragTo(-100, 0, 1.0);
    EXPECT_EQ(horizontal.back(), std::make_pair(0.4, 0.6));
    model.setWindowSize(400, 100);
    EXPECT_EQ(horizontal.back(), std::make_pair(0.4, 0.8));
    EXPECT_EQ(model.xFractions(), horizontal.back());
    // One horizontal report each for the region, the move, the drag and the resize.
    EXPECT_EQ(horizontal.size(), 4u);
}

TEST(CanvasModelItems, ScalingMovesCoordinatesAboutThePoint) {
    CanvasModel model;
    const ItemId rectangle = model.createRectangle(100, 50, 0, 0);
    const ItemId image = model.createImage(30, 40);
    EXPECT_EQ(model.coords(rectangle), (std::vector<double>{0, 0, 100, 50}));

    model.scaleAll(10, 20, 2.0, 0.5);
    // Each x goes to 10 + 2 * (x - 10) and each y to 20 + 0.5 * (y - 20): 0 becomes -10 and 10,
    // 100 becomes 190, 50 becomes 35, and the image's (30, 40) becomes (50, 30).
    EXPECT_EQ(model.coords(rectangle), (std::vector<double>{-10, 10, 190, 35}));
    EXPECT_EQ(model.coords(image), (std::vector<double>{50, 30}))
        << "an image moves its anchor only";
}

TEST(CanvasModelItems, LowerDeleteAndDeleteAll) {
    CanvasModel model;
    const ItemId first = model.createRectangle(0, 0, 1, 1);
    const ItemId second = model.createImage(0, 0);
    const ItemId third = model.createImage(5, 5);
    // Lowering moves the item to index 0 of items() and keeps the other items in their order.
    model.lower(third);
    ASSERT_EQ(model.items().size(), 3u);
    EXPECT_EQ(model.items()[0].id, third);
    EXPECT_EQ(model.items()[1].id, first);
    EXPECT_EQ(model.items()[2].id, second);

    model.deleteItem(first);
    EXPECT_TRUE(model.coords(first).empty());
    EXPECT_EQ(model.items().size(), 2u);
    model.deleteAll();
    EXPECT_TRUE(model.items().empty());
    EXPECT_TRUE(model.coords(second).empty());
    EXPECT_NE(model.createImage(0, 0), third) << "ids are not reused";
}
