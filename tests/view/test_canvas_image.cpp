/*
 * Drives CanvasImage, a scrolling and zooming view of a composed sheet, through a real Qt widget.
 * Each test sizes a host so the canvas is an exact pixel size, then opens a sheet built from a
 * per-pixel colour rule. It then sends zoom, scroll, wheel, mouse or key input and checks the
 * zoom, pyramid level, geometry, redraw count and grabbed pixels. The SheetView fixture counts
 * viewChanged signals as redraws and maps window points to sheet points through the view's
 * transform. Most expected numbers follow from the fit; for example, an 800 × 700 sheet in a 200 ×
 * 350 window fits at 0.25, limited by its width.
 */
#include "view/canvas_image.h"
#include "view/tile_picture.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace tessaline;
using compare::ComposedSheet;
using view::Axis;
using view::CanvasImage;
using view::ScrollCommand;
using view::WheelStep;

namespace {

using PixelRule = std::function<std::array<std::uint8_t, 3>(int x, int y)>;

// Writes each pixel's three bytes at row(y) + 3x, so rows are interleaved RGB.
ComposedSheet sheetOf(int width, int height, const PixelRule& rule) {
    ComposedSheet sheet(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto rgb = rule(x, y);
            std::copy(rgb.begin(), rgb.end(), sheet.row(y) + 3 * x);
        }
    return sheet;
}

ComposedSheet flatSheet(int width, int height, std::array<std::uint8_t, 3> rgb) {
    return sheetOf(width, height, [rgb](int, int) { return rgb; });
}

// Every pixel tells where it is.
std::array<std::uint8_t, 3> positionCode(int x, int y) {
    // For the sheet sizes used here (up to 1200 × 800), red and green carry x and y modulo 251 and
    // 241, and blue counts the wraps, so a pixel's position can be read back.
    return {static_cast<std::uint8_t>(x % 251), static_cast<std::uint8_t>(y % 241),
            static_cast<std::uint8_t>((x / 251) * 40 + (y / 241) * 7)};
}

// 10 x 10 blocks of different colours.
std::array<std::uint8_t, 3> blockCode(int x, int y) {
    // Red steps by 8 per block column and green by 12 per block row, while blue alternates 0 and
    // 255 as a checkerboard; a 300 × 200 sheet stays below 256 in every channel.
    return {static_cast<std::uint8_t>((x / 10) * 8), static_cast<std::uint8_t>((y / 10) * 12),
            static_cast<std::uint8_t>(((x / 10 + y / 10) % 2) * 255)};
}

std::array<std::uint8_t, 3> rgbAt(const QImage& image, int x, int y) {
    // Alpha is dropped, so comparisons see only the colour.
    const QRgb pixel = image.pixel(x, y);
    return {static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
            static_cast<std::uint8_t>(qBlue(pixel))};
}

std::array<std::uint8_t, 3> rgbAt(const ComposedSheet& sheet, int x, int y) {
    const std::uint8_t* p = sheet.row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

class SheetView : public ::testing::Test {
protected:
    // host must be declared before image: members are destroyed in reverse order, so image goes
    // first instead of being deleted as host's child and then again as a member.
    QWidget host;
    CanvasImage image{&host};
    // Redraws that made a tile, as viewChanged tells them.
    int redraws = 0;

    void SetUp() override {
        // With zero margins the canvas gets the whole host except the scrollbars, which windowOf
        // counts on.
        auto* layout = new QGridLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&image, 0, 0);
        QObject::connect(&image, &CanvasImage::viewChanged, [this] { ++redraws; });
    }

    // Makes the canvas exactly width x height pixels, configured and actual.
    void windowOf(int width, int height) {
        image.setConfiguredSize(QSize(width, height));
        // Adds the scrollbars' hinted thickness so that the canvas itself comes out width ×
        // height; processEvents lets the layout apply the size before the check.
        host.resize(width + image.verticalScrollBar()->sizeHint().width(),
                    height + image.horizontalScrollBar()->sizeHint().height());
        host.show();
        QApplication::processEvents();
        // An ASSERT here ends only this helper, not the calling test.
        ASSERT_EQ(image.canvas()->size(), QSize(width, height));
    }

    view::Box sheetBox() const { return image.transform()->sheetOnCanvas(); }
    // Whole-pixel scroll offsets of the zoomed sheet; at zoom 1 on a 300 × 200 sheet, moveTo(0.3)
    // and moveTo(0.25) give (90, 50).
    QPoint origin() const {
        return {image.viewGeometry().axis(Axis::Horizontal).origin(),
                image.viewGeometry().axis(Axis::Vertical).origin()};
    }
    QImage painted() { return image.canvas()->grab().toImage(); }

    // The sheet point under a window point, in sheet pixels.
    QPointF sheetPointAt(QPointF windowPoint) const {
        const view::Point at = image.transform()->mapToSheet({windowPoint.x(), windowPoint.y()});
        return {at.x, at.y};
    }

    void turnWheel(QPointF at, int angle) {
        // The vertical angle delta carries the turn, and 120 is one notch in Qt's convention; the
        // event goes straight to the canvas, not through the window system.
        QWheelEvent turn(at, image.canvas()->mapToGlobal(at), QPoint(), QPoint(0, angle),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(image.canvas(), &turn);
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, image.canvas()->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(image.canvas(), &event);
    }

    void zoomToMaximumAt(QPointF at) {
        // Stops after 40 notches so that a wheel which never reaches the limit fails instead of
        // looping forever.
        for (int step = 0; step < 40 && image.zoom() != image.maxZoom(); ++step)
            turnWheel(at, 120);
        ASSERT_EQ(image.zoom(), image.maxZoom());
    }
};

// --- Fitting --------------------------------------------------------------

TEST_F(SheetView, FitsALargeSheetIntoTheWindowFromACoarserLevel) {
    windowOf(200, 350);
    image.openSheet(flatSheet(800, 700, {9, 99, 199}));

    // Width gives 200 / 800 = 0.25 and height 350 / 700 = 0.5, so the smaller ratio sets the fit.
    EXPECT_EQ(image.minZoom(), 0.25);
    EXPECT_EQ(image.zoom(), 0.25);
    // The pyramid holds the full sheet and one half-size level of 400 × 350.
    ASSERT_EQ(image.pyramid().size(), 2u);
    EXPECT_EQ(image.pyramid()[1].width(), 400);
    EXPECT_EQ(image.pyramid()[1].height(), 350);
    EXPECT_EQ(image.level().asked, 1) << "level 2 is asked for; level 1 is the coarsest";
    EXPECT_EQ(image.level().scale, 0.5);
    // 800 × 700 at 0.25 is 200 × 175, placed at the top-left corner.
    EXPECT_EQ(sheetBox(), (view::Box{0, 0, 200, 175}));
    EXPECT_EQ(origin(), QPoint(0, 0)) << "the sheet's top-left corner at the window's";
    EXPECT_EQ(image.viewGeometry().scrollRegion(), (view::PixelBox{0, 0, 200, 175}));
    EXPECT_EQ(image.viewGeometry().tileInWindow(), (view::Point{0, 0}));
    EXPECT_EQ(image.tileSize(), QSize(200, 175));
    EXPECT_EQ(redraws, 1) << "the fit makes one tile";
    EXPECT_EQ(host.focusWidget(), &image) << "keys go to the view";
}

// A pyramid made elsewhere (the window's cache of composed sheets) is shown
// without a copy, exactly as the view shows a sheet of its own, and a sheet
// opened after it never writes into it.
TEST_F(SheetView, SharesAMadePyramidAndNeverWritesIntoIt) {
    windowOf(200, 350);
    const std::shared_ptr<const view::Pyramid> made =
        view::makePyramid(flatSheet(800, 700, {9, 99, 199}));
    image.openSheet(made);
    // Equal data pointers show that the view shows the shared pyramid without copying it.
    EXPECT_EQ(image.pyramid()[0].data(), (*made)[0].data());
    EXPECT_EQ(image.minZoom(), 0.25);
    EXPECT_EQ(image.tileSize(), QSize(200, 175));

    image.clear();
    image.openSheet(flatSheet(800, 700, {1, 2, 3}));
    EXPECT_NE(image.pyramid()[0].data(), (*made)[0].data());
    // Both levels of the shared pyramid keep the first colour after a new sheet is opened.
    EXPECT_EQ((*made)[0].row(0)[0], 9);
    EXPECT_EQ((*made)[1].row(0)[0], 9);
}

TEST_F(SheetView, PyramidOfAnOddSizedSheet) {
    windowOf(300, 200);
    image.openSheet(flatSheet(999, 600, {255, 255, 255}));
    ASSERT_EQ(image.pyramid().size(), 2u);
    // 999 halves to 499 by integer division, while 600 halves exactly.
    EXPECT_EQ(image.pyramid()[1].width(), 499);
    EXPECT_EQ(image.pyramid()[1].height(), 300);
    EXPECT_EQ(image.sheetWidth(), 999);
    EXPECT_EQ(image.sheetHeight(), 600);
}

TEST_F(SheetView, FitUsesTheConfiguredSizeNotTheActualOne) {
    windowOf(200, 350);
    image.openSheet(flatSheet(800, 700, {0, 0, 0}));
    turnWheel(QPointF(50, 50), 120);
    // Only the configured size changes and the widget keeps its size, so the fit must take 100 /
    // 800 = 0.125 (100 / 700 is larger) and make the height 87.5.
    image.setConfiguredSize(QSize(100, 100));
    image.fitSheet();
    EXPECT_EQ(image.minZoom(), 0.125);
    EXPECT_EQ(image.zoom(), 0.125);
    const view::Box box = sheetBox();
    EXPECT_NEAR(box.width(), 100, 1e-9);
    EXPECT_NEAR(box.height(), 87.5, 1e-9);
    // The zoom scales about the canvas origin, so the sheet's corner keeps
    // the fraction of a pixel that the wheel left it at.
    EXPECT_GT(box.x1 - origin().x(), -1.0);
    EXPECT_LE(box.x1 - origin().x(), 0.0);
    EXPECT_GT(box.y1 - origin().y(), -1.0);
    EXPECT_LE(box.y1 - origin().y(), 0.0);
}

// --- Painting -------------------------------------------------------------

TEST_F(SheetView, PaintsTheSheetWhereTheGeometrySays) {
    windowOf(160, 120);
    const ComposedSheet sheet = sheetOf(300, 200, positionCode);
    image.openSheet(sheet);
    image.zoomTo(1.0);
    image.scroll(Axis::Horizontal, ScrollCommand::moveTo(0.3));
    image.scroll(Axis::Vertical, ScrollCommand::moveTo(0.25));
    ASSERT_EQ(origin(), QPoint(90, 50));

    const QImage shown = painted();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(rgbAt(shown, x, y), rgbAt(sheet, x + 90, y + 50)) << x << ", " << y;
}

TEST_F(SheetView, PaintsMagnifiedPixelsWhereTheGeometrySays) {
    windowOf(160, 120);
    const ComposedSheet sheet = sheetOf(300, 200, blockCode);
    image.openSheet(sheet);
    zoomToMaximumAt(QPointF(70, 50));
    // A negative asked level means a zoom finer than the full-size sheet.
    EXPECT_LT(image.level().asked, 0);

    const QImage shown = painted();
    int checked = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            // Pixel centres are mapped, so each sample sits inside one window pixel.
            const QPointF at = sheetPointAt(QPointF(x + 0.5, y + 0.5));
            // Tiles are cut at whole level pixels, so stay a pixel and a half
            // away from block edges.
            const double inX = std::fmod(at.x(), 10.0), inY = std::fmod(at.y(), 10.0);
            if (inX < 1.5 || inX > 8.5 || inY < 1.5 || inY > 8.5)
                continue;
            ++checked;
            ASSERT_EQ(rgbAt(shown, x, y),
                      blockCode(static_cast<int>(at.x()), static_cast<int>(at.y())))
                << x << ", " << y;
        }
    // Guards against the edge filter skipping nearly everything and passing trivially.
    EXPECT_GT(checked, 4000);
}

TEST_F(SheetView, PaintsTheBackgroundBesideAFittedSheet) {
    windowOf(200, 350);
    image.setBackground(QColor(1, 2, 3));
    image.openSheet(flatSheet(800, 700, {9, 99, 199}));
    const QImage shown = painted();
    const std::array<std::uint8_t, 3> sheetColour{9, 99, 199}, background{1, 2, 3};
    for (int y = 0; y < 350; y += 7)
        for (int x = 0; x < 200; x += 7)
            ASSERT_EQ(rgbAt(shown, x, y), y < 175 ? sheetColour : background) << x << ", " << y;
}

TEST_F(SheetView, ResamplesBelowZoomOneAndSamplesAboveIt) {
    windowOf(160, 120);
    // One-pixel stripes: any blending shows up as a gray.
    const ComposedSheet sheet = sheetOf(300, 200, [](int x, int) -> std::array<std::uint8_t, 3> {
        // Alternating black and white columns; any filtering averages them into a gray.
        const std::uint8_t v = x % 2 ? 255 : 0;
        return {v, v, v};
    });
    image.openSheet(sheet);
    struct Case {
        double zoom;
        bool blended;
    };
    // Just below 1 the view resamples and must blend; from 1 up it samples, so only pure black or
    // white may appear. All three cases stay on level 0.
    for (const Case& c : {Case{0.99, true}, Case{1.0, false}, Case{1.01, false}}) {
        SCOPED_TRACE(c.zoom);
        image.fitSheet();
        image.zoomTo(c.zoom);
        image.scroll(Axis::Horizontal, ScrollCommand::moveTo(0.2));
        EXPECT_EQ(image.level().level(), 0);
        const QImage shown = painted();
        bool gray = false;
        for (int x = 0; x < 160; ++x)
            gray = gray || (qRed(shown.pixel(x, 60)) != 0 && qRed(shown.pixel(x, 60)) != 255);
        EXPECT_EQ(gray, c.blended);
    }
}

TEST_F(SheetView, ThinLinesStayVisibleAtTheFittedZoom) {
    // 2400 × 1800 into 400 × 300 fits at exactly 1/6, which lies between level 2 (1/4) and level 3
    // (1/8).
    windowOf(400, 300);
    // One-pixel lines 40 pixels apart, shown six times smaller: red ones down,
    // which only blue and green see, and blue ones across, which only red and
    // green see.
    const ComposedSheet sheet =
        sheetOf(2400, 1800, [](int x, int y) -> std::array<std::uint8_t, 3> {
            if (x % 40 == 20)
                return {255, 0, 0};
            if (y % 40 == 20)
                return {0, 0, 255};
            return {255, 255, 255};
        });
    image.openSheet(sheet);
    ASSERT_NEAR(image.zoom(), 1.0 / 6, 1e-12);
    EXPECT_EQ(image.level().asked, 2);

    const QImage shown = painted();
    auto windowPixel = [](int sheetPixel) {
        // Maps a sheet pixel's centre to its window column or row at 1/6; e.g. 20 gives 20.5 / 6 ≈
        // 3.4, so 3.
        return static_cast<int>((sheetPixel + 0.5) / 6);
    };
    // A row and a column halfway between lines of the other kind.
    const int row = windowPixel(160), column = windowPixel(1200);
    for (int line = 0; line < 60; ++line) {
        SCOPED_TRACE("red line " + std::to_string(line));
        const int x = windowPixel(40 * line + 20);
        int darkest = 255;
        // The line may land on a neighbouring window pixel, so the darkest of three is taken.
        for (int at = std::max(x - 1, 0); at <= std::min(x + 1, 399); ++at)
            darkest = std::min(darkest, qBlue(shown.pixel(at, row)));
        EXPECT_LT(darkest, 225);
        // The last line has no gap after it inside the sheet.
        if (line < 59) {
            EXPECT_GT(qBlue(shown.pixel(windowPixel(40 * line + 40), row)), 245) << "paper between";
        }
        // A red line keeps red at full strength, so it must not dim the red channel.
        EXPECT_GT(qRed(shown.pixel(x, row)), 245);
    }
    for (int line = 0; line < 45; ++line) {
        SCOPED_TRACE("blue line " + std::to_string(line));
        const int y = windowPixel(40 * line + 20);
        int darkest = 255;
        for (int at = std::max(y - 1, 0); at <= std::min(y + 1, 299); ++at)
            darkest = std::min(darkest, qRed(shown.pixel(column, at)));
        EXPECT_LT(darkest, 225);
        if (line < 44) {
            EXPECT_GT(qRed(shown.pixel(column, windowPixel(40 * line + 40))), 245)
                << "paper between";
        }
        EXPECT_GT(qBlue(shown.pixel(column, y)), 245);
    }
}

TEST_F(SheetView, ResizingTheCanvasRedrawsAtTheNewSize) {
    windowOf(160, 120);
    image.openSheet(sheetOf(300, 200, positionCode));
    image.zoomTo(2.0);
    ASSERT_EQ(image.tileSize(), QSize(160, 120));
    // 50 and 30 more pixels on the host give a canvas of 210 × 150.
    host.resize(host.width() + 50, host.height() + 30);
    QApplication::processEvents();
    ASSERT_EQ(image.canvas()->size(), QSize(210, 150));
    EXPECT_EQ(image.tileSize(), QSize(210, 150));
    EXPECT_EQ(image.zoom(), 2.0) << "the zoom stays";
}

TEST_F(SheetView, OpenSheetKeepsItsOwnCopy) {
    windowOf(160, 120);
    ComposedSheet sheet = flatSheet(100, 80, {200, 0, 0});
    image.openSheet(sheet);
    // Overwrites the caller's sheet; the redraw must still show the colour that was opened.
    std::fill(sheet.data(), sheet.data() + sheet.byteCount(), std::uint8_t{7});
    image.redraw();
    EXPECT_EQ(rgbAt(painted(), 10, 10), (std::array<std::uint8_t, 3>{200, 0, 0}));
}

// --- Wheel ----------------------------------------------------------------

TEST_F(SheetView, TheWheelAtALimitDoesNotRedraw) {
    windowOf(200, 350);
    image.openSheet(flatSheet(800, 700, {255, 255, 255}));
    const QPointF pointer(100, 80);
    zoomToMaximumAt(pointer);
    int before = redraws;
    const view::Box box = sheetBox();
    // Another notch at the maximum must leave zoom, placement and redraw count untouched.
    turnWheel(pointer, 120);
    EXPECT_EQ(image.zoom(), image.maxZoom());
    EXPECT_EQ(redraws, before) << "no redraw";
    EXPECT_EQ(sheetBox(), box);

    for (int step = 0; step < 40 && image.zoom() != image.minZoom(); ++step)
        turnWheel(pointer, -120);
    // The limit on the way out is the fit, 0.25.
    ASSERT_EQ(image.zoom(), 0.25);
    before = redraws;
    turnWheel(pointer, -120);
    EXPECT_EQ(image.zoom(), 0.25);
    EXPECT_EQ(redraws, before) << "no redraw";
}

TEST_F(SheetView, WheelKeepsTheSheetPointUnderThePointer) {
    windowOf(300, 200);
    image.openSheet(sheetOf(1200, 800, positionCode));
    const QPointF pointer(137, 91);
    // Each step multiplies the zoom by 1.3, so three steps from the fit of 0.25 give about 0.549.
    image.wheel(pointer, WheelStep::In);
    image.wheel(pointer, WheelStep::In);
    const QPointF before = sheetPointAt(pointer);
    const QPoint originBefore = origin();
    turnWheel(pointer, 120);
    EXPECT_NEAR(image.zoom(), 0.25 * std::pow(1.3, 3), 1e-12);
    EXPECT_EQ(origin(), originBefore);
    EXPECT_NEAR(sheetPointAt(pointer).x(), before.x(), 1e-9);
    EXPECT_NEAR(sheetPointAt(pointer).y(), before.y(), 1e-9);
    turnWheel(pointer, -120);
    EXPECT_NEAR(sheetPointAt(pointer).x(), before.x(), 1e-9);
    EXPECT_NEAR(sheetPointAt(pointer).y(), before.y(), 1e-9);
}

TEST_F(SheetView, WheelOutsideTheSheetOrOnItsEdgeDoesNothing) {
    windowOf(200, 350);
    image.openSheet(flatSheet(800, 700, {255, 255, 255}));
    const int before = redraws;
    // The fitted sheet spans (0, 0) to (200, 175).
    for (const QPointF at : {QPointF(0, 50), QPointF(100, 0), QPointF(100, 175), QPointF(100, 300),
                             QPointF(199.5, 175)}) {
        SCOPED_TRACE(std::to_string(at.x()) + ", " + std::to_string(at.y()));
        turnWheel(at, 120);
        turnWheel(at, -120);
        turnWheel(at, 40);
        EXPECT_EQ(image.zoom(), 0.25);
        EXPECT_EQ(redraws, before);
    }
}

TEST_F(SheetView, WheelDeltasAddUpToOneStepPer120AndOtherwiseRedrawWithoutZooming) {
    windowOf(200, 350);
    image.openSheet(flatSheet(800, 700, {255, 255, 255}));
    struct Turn {
        int angle;
        // The zoom after the turn, from the fit of 0.25.
        double zoom;
        int redraws;
    };
    // A fast turn is two steps; what does not make a whole step redraws, and
    // turning back drops it.
    for (const Turn& turn : {Turn{240, 0.25 * 1.3 * 1.3, 2}, Turn{-240, 0.25, 2}, Turn{40, 0.25, 1},
                             Turn{-15, 0.25, 1}}) {
        SCOPED_TRACE(turn.angle);
        const int before = redraws;
        turnWheel(QPointF(100, 80), turn.angle);
        EXPECT_NEAR(image.zoom(), turn.zoom, 1e-12);
        EXPECT_EQ(redraws - before, turn.redraws);
    }
    // Back at the fit, the sheet where it was (to a rounding of the zoom).
    const view::Box box = sheetBox();
    EXPECT_NEAR(box.x1, 0, 1e-9);
    EXPECT_NEAR(box.y1, 0, 1e-9);
    EXPECT_NEAR(box.x2, 200, 1e-9);
    EXPECT_NEAR(box.y2, 175, 1e-9);
}

// --- Dragging, keys and scrollbars ------------------------------------------

TEST_F(SheetView, DraggingWithTheRightOrMiddleButtonMovesTheSheetWithThePointer) {
    windowOf(160, 120);
    image.openSheet(sheetOf(300, 200, blockCode));
    struct Case {
        Qt::MouseButton button;
        bool drags;
    };
    for (const Case& c :
         {Case{Qt::RightButton, true}, Case{Qt::MiddleButton, true}, Case{Qt::LeftButton, false}}) {
        SCOPED_TRACE(c.button);
        image.fitSheet();
        // At zoom 2 the sheet is 600 × 400, so moveTo(0.4) gives an origin of (240, 160), with
        // room to move 40 and 30 further.
        image.zoomTo(2.0);
        image.scroll(Axis::Horizontal, ScrollCommand::moveTo(0.4));
        image.scroll(Axis::Vertical, ScrollCommand::moveTo(0.4));
        const QPoint start = origin();
        const QPointF grabbed = sheetPointAt(QPointF(100, 100));
        const auto colour = rgbAt(painted(), 100, 100);

        // The pointer moves by (-40, -30), so a drag must raise the origin by (40, 30) to keep the
        // grabbed sheet point under it.
        mouse(QEvent::MouseButtonPress, QPoint(100, 100), c.button, c.button);
        mouse(QEvent::MouseMove, QPoint(80, 90), Qt::NoButton, c.button);
        mouse(QEvent::MouseMove, QPoint(60, 70), Qt::NoButton, c.button);
        mouse(QEvent::MouseButtonRelease, QPoint(60, 70), c.button, Qt::NoButton);
        if (c.drags) {
            EXPECT_EQ(origin(), start + QPoint(40, 30));
            EXPECT_EQ(sheetPointAt(QPointF(60, 70)), grabbed);
            EXPECT_EQ(rgbAt(painted(), 60, 70), colour);
        } else {
            EXPECT_EQ(origin(), start);
        }
    }
}

TEST_F(SheetView, KeysScrollOneTenthOfTheWindowWhenTheLoopIsIdle) {
    windowOf(200, 150);
    image.openSheet(sheetOf(300, 200, positionCode));
    struct Case {
        std::string what;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode, keysym;
        QPoint moved;
    };
    // A tenth of 200 is 20 and a tenth of 150 is 15; E must move nothing.
    const std::vector<Case> cases = {
        {"D", Qt::Key_D, Qt::NoModifier, 40, 'd', {20, 0}},
        {"right", Qt::Key_Right, Qt::NoModifier, 114, 0xff53, {20, 0}},
        {"keypad 6", Qt::Key_6, Qt::KeypadModifier, 85, 0xffb6, {20, 0}},
        {"A", Qt::Key_A, Qt::NoModifier, 38, 'a', {-20, 0}},
        {"left", Qt::Key_Left, Qt::NoModifier, 113, 0xff51, {-20, 0}},
        {"keypad 4", Qt::Key_4, Qt::KeypadModifier, 83, 0xffb4, {-20, 0}},
        {"W", Qt::Key_W, Qt::NoModifier, 25, 'w', {0, -15}},
        {"up", Qt::Key_Up, Qt::NoModifier, 111, 0xff52, {0, -15}},
        {"keypad 8", Qt::Key_8, Qt::KeypadModifier, 80, 0xffb8, {0, -15}},
        {"S", Qt::Key_S, Qt::NoModifier, 39, 's', {0, 15}},
        {"down", Qt::Key_Down, Qt::NoModifier, 116, 0xff54, {0, 15}},
        {"keypad 2", Qt::Key_2, Qt::KeypadModifier, 88, 0xffb2, {0, 15}},
        {"E", Qt::Key_E, Qt::NoModifier, 26, 'e', {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image.fitSheet();
        image.zoomTo(2.0);
        image.scroll(Axis::Horizontal, ScrollCommand::moveTo(0.3));
        image.scroll(Axis::Vertical, ScrollCommand::moveTo(0.3));
        const QPoint start = origin();
        // 600 × 400 at zoom 2 with moveTo(0.3) puts the origin at (180, 120).
        ASSERT_EQ(start, QPoint(180, 120));
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, c.keysym, 0);
        QCoreApplication::sendEvent(image.canvas(), &press);
        // The press only queues the scroll; it takes effect once the event loop runs.
        EXPECT_EQ(origin(), start) << "not before the loop is idle";
        QApplication::processEvents();
        EXPECT_EQ(origin(), start + c.moved);
    }
}

TEST_F(SheetView, ScrollbarsShowTheViewAndMoveIt) {
    windowOf(160, 120);
    image.openSheet(sheetOf(300, 200, positionCode));
    QScrollBar& across = *image.horizontalScrollBar();
    QScrollBar& down = *image.verticalScrollBar();
    // value plus pageStep spans the bar's whole range, so positions divided by it are fractions of
    // the sheet.
    const double resolution = across.maximum() + across.pageStep();
    auto fractionOf = [&](const QScrollBar& bar) {
        return std::make_pair(bar.value() / resolution,
                              (bar.value() + bar.pageStep()) / resolution);
    };
    // Fitted, the sheet is all in view across and down, and both bars still
    // show.
    EXPECT_TRUE(across.isVisible());
    EXPECT_TRUE(down.isVisible());
    EXPECT_EQ(fractionOf(across), std::make_pair(0.0, 1.0));

    image.zoomTo(1.0);
    EXPECT_NEAR(fractionOf(across).first, 0.0, 1e-6);
    EXPECT_NEAR(fractionOf(across).second, 160.0 / 300, 1e-6);

    // A single step is a tenth of the 160-pixel window, 16.
    across.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(origin().x(), 16);
    EXPECT_NEAR(fractionOf(across).first, 16.0 / 300, 1e-6);
    down.triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page is nine tenths of 120, which is 108, but the 200-high sheet stops the origin at 200 -
    // 120 = 80.
    EXPECT_EQ(origin().y(), 80) << "nine tenths of 120, stopped by the sheet's end";
    EXPECT_NEAR(fractionOf(down).second, 1.0, 1e-6);
    // A quarter of the range is 300 / 4 = 75 pixels, and one step back gives 59.
    across.setSliderPosition(static_cast<int>(resolution / 4));
    EXPECT_EQ(origin().x(), 75);
    across.triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(origin().x(), 59);
    across.triggerAction(QAbstractSlider::SliderToMaximum);
    // The far end is 300 - 160 = 140.
    EXPECT_EQ(origin().x(), 140);
    across.triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(origin().x(), 0);
    EXPECT_EQ(image.tileSize(), QSize(160, 120));
}

// --- Smaller operations ---------------------------------------------------

TEST_F(SheetView, ZoomToZeroOrLessWritesALineAndZoomsToOne) {
    windowOf(200, 350);
    image.openSheet(flatSheet(800, 700, {255, 255, 255}));
    for (double s : {0.0, -2.5}) {
        image.fitSheet();
        testing::internal::CaptureStdout();
        image.zoomTo(s);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  s == 0.0 ? "SCALE (0.000000) IS LESS THAN OR EQUAL TO 0.0\n"
                           : "SCALE (-2.500000) IS LESS THAN OR EQUAL TO 0.0\n");
        EXPECT_EQ(image.zoom(), 1.0);
        // Zoom 1 shows the sheet at its full 800 × 700, still at the origin the fit left.
        EXPECT_EQ(sheetBox(), (view::Box{0, 0, 800, 700}));
    }
}

TEST(PictureThroughPpm, MakesThePixmapThroughAnEncodedImage) {
    const ComposedSheet raster = sheetOf(5, 3, positionCode);
    // Round-trips a 5 × 3 raster whose pixels all differ, so any shift or swapped channel would
    // show.
    const QImage image = view::pictureThroughPpm(raster).toImage();
    ASSERT_EQ(image.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(rgbAt(image, x, y), rgbAt(raster, x, y));
}

TEST_F(SheetView, BeforeAnySheetRedrawsAndTheWheelDoNothingWhileKeysMoveTheView) {
    windowOf(200, 150);
    image.redraw();
    image.fitSheet();
    turnWheel(QPointF(50, 50), 120);
    EXPECT_EQ(redraws, 0);
    // No sheet means no tile, and the zoom stays at its start of 1.
    EXPECT_TRUE(image.tileSize().isEmpty());
    EXPECT_EQ(image.zoom(), 1.0);
    EXPECT_FALSE(image.hasSheet());
    image.handleKey({39, 0});
    // Keys still move the view without a sheet: a tenth of 200 is 20.
    EXPECT_EQ(origin(), QPoint(20, 0));
}

TEST_F(SheetView, AfterTheViewIsClearedOnlyFitAndOpenSheetAct) {
    windowOf(200, 350);
    image.openSheet(flatSheet(800, 700, {255, 255, 255}));
    image.clear();
    const int before = redraws;
    image.redraw();
    turnWheel(QPointF(100, 80), 120);
    EXPECT_EQ(redraws, before);
    EXPECT_TRUE(image.tileSize().isEmpty());
    EXPECT_EQ(image.zoom(), 0.25);
    // After clear the canvas shows only the background.
    EXPECT_EQ(painted().pixel(100, 80), image.background().rgb()) << "the background only";

    image.setConfiguredSize(QSize(400, 350));
    image.fitSheet();
    // 400 / 800 and 350 / 700 both give 0.5, yet the fit builds no tile without a sheet.
    EXPECT_EQ(image.minZoom(), 0.5) << "the fit still knows the last sheet's size";
    EXPECT_TRUE(image.tileSize().isEmpty());

    image.setConfiguredSize(QSize(200, 350));
    // 400 × 400 in 200 × 350 fits at min(0.5, 0.875) = 0.5, which gives a 200 × 200 tile.
    image.openSheet(flatSheet(400, 400, {0, 0, 0}));
    EXPECT_EQ(image.zoom(), 0.5);
    EXPECT_EQ(image.tileSize(), QSize(200, 200));
}

} // namespace
