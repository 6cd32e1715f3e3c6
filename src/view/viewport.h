#pragma once

#include "compare/change_regions.h"
#include "view/scroll_axis.h"

#include <algorithm>
#include <optional>

namespace tessaline::view {

// Three coordinate spaces meet in the sheet view, all in floating-point pixels
// with y growing downwards:
// - sheet: pixels of the composed sheet, (0, 0) at its top-left corner;
// - canvas: the unbounded space in which the sheet spans a rectangle that
//   every zoom scales, and in which the window moves;
// - window: pixels from the window's top-left corner, which lies at the view
//   origin (whole canvas pixels) of the canvas.

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle from (x1, y1) to (x2, y2), x1 <= x2 and y1 <= y2, in whichever
// space its user says.
struct Box {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;

    double width() const { return x2 - x1; }
    double height() const { return y2 - y1; }
    // True when `p` lies strictly between the left and right edges and
    // strictly between the top and bottom ones: a point on an edge is not in.
    bool containsStrictly(Point p) const { return x1 < p.x && p.x < x2 && y1 < p.y && p.y < y2; }
    friend bool operator==(const Box&, const Box&) = default;
};

// A rectangle of whole pixels, x2 and y2 exclusive.
struct PixelBox {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// Which pyramid level suits a zoom, and how its pixels map onto the canvas.
struct LevelChoice {
    // The level asked for, capped at the coarsest; a negative value (a zoom
    // above 1) stands for level 0.
    int asked = 0;
    // Canvas pixels per pixel of the level read.
    double scale = 1.0;
    // The level read.
    int level() const { return std::max(asked, 0); }
};

// For a zoom (canvas pixels per sheet pixel) below 1, the level with the most
// halvings n such that zoom * 2^n <= 1, capped at the coarsest of `levels`;
// for a zoom of 1 or more, level 0.
LevelChoice chooseLevel(double zoom, int levels);

// The mapping between sheet, canvas and window as the view stands at one
// moment. Exact in both directions: a round trip comes back to its start up to
// floating-point rounding; whole pixels enter only through the view origin.
// The painted tile follows it to within a canvas pixel, its corner being put
// at a whole pixel, and where a level pixel spans several canvas pixels, to
// within one level pixel, its crop being cut at whole level pixels.
class ViewTransform {
public:
    // `sheetOnCanvas`: the sheet's extent on the canvas, whose top-left corner
    // is sheet point (0, 0). `zoom`: canvas pixels per sheet pixel (above 0).
    // `origin`: the canvas point at the window's top-left corner. The window
    // is windowWidth x windowHeight.
    ViewTransform(const Box& sheetOnCanvas, double zoom, Point origin, int windowWidth,
                  int windowHeight)
        : m_sheet(sheetOnCanvas), m_zoom(zoom), m_origin(origin), m_windowWidth(windowWidth),
          m_windowHeight(windowHeight) {}

    const Box& sheetOnCanvas() const { return m_sheet; }
    double zoom() const { return m_zoom; }
    Point origin() const { return m_origin; }
    int windowWidth() const { return m_windowWidth; }
    int windowHeight() const { return m_windowHeight; }

    Point sheetToCanvas(Point sheet) const {
        return {m_sheet.x1 + sheet.x * m_zoom, m_sheet.y1 + sheet.y * m_zoom};
    }
    Point canvasToSheet(Point canvas) const {
        return {(canvas.x - m_sheet.x1) / m_zoom, (canvas.y - m_sheet.y1) / m_zoom};
    }
    Point canvasToWindow(Point canvas) const {
        return {canvas.x - m_origin.x, canvas.y - m_origin.y};
    }
    Point windowToCanvas(Point window) const {
        return {window.x + m_origin.x, window.y + m_origin.y};
    }
    // A sheet point's place in the window, and the sheet point at a window
    // position.
    Point mapToView(Point sheet) const { return canvasToWindow(sheetToCanvas(sheet)); }
    Point mapToSheet(Point window) const { return canvasToSheet(windowToCanvas(window)); }

