#include "view/viewport.h"

#include <cmath>

namespace tessaline::view {

LevelChoice chooseLevel(double zoom, int levels) {
    LevelChoice choice;
    choice.asked = std::min(-static_cast<int>(std::trunc(std::log2(zoom))), levels - 1);
    choice.scale = zoom * std::pow(2.0, std::max(0, choice.asked));
    return choice;
}

namespace {

Box truncated(const Box& box) {
    return {std::trunc(box.x1), std::trunc(box.y1), std::trunc(box.x2), std::trunc(box.y2)};
}

} // namespace

PixelBox scrollRegionFor(const Box& sheetOnCanvas, const Box& visible) {
    const Box sheet = truncated(sheetOnCanvas);
    Box region{std::min(sheet.x1, visible.x1), std::min(sheet.y1, visible.y1),
               std::max(sheet.x2, visible.x2), std::max(sheet.y2, visible.y2)};
    // Along an axis where the window spans the whole sheet, the region is the
    // sheet alone, so the sheet can be scrolled no further there.
    if (region.x1 == visible.x1 && region.x2 == visible.x2) {
        region.x1 = sheet.x1;
        region.x2 = sheet.x2;
    }
    if (region.y1 == visible.y1 && region.y2 == visible.y2) {
        region.y1 = sheet.y1;
        region.y2 = sheet.y2;
    }
    return {static_cast<int>(region.x1), static_cast<int>(region.y1), static_cast<int>(region.x2),
            static_cast<int>(region.y2)};
}

std::optional<VisibleTile> visibleTile(const Box& sheetOnCanvas, const Box& visible,
                                       const LevelChoice& level) {
    const Box& sheet = sheetOnCanvas;
    // The visible part of the sheet, in canvas pixels from its top-left
    // corner. It is taken from the exact box, so that the crop below follows
    // the sheet by fractions of a pixel while zooming.
    const double x1 = std::max(visible.x1 - sheet.x1, 0.0);
    const double y1 = std::max(visible.y1 - sheet.y1, 0.0);
    const double x2 = std::min(visible.x2, sheet.x2) - sheet.x1;
    const double y2 = std::min(visible.y2, sheet.y2) - sheet.y1;
    const int width = static_cast<int>(x2 - x1);
    const int height = static_cast<int>(y2 - y1);
    if (width <= 0 || height <= 0)
        return std::nullopt;

    const double scale = level.scale;
    const Box wholeSheet = truncated(sheet);
    VisibleTile tile;
    tile.level = level.level();
    tile.crop = {static_cast<int>(x1 / scale), static_cast<int>(y1 / scale),
                 static_cast<int>(x2 / scale), static_cast<int>(y2 / scale)};
    tile.width = width;
    tile.height = height;
    // The tile starts at the window's edge, or where the sheet's edge is in
    // view, at that edge truncated to the whole pixel the scroll region
    // starts at.
    tile.at = {std::max(visible.x1, wholeSheet.x1), std::max(visible.y1, wholeSheet.y1)};
    tile.magnified = scale > 1.0;
    return tile;
}

Point centredOrigin(const ViewTransform& view, Point sheet) {
    const Point at = view.sheetToCanvas(sheet);
    return {std::round(at.x - view.windowWidth() / 2.0),
            std::round(at.y - view.windowHeight() / 2.0)};
}

std::optional<compare::SheetBox> sheetPixelsUnder(const ViewTransform& view, Point a, Point b,
                                                  int sheetWidth, int sheetHeight) {
    const Point p = view.mapToSheet(a);
    const Point q = view.mapToSheet(b);
    auto edge = [](double v, int limit) {
        return static_cast<int>(std::clamp(std::round(v), 0.0, static_cast<double>(limit)));
    };
    const int x0 = edge(std::min(p.x, q.x), sheetWidth);
    const int x1 = edge(std::max(p.x, q.x), sheetWidth);
    const int y0 = edge(std::min(p.y, q.y), sheetHeight);
    const int y1 = edge(std::max(p.y, q.y), sheetHeight);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return compare::SheetBox{x0, y0, x1 - x0, y1 - y0};
}

// --- Viewport ---------------------------------------------------------------

Viewport::Viewport() : m_maxZoom(std::pow(kZoomStep, 7)) {}

void Viewport::openSheet(int width, int height, int levels) {
    m_hasSheet = true;
    m_sheetWidth = width;
    m_sheetHeight = height;
    m_levels = levels;
    m_zoom = 1.0;
    m_level = LevelChoice{0, 1.0};
    m_sheet = Box{0.0, 0.0, static_cast<double>(width), static_cast<double>(height)};
}

void Viewport::clear() {
    m_sheet.reset();
    m_tileAt.reset();
}

std::optional<double> Viewport::fit(int width, int height) {
    if (!m_hasSheet || m_sheetWidth <= 0 || m_sheetHeight <= 0)
        return std::nullopt;
    m_minZoom = std::min(static_cast<double>(width) / m_sheetWidth,
                         static_cast<double>(height) / m_sheetHeight);
    return m_minZoom;
}

ZoomStep Viewport::zoomBy(double zoom, double factor, Point about) {
    m_zoom = zoom;
    m_level = chooseLevel(m_zoom, m_levels);
    const ZoomStep step{factor, about};
    if (m_sheet) {
        const Point topLeft = step.apply({m_sheet->x1, m_sheet->y1});
        const Point bottomRight = step.apply({m_sheet->x2, m_sheet->y2});
        m_sheet = Box{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    }
    // The tile keeps its size: only its corner moves.
    if (m_tileAt)
        m_tileAt = step.apply(*m_tileAt);
    return step;
}

ZoomStep Viewport::zoomTo(double zoom) {
    return zoomBy(zoom, zoom / m_zoom, {0.0, 0.0});
}

std::optional<ZoomStep> Viewport::wheel(Point windowPointer, WheelStep step) {
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return std::nullopt;
    const Point pointer = view->windowToCanvas(windowPointer);
    if (!m_sheet->containsStrictly(pointer))
        return std::nullopt;
    if (step == WheelStep::None)
        return zoomBy(m_zoom, 1.0, pointer);
    const bool in = step == WheelStep::In;
    const double limit = in ? m_maxZoom : m_minZoom;
    if (m_zoom == limit)
        return std::nullopt;
    // The limit is set exactly rather than approached by steps, so that the
    // next step towards it finds the zoom at it and stops.
    const double stepped = in ? m_zoom * kZoomStep : m_zoom / kZoomStep;
    if (in ? stepped > limit : stepped < limit)
        return zoomBy(limit, limit / m_zoom, pointer);
    return zoomBy(stepped, in ? kZoomStep : 1.0 / kZoomStep, pointer);
}

std::optional<ZoomStep> Viewport::zoomAbout(Point windowAt, double zoom) {
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return std::nullopt;
    const double limited = std::clamp(zoom, m_minZoom, std::max(m_minZoom, m_maxZoom));
    if (limited == m_zoom)
        return std::nullopt;
    return zoomBy(limited, limited / m_zoom, view->windowToCanvas(windowAt));
}

ZoomTarget Viewport::zoomOnto(const Box& box, double margin) const {
    const double width = box.width() + 2 * margin;
    const double height = box.height() + 2 * margin;
    const double fill = 2.0 / 3.0 * std::min(windowWidth() / width, windowHeight() / height);
    // A sheet small enough to fit above maxZoom has no zoom between the two
    // limits; its fit is then the only one the wheel can come back to.
    const double largest = std::max(m_minZoom, m_maxZoom);
    return {std::clamp(fill, m_minZoom, largest),
            {(box.x1 + box.x2) / 2.0, (box.y1 + box.y2) / 2.0}};
}

void Viewport::setWindowSize(int width, int height) {
    m_x.setWindowLength(width);
    m_y.setWindowLength(height);
}

std::optional<PixelBox> Viewport::scrollRegion() const {
    const std::optional<Span> x = m_x.region();
    const std::optional<Span> y = m_y.region();
    if (!x || !y)
        return std::nullopt;
    return PixelBox{x->start, y->start, x->end, y->end};
}

void Viewport::setRegion(const PixelBox& region) {
    m_x.setRegion({region.x1, region.x2});
    m_y.setRegion({region.y1, region.y2});
}

void Viewport::scroll(Axis which, const ScrollCommand& command) {
    (which == Axis::Horizontal ? m_x : m_y).apply(command);
}

void Viewport::markPan(int x, int y) {
    m_x.markPan(x);
    m_y.markPan(y);
}

void Viewport::panTo(int x, int y) {
    m_x.panTo(x);
    m_y.panTo(y);
}

void Viewport::scrollHome() {
    // The far corner and back first let the scroll region catch up with a new
    // zoom before the view goes to its start.
    for (const int units : {1000, -1000}) {
        m_x.apply(ScrollCommand::scroll(units, ScrollCommand::Unit::Units));
        m_y.apply(ScrollCommand::scroll(units, ScrollCommand::Unit::Units));
        settleRegion();
    }
    m_x.apply(ScrollCommand::moveTo(0.0));
    m_y.apply(ScrollCommand::moveTo(0.0));
}

void Viewport::centreOn(Point sheet) {
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return;
    const Point origin = centredOrigin(*view, sheet);
    // The window may reach past the sheet's edge to centre a point near it:
    // the scroll region takes in that window first, as a redraw with the
    // window there would make it.
    const Box window{origin.x, origin.y, origin.x + windowWidth(), origin.y + windowHeight()};
    setRegion(scrollRegionFor(view->sheetOnCanvas(), window));
    m_x.placeAt(static_cast<int>(origin.x));
    m_y.placeAt(static_cast<int>(origin.y));
}

std::optional<ViewTransform> Viewport::transform() const {
    if (!m_sheet)
        return std::nullopt;
    return ViewTransform(*m_sheet, m_zoom,
                         {static_cast<double>(m_x.origin()), static_cast<double>(m_y.origin())},
                         windowWidth(), windowHeight());
}

bool Viewport::settleRegion() {
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return false;
    setRegion(scrollRegionFor(view->sheetOnCanvas(), view->visibleCanvas()));
    return true;
}

std::optional<VisibleTile> Viewport::tileToShow() const {
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return std::nullopt;
    return visibleTile(view->sheetOnCanvas(), view->visibleCanvas(), m_level);
}

void Viewport::placeTile(Point at) {
    m_tileAt = at;
}

std::optional<Point> Viewport::tileInWindow() const {
    if (!m_tileAt)
        return std::nullopt;
    return Point{std::round(m_tileAt->x - m_x.origin()), std::round(m_tileAt->y - m_y.origin())};
}

} // namespace tessaline::view
