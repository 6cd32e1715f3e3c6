#include "view/viewport.h"

#include <cmath>

namespace tessaline::view {

LevelChoice chooseLevel(double imscale, int levels) {
    LevelChoice choice;
    choice.curr_img = std::min(-static_cast<int>(std::trunc(std::log2(imscale))), levels - 1);
    choice.scale = imscale * std::pow(2.0, std::max(0, choice.curr_img));
    return choice;
}

namespace {

Box truncated(const Box& box) {
    return {std::trunc(box.x1), std::trunc(box.y1), std::trunc(box.x2), std::trunc(box.y2)};
}

} // namespace

ScrollRegion scrollRegionFor(const Box& sheetOnCanvas, const Box& visible) {
    const Box& box_canvas = visible;
    const Box box_img_int = truncated(sheetOnCanvas);
    Box box_scroll{std::min(box_img_int.x1, box_canvas.x1), std::min(box_img_int.y1, box_canvas.y1),
                   std::max(box_img_int.x2, box_canvas.x2),
                   std::max(box_img_int.y2, box_canvas.y2)};
    // Along an axis where the window spans the whole sheet, the region is the
    // sheet alone, so the sheet can be scrolled no further there.
    if (box_scroll.x1 == box_canvas.x1 && box_scroll.x2 == box_canvas.x2) {
        box_scroll.x1 = box_img_int.x1;
        box_scroll.x2 = box_img_int.x2;
    }
    if (box_scroll.y1 == box_canvas.y1 && box_scroll.y2 == box_canvas.y2) {
        box_scroll.y1 = box_img_int.y1;
        box_scroll.y2 = box_img_int.y2;
    }
    return {static_cast<int>(box_scroll.x1), static_cast<int>(box_scroll.y1),
            static_cast<int>(box_scroll.x2), static_cast<int>(box_scroll.y2)};
}

std::optional<VisibleTile> visibleTile(const Box& sheetOnCanvas, const Box& visible,
                                       const LevelChoice& level) {
    const Box& box_image = sheetOnCanvas;
    const Box& box_canvas = visible;
    // The visible part of the sheet, in canvas pixels from its top-left
    // corner. It is taken from the exact box, so that the crop below follows
    // the sheet by fractions of a pixel while zooming.
    const double x1 = std::max(box_canvas.x1 - box_image.x1, 0.0);
    const double y1 = std::max(box_canvas.y1 - box_image.y1, 0.0);
    const double x2 = std::min(box_canvas.x2, box_image.x2) - box_image.x1;
    const double y2 = std::min(box_canvas.y2, box_image.y2) - box_image.y1;
    const int width = static_cast<int>(x2 - x1);
    const int height = static_cast<int>(y2 - y1);
    if (width <= 0 || height <= 0)
        return std::nullopt;

    const double scale = level.scale;
    const Box box_img_int = truncated(box_image);
    VisibleTile tile;
    tile.level = level.level();
    tile.crop = {static_cast<int>(x1 / scale), static_cast<int>(y1 / scale),
                 static_cast<int>(x2 / scale), static_cast<int>(y2 / scale)};
    tile.width = width;
    tile.height = height;
    // The tile starts at the window's edge, or where the sheet's edge is in
    // view, at that edge truncated to the whole pixel the scroll region
    // starts at.
    tile.at = {std::max(box_canvas.x1, box_img_int.x1), std::max(box_canvas.y1, box_img_int.y1)};
    tile.magnified = scale > 1.0;
    return tile;
}

Viewport::Viewport() : m_maxZoom(std::pow(delta(), 7)) {}

void Viewport::openSheet(int width, int height, int levels) {
    m_hasSheet = true;
    m_imwidth = width;
    m_imheight = height;
    m_levels = levels;
    m_imscale = 1.0;
    m_level = LevelChoice{0, 1.0};
}

std::optional<double> Viewport::fit(int canvasWidth, int canvasHeight) {
    if (!m_hasSheet || m_imwidth <= 0 || m_imheight <= 0)
        return std::nullopt;
    m_minZoom = std::min(static_cast<double>(canvasWidth) / m_imwidth,
                         static_cast<double>(canvasHeight) / m_imheight);
    return m_minZoom;
}

void Viewport::setZoom(double s) {
    m_imscale = s;
    m_level = chooseLevel(m_imscale, m_levels);
}

ZoomStep Viewport::zoomTo(double s) {
    const double factor = s / m_imscale;
    setZoom(s);
    return {factor, {0.0, 0.0}};
}

std::optional<ZoomStep> Viewport::wheel(const ViewTransform& view, Point windowPointer,
                                        WheelStep step) {
    const Point pointer = view.windowToCanvas(windowPointer);
    if (!view.sheetOnCanvas().containsStrictly(pointer))
        return std::nullopt;
    double factor = 1.0;
    double zoom = m_imscale;
    if (step == WheelStep::Out) {
        if (m_imscale == m_minZoom)
            return std::nullopt;
        // The limit is set exactly rather than approached by steps, so that
        // the next step out finds the zoom at it and stops.
        if (m_imscale / delta() < m_minZoom) {
            factor = m_minZoom / m_imscale;
            zoom = m_minZoom;
        } else {
            zoom = m_imscale / delta();
            factor = 1.0 / delta();
        }
    } else if (step == WheelStep::In) {
        if (m_imscale == m_maxZoom)
            return std::nullopt;
        if (m_imscale * delta() > m_maxZoom) {
            factor = m_maxZoom / m_imscale;
            zoom = m_maxZoom;
        } else {
            zoom = m_imscale * delta();
            factor = delta();
        }
    }
    setZoom(zoom);
    return ZoomStep{factor, pointer};
}

RedrawPlan Viewport::redraw(const ViewTransform& view) const {
    const Box visible = view.visibleCanvas();
    return {scrollRegionFor(view.sheetOnCanvas(), visible),
            visibleTile(view.sheetOnCanvas(), visible, m_level)};
}

ZoomTarget Viewport::zoomOnto(const Box& box, double margin, int windowWidth,
                              int windowHeight) const {
    const double width = box.width() + 2 * margin;
    const double height = box.height() + 2 * margin;
    const double fill = 2.0 / 3.0 * std::min(windowWidth / width, windowHeight / height);
    // A sheet small enough to fit above MaxZoom has no zoom between the two
    // limits; its fit is then the only one the wheel can come back to.
    const double largest = std::max(m_minZoom, m_maxZoom);
    return {std::clamp(fill, m_minZoom, largest),
            {(box.x1 + box.x2) / 2.0, (box.y1 + box.y2) / 2.0}};
}

std::optional<ZoomStep> Viewport::zoomAbout(const ViewTransform& view, Point windowAt, double s) {
    const double zoom = std::clamp(s, m_minZoom, std::max(m_minZoom, m_maxZoom));
    if (zoom == m_imscale)
        return std::nullopt;
    const double factor = zoom / m_imscale;
    setZoom(zoom);
    return ZoomStep{factor, view.windowToCanvas(windowAt)};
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

} // namespace tessaline::view