    // The part of the canvas that the window shows.
    Box visibleCanvas() const {
        return {m_origin.x, m_origin.y, m_origin.x + m_windowWidth, m_origin.y + m_windowHeight};
    }

private:
    Box m_sheet;
    double m_zoom;
    Point m_origin;
    int m_windowWidth;
    int m_windowHeight;
};

// The scroll region for a sheet spanning `sheetOnCanvas` and a window showing
// `visible`, both in canvas coordinates. The sheet's box is truncated to whole
// pixels first. Along an axis on which the window covers the whole sheet the
// region is the sheet alone; along any other axis it spans the sheet and the
// window together.
PixelBox scrollRegionFor(const Box& sheetOnCanvas, const Box& visible);

// A redraw's picture: a part of one pyramid level resampled to the size of
// the sheet's visible part.
struct VisibleTile {
    // The pyramid level to read (0 is the sheet itself).
    int level = 0;
    // The part of that level to read, in its pixels: the exact visible part
    // cut at whole level pixels. Rounding may leave it empty or reaching past
    // the level's edge; the reader clips it to at least one level pixel.
    PixelBox crop;
    // The tile's size in canvas pixels (both at least 1).
    int width = 0;
    int height = 0;
    // Where the tile's top-left corner goes, in canvas coordinates.
    Point at;
    // More than one canvas pixel per level pixel: each canvas pixel samples
    // the nearest level pixel instead of filtering.
    bool magnified = false;
    friend bool operator==(const VisibleTile&, const VisibleTile&) = default;
};

// The tile that shows what the window `visible` sees of a sheet spanning
// `sheetOnCanvas` (both in canvas coordinates), read from the level that
// `level` names. None when less than a whole canvas pixel of the sheet is
// visible along either axis.
std::optional<VisibleTile> visibleTile(const Box& sheetOnCanvas, const Box& visible,
                                       const LevelChoice& level);

// One wheel notch, or a wheel turn that is not exactly one notch.
enum class WheelStep { In, Out, None };

// Turns the deltas of wheels and touchpads into whole notches of 120 units,
// the unit of one click of a common mouse wheel: a free-spinning wheel or a
// touchpad sends many small deltas, a fast turn one large delta, and each
// should zoom by the same step per 120 units as a click does.
class WheelAccumulator {
public:
    static constexpr int kNotch = 120;

    // Adds one event's delta (positive: away from the user, zoom in) and
    // returns the whole notches it completes, signed. What is left over waits
    // for the next event in the same direction; turning back drops it.
    int add(int delta) {
        if ((delta > 0 && m_rest < 0) || (delta < 0 && m_rest > 0))
            m_rest = 0;
        m_rest += delta;
        const int notches = m_rest / kNotch;
        m_rest -= notches * kNotch;
        return notches;
    }
    void reset() { m_rest = 0; }

private:
    int m_rest = 0;
};

// A change of zoom: the sheet and the tile are scaled by `factor` about
// `about` (canvas coordinates), the same factor in both directions. A point c
// becomes about + factor * (c - about).
struct ZoomStep {
    double factor = 1.0;
    Point about;
    Point apply(Point c) const {
        return {about.x + factor * (c.x - about.x), about.y + factor * (c.y - about.y)};
    }
};

// Where "zoom onto a box" leads: the zoom, and the sheet point to bring to the
// window's centre.
struct ZoomTarget {
    double zoom = 1.0;
    Point centre;
};

// The view origin (whole canvas pixels) that puts sheet point `sheet` at the
// middle of the window, for the mapping `view` (whose origin it replaces).
Point centredOrigin(const ViewTransform& view, Point sheet);

// The sheet pixels under the window rectangle with opposite corners `a` and
// `b` (window pixels, in either order), for the mapping `view`: each edge
// goes to the nearest pixel edge, and the box is clipped to the sheet of
// sheetWidth x sheetHeight pixels. None when it holds no whole pixel of the
// sheet.
std::optional<compare::SheetBox> sheetPixelsUnder(const ViewTransform& view, Point a, Point b,
                                                  int sheetWidth, int sheetHeight);

enum class Axis { Horizontal, Vertical };

// The geometry of the sheet view without any widget: the sheet's rectangle on
// the canvas and the zoom that scales it, the pyramid level that suits the
// zoom, the window onto the canvas and its scrolling, and where the tile on
// show lies. The widget feeds it events, redraws the tile it asks for and
// paints.
//
// The view starts empty: no sheet on the canvas, zoom 1. openSheet puts a
// sheet on it; clear takes the sheet (and its tile) off again, keeping its
// size for the next fit. Zooms scale the sheet's rectangle and the tile's
// corner together; the tile keeps its size until the next one replaces it.
class Viewport {
public:
    // The zoom step of one wheel notch.
    static constexpr double kZoomStep = 1.3;

    Viewport();

    // --- The sheet -------------------------------------------------------

    // A new sheet of width x height pixels, whose pyramid has `levels` levels:
    // zoom 1, level 0, the sheet spanning (0, 0) to (width, height) on the
    // canvas. The window stays where it is; the old tile stays too, until the
    // next redraw replaces it.
    void openSheet(int width, int height, int levels);
    // Takes the sheet and the tile off the canvas.
    void clear();
    // Whether a sheet has ever been opened.
    bool hasSheet() const { return m_hasSheet; }
    // The last sheet's size in pixels; 1 x 1 before the first sheet.
    int sheetWidth() const { return m_sheetWidth; }
    int sheetHeight() const { return m_sheetHeight; }

    // --- The zoom --------------------------------------------------------

