#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tessaline::view {

// A scrollbar's request to move the view along one axis.
struct ScrollCommand {
    enum class Kind { MoveTo, Scroll };
    enum class Unit { Units, Pages };

    Kind kind = Kind::MoveTo;
    // MoveTo: where the window's left (or top) edge goes, as a fraction of the
    // scroll region's length measured from its start.
    double fraction = 0.0;
    // Scroll: how many units (tenths of the window's length) or pages (nine
    // tenths) to move; negative moves left or up.
    int count = 0;
    Unit unit = Unit::Units;

    static ScrollCommand moveTo(double fraction) {
        return {Kind::MoveTo, fraction, 0, Unit::Units};
    }
    static ScrollCommand scroll(int count, Unit unit) { return {Kind::Scroll, 0.0, count, unit}; }
};

// A rectangle of whole canvas pixels, x2 and y2 exclusive.
struct ScrollRegion {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    friend bool operator==(const ScrollRegion&, const ScrollRegion&) = default;
};

using ItemId = int;

// One item on the canvas. Coordinates are in canvas pixels: (x1, y1, x2, y2)
// for a rectangle, the top-left anchor (x, y) for an image.
struct CanvasItem {
    enum class Kind { Rectangle, Image };
    ItemId id = 0;
    Kind kind = Kind::Rectangle;
    std::vector<double> coords;
};

// The geometry of a scrollable canvas without any widget: items with
// floating-point coordinates, the window onto them, its scroll region and the
// fractions reported to scrollbars.
//
// Canvas coordinates are unbounded floating-point pixels. Window coordinates
// are pixels from the window's top-left corner. The view origin, in whole
// canvas pixels, is the canvas point at the window's top-left corner.
class CanvasModel {
public:
    // Notified after the view origin, the scroll region or the window size has
    // changed (once per operation): the fractions of the scroll region that
    // the window covers, as xFractions() and yFractions() give them.
    using ViewReport = std::function<void(double first, double last)>;
    void setXScrollCommand(ViewReport report) { m_xReport = std::move(report); }
    void setYScrollCommand(ViewReport report) { m_yReport = std::move(report); }
    // Notified after anything that changes what the window shows.
    void setChangeListener(std::function<void()> listener) { m_changed = std::move(listener); }

    // The window's actual size in pixels. Changing it confines the view again.
    void setWindowSize(int width, int height);
    int windowWidth() const { return m_x.window; }
    int windowHeight() const { return m_y.window; }

    int originX() const { return m_x.origin; }
    int originY() const { return m_y.origin; }
    // A window x (or y) in canvas coordinates.
    double canvasx(double windowX) const { return windowX + m_x.origin; }
    double canvasy(double windowY) const { return windowY + m_y.origin; }

    // From now on the view is kept within `region` (or `region` within the
    // view, when it is the shorter) by the least shift along each axis.
    void setScrollRegion(const ScrollRegion& region);
    std::optional<ScrollRegion> scrollRegion() const;

    // Horizontal and vertical view operations of a scrollbar.
    void xview(const ScrollCommand& command);
    void yview(const ScrollCommand& command);

    // Panning: remembers the pointer's window position and the origin...
    void scanMark(int windowX, int windowY);
    // ...and moves the origin against the pointer's movement since the mark,
    // times `gain`; with gain 1 the canvas follows the pointer exactly.
    void scanDragTo(int windowX, int windowY, double gain);

    // The part of the scroll region that the window covers, as fractions
    // (first, last) of its length, each within 0..1. (0, 1) without a region.
    std::pair<double, double> xFractions() const;
    std::pair<double, double> yFractions() const;

    ItemId createRectangle(double x1, double y1, double x2, double y2);
    ItemId createImage(double x, double y);
    // An item's coordinates; empty when no item has that id.
    std::vector<double> coords(ItemId id) const;
    const CanvasItem* item(ItemId id) const;
    // Items from the bottom to the top of the stacking order.
    const std::vector<CanvasItem>& items() const { return m_items; }
    void deleteItem(ItemId id);
    void deleteAll();
    // Puts the item beneath all others.
    void lower(ItemId id);
    // Every coordinate c becomes p + f * (c - p), p being (x, y) and f being
    // (fx, fy): rectangles change size, images only move their anchor.
    void scaleAll(double x, double y, double fx, double fy);

private:
    struct Axis {
        int origin = 0;
        int window = 1;
        bool hasRegion = false;
        int regionStart = 0;
        int regionEnd = 0;
        int markPointer = 0;
        int markOrigin = 0;

        void confine();
        void apply(const ScrollCommand& command);
        std::pair<double, double> fractions() const;
    };

    void viewChanged();
    void itemsChanged();

    Axis m_x;
    Axis m_y;
    std::vector<CanvasItem> m_items;
    ItemId m_nextId = 1;
    ViewReport m_xReport;
    ViewReport m_yReport;
    std::function<void()> m_changed;
};

} // namespace tessaline::view
