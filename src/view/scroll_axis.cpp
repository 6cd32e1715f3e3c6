#include "view/scroll_axis.h"

#include <algorithm>
#include <cmath>

namespace tessaline::view {

void ScrollAxis::setWindowLength(int length) {
    m_window = std::max(length, 1);
    confine();
}

void ScrollAxis::setRegion(Span region) {
    m_region = region;
    confine();
}

void ScrollAxis::confine() {
    if (!m_region)
        return;
    // How far the window's start lies inside the region, and how far the
    // region reaches past the window's end. Shifting by the smaller of the two
    // overhangs keeps a long region around the window and a short region
    // inside it, whichever the window happened to leave.
    const int inside = m_origin - m_region->start;
    const int beyond = m_region->end - (m_origin + m_window);
    if (inside < 0 && beyond > 0)
        m_origin += std::min(-inside, beyond);
    else if (beyond < 0 && inside > 0)
        m_origin -= std::min(inside, -beyond);
}

void ScrollAxis::apply(const ScrollCommand& command) {
    if (command.kind == ScrollCommand::Kind::MoveTo) {
        const Span region = m_region.value_or(Span{});
        m_origin =
            region.start + static_cast<int>(std::floor(command.fraction * region.length() + 0.5));
    } else {
        const double step = command.unit == ScrollCommand::Unit::Units ? 0.1 : 0.9;
        m_origin = static_cast<int>(m_origin + command.count * step * m_window);
    }
    confine();
}

void ScrollAxis::placeAt(int origin) {
    m_origin = origin;
    confine();
}

void ScrollAxis::markPan(int pointer) {
    m_markPointer = pointer;
    m_markOrigin = m_origin;
}

void ScrollAxis::panTo(int pointer) {
    m_origin = m_markOrigin - (pointer - m_markPointer);
    confine();
}

std::pair<double, double> ScrollAxis::fractions() const {
    if (!m_region || m_region->length() <= 0)
        return {0.0, 1.0};
    const double length = m_region->length();
    const double first = std::max(0.0, (m_origin - m_region->start) / length);
    const double last =
        std::max(first, std::min(1.0, (m_origin + m_window - m_region->start) / length));
    return {first, last};
}

} // namespace tessaline::view
