#pragma once

#include <optional>
#include <utility>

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

// Whole canvas pixels along one axis from `start` to `end`, end exclusive.
struct Span {
    int start = 0;
    int end = 0;
    int length() const { return end - start; }
    friend bool operator==(const Span&, const Span&) = default;
};

// The window onto the canvas along one axis: where it starts (the view
// origin, in whole canvas pixels), how long it is, and the scroll region that
// confines it. Every operation that moves the window or changes the region
// ends by confining the window: by the least shift, a region at least as long
// as the window keeps the window inside it, and a shorter region stays inside
// the window. Before any region is set the window goes anywhere.
class ScrollAxis {
public:
    // The canvas coordinate at the window's start.
    int origin() const { return m_origin; }
    // The window's length in pixels, at least 1.
    int windowLength() const { return m_window; }
    std::optional<Span> region() const { return m_region; }

    void setWindowLength(int length);
    void setRegion(Span region);

    // Moves the window as a scrollbar asks: by units (a tenth of the window's
    // length, the product truncated towards zero) or pages (nine tenths), or
    // to a fraction of the region's length from its start (rounded to the
    // nearest pixel; from 0 over no length while there is no region).
    void apply(const ScrollCommand& command);
    // Puts the window's start at `origin`, then confines it.
    void placeAt(int origin);

    // Panning: remembers the pointer's window coordinate and the origin...
    void markPan(int pointer);
    // ...and moves the origin against the pointer's movement since the mark,
    // so that the canvas follows the pointer exactly.
    void panTo(int pointer);

    // The part of the region that the window covers, as fractions (first,
    // last) of its length, each within 0..1; (0, 1) without a region or for an
    // empty one.
    std::pair<double, double> fractions() const;

private:
    void confine();

    int m_origin = 0;
    int m_window = 1;
    std::optional<Span> m_region;
    int m_markPointer = 0;
    int m_markOrigin = 0;
};

} // namespace tessaline::view
