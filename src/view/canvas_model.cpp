/*
 * Keeps a scrolling canvas's geometry and its items: per axis, the window's origin and size, an
 * optional scroll region and a pan mark, plus a list of rectangle and image items. Every call that
 * moves or resizes the view confines each axis to its region and then goes through viewChanged,
 * which reports each axis's visible fractions to its callback before calling the general change
 * callback. Item edits call only the change callback. scanMark must come before scanDragTo, which
 * measures the drag from the marked pointer and origin.
 */
#include "view/canvas_model.h"

#include <algorithm>
#include <cmath>

namespace tessaline::view {

// Shifts the origin only when the window overhangs the region on one side while the region
// overhangs the window on the other. For region 0..1000, window 300 and origin -50: inside is -50
// and beyond is 750, so the origin moves by 50 to 0. For region 0..200 and origin 50: inside is 50
// and beyond is -150, so the origin moves back by 50 to 0. Without a region, nothing changes.
void CanvasModel::Axis::confine() {
    if (!hasRegion)
        return;
    // How far the window's start lies inside the region, and how far the
    // region reaches past the window's end. Shifting by the smaller of the two
    // overhangs keeps a long region around the window and a short region
    // inside it, whichever the window happened to leave.
    const int inside = origin - regionStart;
    const int beyond = regionEnd - (origin + window);
    if (inside < 0 && beyond > 0)
        origin += std::min(-inside, beyond);
    else if (beyond < 0 && inside > 0)
        origin -= std::min(inside, -beyond);
}

void CanvasModel::Axis::apply(const ScrollCommand& command) {
    if (command.kind == ScrollCommand::Kind::MoveTo) {
        const int start = hasRegion ? regionStart : 0;
        const int length = hasRegion ? regionEnd - regionStart : 0;
        // The fraction is taken of the region's length and rounded half up. Region 100..900 at
        // 0.25 gives 100 + 200 = 300. Without a region, the length is 0, so the origin lands at 0.
        origin = start + static_cast<int>(std::floor(command.fraction * length + 0.5));
    } else {
        // A unit is a tenth of the window and a page nine tenths. The cast truncates toward zero:
        // one unit back from origin 0 with a window of 300 gives -30, before confining.
        const double step = command.unit == ScrollCommand::Unit::Units ? 0.1 : 0.9;
        origin = static_cast<int>(origin + command.count * step * window);
    }
    confine();
}

std::pair<double, double> CanvasModel::Axis::fractions() const {
    const double length = regionEnd - regionStart;
    // With no region, or an empty one, the whole region counts as visible. Otherwise last is kept
    // between first and 1, and first is kept at or above 0.
    if (!hasRegion || length <= 0)
        return {0.0, 1.0};
    const double first = std::max(0.0, (origin - regionStart) / length);
    const double last = std::max(first, std::min(1.0, (origin + window - regionStart) / length));
    return {first, last};
}

void CanvasModel::viewChanged() {
    if (m_xReport) {
        auto [first, last] = m_x.fractions();
        m_xReport(first, last);
    }
    if (m_yReport) {
        auto [first, last] = m_y.fractions();
        m_yReport(first, last);
    }
    if (m_changed)
        m_changed();
}

void CanvasModel::itemsChanged() {
    if (m_changed)
        m_changed();
}

void CanvasModel::setWindowSize(int width, int height) {
    // Sizes below one pixel are held at 1.
    m_x.window = std::max(width, 1);
    m_y.window = std::max(height, 1);
    m_x.confine();
    m_y.confine();
    viewChanged();
}

void CanvasModel::setScrollRegion(const ScrollRegion& region) {
    m_x.hasRegion = m_y.hasRegion = true;
    m_x.regionStart = region.x1;
    m_x.regionEnd = region.x2;
    m_y.regionStart = region.y1;
    m_y.regionEnd = region.y2;
    m_x.confine();
    m_y.confine();
    viewChanged();
}

std::optional<ScrollRegion> CanvasModel::scrollRegion() const {
    if (!m_x.hasRegion)
        return std::nullopt;
    return ScrollRegion{m_x.regionStart, m_y.regionStart, m_x.regionEnd, m_y.regionEnd};
}

void CanvasModel::xview(const ScrollCommand& command) {
    m_x.apply(command);
    viewChanged();
}

void CanvasModel::yview(const ScrollCommand& command) {
    m_y.apply(command);
    viewChanged();
}

void CanvasModel::scanMark(int windowX, int windowY) {
    m_x.markPointer = windowX;
    m_y.markPointer = windowY;
    m_x.markOrigin = m_x.origin;
    m_y.markOrigin = m_y.origin;
}

void CanvasModel::scanDragTo(int windowX, int windowY, double gain) {
    // The origin moves against the pointer, scaled by gain. Marked at x 100 with origin 0, a drag
    // to 140 at gain 1 gives origin -40, which is then confined.
    m_x.origin = m_x.markOrigin - static_cast<int>(std::lround(gain * (windowX - m_x.markPointer)));
    m_y.origin = m_y.markOrigin - static_cast<int>(std::lround(gain * (windowY - m_y.markPointer)));
    m_x.confine();
    m_y.confine();
    viewChanged();
}

std::pair<double, double> CanvasModel::xFractions() const {
    return m_x.fractions();
}

std::pair<double, double> CanvasModel::yFractions() const {
    return m_y.fractions();
}

ItemId CanvasModel::createRectangle(double x1, double y1, double x2, double y2) {
    // Corners are stored with the smaller coordinates first, whatever order they were given in.
    CanvasItem rectangle{m_nextId++,
                         CanvasItem::Kind::Rectangle,
                         {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)}};
    m_items.push_back(std::move(rectangle));
    itemsChanged();
    return m_items.back().id;
}

ItemId CanvasModel::createImage(double x, double y) {
    m_items.push_back(CanvasItem{m_nextId++, CanvasItem::Kind::Image, {x, y}});
    itemsChanged();
    return m_items.back().id;
}

const CanvasItem* CanvasModel::item(ItemId id) const {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [id](const CanvasItem& candidate) { return candidate.id == id; });
    return it == m_items.end() ? nullptr : &*it;
}

std::vector<double> CanvasModel::coords(ItemId id) const {
    const CanvasItem* found = item(id);
    // An unknown id gives an empty vector.
    return found ? found->coords : std::vector<double>{};
}

void CanvasModel::deleteItem(ItemId id) {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [id](const CanvasItem& candidate) { return candidate.id == id; });
    if (it == m_items.end())
        return;
    m_items.erase(it);
    itemsChanged();
}

void CanvasModel::deleteAll() {
    m_items.clear();
    itemsChanged();
}

void CanvasModel::lower(ItemId id) {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [id](const CanvasItem& candidate) { return candidate.id == id; });
    if (it == m_items.end())
        return;
    // Moves the item to the front of the list, keeping the others in their order.
    std::rotate(m_items.begin(), it, it + 1);
    itemsChanged();
}

void CanvasModel::scaleAll(double x, double y, double fx, double fy) {
    for (CanvasItem& scaled : m_items) {
        // Scales each x, y pair about (x, y); an odd trailing coordinate is left as it is.
        for (std::size_t i = 0; i + 1 < scaled.coords.size(); i += 2) {
            scaled.coords[i] = x + fx * (scaled.coords[i] - x);
            scaled.coords[i + 1] = y + fy * (scaled.coords[i + 1] - y);
        }
    }
    itemsChanged();
}

} // namespace tessaline::view