    // Canvas pixels per sheet pixel.
    double zoom() const { return m_zoom; }
    // The largest zoom the wheel reaches, kZoomStep to the 7th power.
    double maxZoom() const { return m_maxZoom; }
    // The fitted zoom of the last fit, where zooming out with the wheel stops.
    double minZoom() const { return m_minZoom; }
    // The level chosen for the zoom.
    const LevelChoice& level() const { return m_level; }

    // Makes minZoom the zoom that fits the last sheet into a canvas of
    // width x height pixels and returns it, without zooming to it. None,
    // changing nothing, before the first sheet or for an empty one.
    std::optional<double> fit(int width, int height);
    // Sets the zoom to `zoom` (above 0), scaling about the canvas origin.
    ZoomStep zoomTo(double zoom);
    // One wheel event with the pointer at `windowPointer`. Nothing (none) when
    // no sheet is on the canvas, when the pointer is not strictly inside the
    // sheet, or for a notch towards a limit the zoom already stands at. A
    // notch in or out multiplies or divides the zoom by kZoomStep, stopping
    // exactly at the limit it would pass; any other step keeps the zoom but
    // still asks for a redraw (factor 1). The zoom is about the pointer.
    std::optional<ZoomStep> wheel(Point windowPointer, WheelStep step);
    // The zoom from the keyboard or a pinch: to `zoom`, kept between minZoom
    // and maxZoom (minZoom alone when it is the larger), about the window
    // point `windowAt`, which keeps the sheet point under it. None, changing
    // nothing, when no sheet is on the canvas or the zoom would stay as it is.
    std::optional<ZoomStep> zoomAbout(Point windowAt, double zoom);
    // The zoom and centre that show `box` (sheet pixels) widened by `margin`
    // sheet pixels on every side in the middle of the window, filling about
    // two thirds of it along the tighter axis. The zoom stays within minZoom
    // and maxZoom (or minZoom alone when the fit exceeds maxZoom).
    ZoomTarget zoomOnto(const Box& box, double margin) const;

    // --- The window --------------------------------------------------------

    // The window's size in pixels (each at least 1). Changing it confines the
    // view again.
    void setWindowSize(int width, int height);
    int windowWidth() const { return m_x.windowLength(); }
    int windowHeight() const { return m_y.windowLength(); }
    // The window along one axis: its origin, the scroll region and the
    // fractions for the scrollbar.
    const ScrollAxis& axis(Axis which) const { return which == Axis::Horizontal ? m_x : m_y; }
    // None until the first redraw with a sheet on the canvas.
    std::optional<PixelBox> scrollRegion() const;

    void scroll(Axis which, const ScrollCommand& command);
    // Panning with the pointer at window pixel (x, y): the mark, then each
    // position the pointer is dragged to.
    void markPan(int x, int y);
    void panTo(int x, int y);
    // Scrolls to the far corner of the scroll region and back, confining the
    // view to the region that each position spans, then to the region's
    // start: after a fit, the sheet's top-left corner at the window's,
    // wherever the window stood.
    void scrollHome();
    // Puts sheet point `sheet` in the middle of the window, as near as whole
    // pixels allow, widening the scroll region to take in that window first;
    // the window may thus reach past the sheet's edge. Does nothing while no
    // sheet is on the canvas.
    void centreOn(Point sheet);

    // --- Mapping and redrawing -------------------------------------------

    // The mapping as the view stands; none while no sheet is on the canvas.
    std::optional<ViewTransform> transform() const;
    // Sets the scroll region that the sheet and the window span now
    // (scrollRegionFor), which confines the window. False, changing nothing,
    // while no sheet is on the canvas.
    bool settleRegion();
    // The tile that shows the window's view; none while no sheet is on the
    // canvas or less than a pixel of it is visible.
    std::optional<VisibleTile> tileToShow() const;
    // The tile now on show has its top-left corner at `at` (canvas
    // coordinates); zooms move that corner from now on.
    void placeTile(Point at);
    // Where the tile's top-left corner is in the window, to the nearest
    // pixel; none while no tile is on the canvas.
    std::optional<Point> tileInWindow() const;

private:
    // Sets the zoom to `zoom` and scales the sheet and the tile's corner by
    // `factor` about `about`, the step that leads there.
    ZoomStep zoomBy(double zoom, double factor, Point about);
    void setRegion(const PixelBox& region);

    double m_zoom = 1.0;
    double m_maxZoom;
    double m_minZoom = 1.0;
    int m_sheetWidth = 1;
    int m_sheetHeight = 1;
    // No pyramid before the first sheet: a zoom then chooses level -1, which
    // reads level 0 like any negative choice.
    int m_levels = 0;
    bool m_hasSheet = false;
    LevelChoice m_level;
    // The sheet's extent on the canvas, and the tile's top-left corner.
    std::optional<Box> m_sheet;
    std::optional<Point> m_tileAt;
    ScrollAxis m_x;
    ScrollAxis m_y;
};

} // namespace tessaline::view
