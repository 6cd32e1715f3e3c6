#include "compare/change_regions.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace tessaline::compare {

namespace {

std::uint64_t eightBytes(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool hasZeroByte(std::uint64_t v) {
    return ((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kClosed = kNone - 1;

std::int64_t differing(const ChangeRegion& region) {
    return region.oldOnly + region.newOnly;
}

bool tooSmall(const RegionPart& part, const RegionRules& rules) {
    return static_cast<double>(part.oldOnly + part.newOnly) < rules.minArea;
}

// Whether `a` goes before `b` when not every region can be listed.
bool listedBefore(const ChangeRegion& a, const ChangeRegion& b) {
    if (differing(a) != differing(b))
        return differing(a) > differing(b);
    return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x;
}

// The indices of `regions` in reading order (see numberInReadingOrder).
std::vector<std::size_t> readingOrder(const std::vector<ChangeRegion>& regions) {
    std::vector<std::size_t> byTop(regions.size());
    std::iota(byTop.begin(), byTop.end(), std::size_t{0});
    auto box = [&](std::size_t i) -> const SheetBox& {
        return regions[i].box;
    };
    std::sort(byTop.begin(), byTop.end(), [&](std::size_t a, std::size_t b) {
        return box(a).y != box(b).y ? box(a).y < box(b).y : box(a).x < box(b).x;
    });
    std::vector<std::size_t> ordered;
    ordered.reserve(regions.size());
    std::vector<bool> placed(regions.size(), false);
    std::size_t next = 0;
    while (next < byTop.size()) {
        if (placed[next]) {
            ++next;
            continue;
        }
        // The row: the first unplaced region and every unplaced one that
        // begins above its bottom. Sorted by top, they follow it directly.
        const int bottom = box(byTop[next]).y + box(byTop[next]).height;
        const std::size_t rowStart = ordered.size();
        for (std::size_t k = next; k < byTop.size() && box(byTop[k]).y < bottom; ++k) {
            if (!placed[k]) {
                ordered.push_back(byTop[k]);
                placed[k] = true;
            }
        }
        std::stable_sort(ordered.begin() + static_cast<std::ptrdiff_t>(rowStart), ordered.end(),
                         [&](std::size_t a, std::size_t b) {
                             return box(a).x != box(b).x ? box(a).x < box(b).x
                                                         : box(a).y < box(b).y;
                         });
    }
    return ordered;
}

} // namespace

void collectChangedRuns(const std::uint8_t* o, const std::uint8_t* n, const std::uint8_t* halo,
                        int x0, int count, int y, std::vector<ChangedRun>& runs) {
    static const std::uint8_t noHalo[8] = {};
    ChangedRun run;
    bool open = false;
    auto close = [&](int x) {
        run.x1 = x;
        runs.push_back(run);
        open = false;
    };
    int i = 0;
    while (i < count) {
        // Most of a stretch near a change is unchanged paper outside the
        // halo: eight such pixels are passed at once.
        if (i + 8 <= count && eightBytes(o + i) == eightBytes(n + i)) {
            const std::uint64_t h = eightBytes(halo ? halo + i : noHalo);
            if (!open && h == 0) {
                i += 8;
                continue;
            }
            // ...and most of the rest is halo over unchanged pixels, which
            // only lengthens the run it is in.
            if (open && !hasZeroByte(h)) {
                i += 8;
                continue;
            }
        }
        const bool differs = o[i] != n[i];
        const bool changed = differs || (halo && halo[i]);
        if (changed) {
            if (!open) {
                run = ChangedRun{y, x0 + i, 0, 0, 0, 0, 0};
                open = true;
            }
            if (differs) {
                if (run.diffX0 == run.diffX1)
                    run.diffX0 = x0 + i;
                run.diffX1 = x0 + i + 1;
                if (o[i] < n[i])
                    ++run.oldOnly;
                else
                    ++run.newOnly;
            }
        } else if (open) {
            close(x0 + i);
        }
        ++i;
    }
    if (open)
        close(x0 + count);
}

namespace {

// Grows the part's box to hold [x0, x1) x [y0, y1); the box is that alone if
// the part had no differing pixel yet.
void widenBox(RegionPart& part, int x0, int y0, int x1, int y1) {
    if (!part.differs) {
        part.x0 = x0;
        part.y0 = y0;
        part.x1 = x1;
        part.y1 = y1;
        part.differs = true;
    } else {
        part.x0 = std::min(part.x0, x0);
        part.y0 = std::min(part.y0, y0);
        part.x1 = std::max(part.x1, x1);
        part.y1 = std::max(part.y1, y1);
    }
}

void addRun(RegionPart& part, const ChangedRun& run, const RegionRules& rules) {
    if (run.diffX1 <= run.diffX0)
        return;
    widenBox(part, run.diffX0, run.y, run.diffX1, run.y + 1);
    part.oldOnly += run.oldOnly;
    part.newOnly += run.newOnly;
    if (!rules.keepDropped)
        return;
    // A part that has reached the least area keeps it whatever joins it, so
    // its spans are no longer needed.
    if (tooSmall(part, rules))
        part.spans.push_back({run.y, run.diffX0, run.diffX1});
    else if (!part.spans.empty())
        std::vector<DifferenceSpan>().swap(part.spans);
}

// Takes `from` into `into`; `from` is left empty.
void merge(RegionPart& into, RegionPart& from, const RegionRules& rules) {
    if (from.differs)
        widenBox(into, from.x0, from.y0, from.x1, from.y1);
    into.oldOnly += from.oldOnly;
    into.newOnly += from.newOnly;
    if (rules.keepDropped && tooSmall(into, rules)) {
        if (into.spans.size() < from.spans.size())
            std::swap(into.spans, from.spans);
        into.spans.insert(into.spans.end(), from.spans.begin(), from.spans.end());
    } else {
        std::vector<DifferenceSpan>().swap(into.spans);
    }
    from = RegionPart();
}

// Lists `region` among `listed`, a heap whose top is the region the next
// larger one takes the place of, or counts it (or the one it replaces) in
// `unlisted`.
void listRegion(ChangeRegion region, std::size_t mostListed, std::vector<ChangeRegion>& listed,
                UnlistedRegions& unlisted) {
    if (listed.size() < std::max<std::size_t>(mostListed, 1)) {
        listed.push_back(region);
        std::push_heap(listed.begin(), listed.end(), listedBefore);
        return;
    }
    if (listedBefore(region, listed.front())) {
        std::pop_heap(listed.begin(), listed.end(), listedBefore);
        std::swap(listed.back(), region);
        std::push_heap(listed.begin(), listed.end(), listedBefore);
    }
    ++unlisted.count;
    unlisted.oldOnly += region.oldOnly;
    unlisted.newOnly += region.newOnly;
}

// A whole region: left out (halo alone, or too small), or listed.
void closePart(RegionPart& part, const RegionRules& rules, std::vector<ChangeRegion>& listed,
               UnlistedRegions& unlisted, std::vector<DifferenceSpan>& dropped) {
    if (!part.differs)
        return;
    if (tooSmall(part, rules)) {
        dropped.insert(dropped.end(), part.spans.begin(), part.spans.end());
        return;
    }
    listRegion(
        {0, {part.x0, part.y0, part.x1 - part.x0, part.y1 - part.y0}, part.oldOnly, part.newOnly},
        rules.mostListed, listed, unlisted);
}

// Plain union-find over indices.
std::size_t rootOf(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Joins the runs of one row to the parts that reach the row above, row after
// row through a band. Parts are renumbered after every row, so that only
// those reaching the last row are held. A part that reaches the band's first
// row, or its last, is an edge part: it is not closed but handed on with the
// band, and keeps one edge index (a set of them once two such parts meet).
class BandFinder {
public:
    BandFinder(int y0, int y1, const RegionRules& rules) : m_rules(rules) {
        m_band.y0 = y0;
        m_band.y1 = y1;
    }

    void addRow(const ChangedRun* runs, std::size_t count) {
        const int y = runs[0].y;
        if (y <= m_frontRow || y < m_band.y0 || y >= m_band.y1)
            throw std::invalid_argument("changed runs out of their band or row order");
        if (y != m_frontRow + 1)
            closeFront();
        // Runs of the last row against those of this row: two runs touch
        // (8-connected) when their columns overlap once widened by one.
        m_row.clear();
        std::size_t a = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const ChangedRun& run = runs[i];
            while (a < m_front.size() && m_front[a].x1 < run.x0)
                ++a;
            std::size_t component = kNone;
            for (std::size_t k = a; k < m_front.size() && m_front[k].x0 <= run.x1; ++k)
                component = component == kNone ? rootOf(m_parent, m_front[k].component)
                                               : join(component, m_front[k].component);
            if (component == kNone) {
                component = m_parent.size();
                m_parent.push_back(component);
                m_components.emplace_back();
                if (y == m_band.y0) {
                    m_components.back().edge = newEdge();
                    m_band.top.push_back({run.x0, run.x1, m_components.back().edge});
                }
            }
            addRun(m_components[component].part, run, m_rules);
            m_row.push_back({run.x0, run.x1, component});
        }
        // The components this row reaches go on, renumbered from 0; those of
        // the last row that it does not reach are whole.
        m_renumbered.assign(m_components.size(), kNone);
        std::size_t live = 0;
        for (FrontRun& run : m_row) {
            run.component = rootOf(m_parent, run.component);
            if (m_renumbered[run.component] == kNone)
                m_renumbered[run.component] = live++;
        }
        for (const FrontRun& run : m_front) {
            const std::size_t component = rootOf(m_parent, run.component);
            if (m_renumbered[component] == kNone) {
                close(m_components[component]);
                m_renumbered[component] = kClosed;
            }
        }
        m_next.clear();
        m_next.resize(live);
        for (std::size_t i = 0; i < m_components.size(); ++i)
            if (m_parent[i] == i && m_renumbered[i] < live)
                m_next[m_renumbered[i]] = std::move(m_components[i]);
        m_components.swap(m_next);
        m_parent.resize(live);
        std::iota(m_parent.begin(), m_parent.end(), std::size_t{0});
        for (FrontRun& run : m_row)
            run.component = m_renumbered[run.component];
        m_front.swap(m_row);
        m_frontRow = y;
    }

    RegionBand finish() {
        if (m_frontRow == m_band.y1 - 1) {
            // What reaches the last row may go on below.
            for (const FrontRun& run : m_front) {
                Component& c = m_components[run.component];
                if (c.edge == kNone)
                    c.edge = newEdge();
                m_band.bottom.push_back({run.x0, run.x1, c.edge});
            }
        }
        closeFront();
        // Edge parts by their sets, numbered from 0.
        std::vector<std::size_t> number(m_edgeParent.size(), kNone);
        for (std::size_t e = 0; e < m_edgeParent.size(); ++e)
            if (m_edgeParent[e] == e) {
                number[e] = m_band.open.size();
                m_band.open.push_back(std::move(m_edgeParts[e]));
            }
        for (std::vector<EdgeRun>* runs : {&m_band.top, &m_band.bottom})
            for (EdgeRun& run : *runs)
                run.part = number[rootOf(m_edgeParent, run.part)];
        return std::move(m_band);
    }

private:
    struct Component {
        RegionPart part;
        // Its edge set, when it reaches an edge of the band.
        std::size_t edge = kNone;
    };
    struct FrontRun {
        int x0;
        int x1;
        std::size_t component;
    };

    std::size_t newEdge() {
        m_edgeParent.push_back(m_edgeParent.size());
        m_edgeParts.emplace_back();
        return m_edgeParent.size() - 1;
    }

    std::size_t join(std::size_t a, std::size_t b) {
        a = rootOf(m_parent, a);
        b = rootOf(m_parent, b);
        if (a == b)
            return a;
        if (a > b)
            std::swap(a, b);
        m_parent[b] = a;
        Component& into = m_components[a];
        Component& from = m_components[b];
        merge(into.part, from.part, m_rules);
        if (from.edge != kNone) {
            if (into.edge == kNone) {
                into.edge = from.edge;
            } else {
                const std::size_t e = rootOf(m_edgeParent, into.edge);
                const std::size_t f = rootOf(m_edgeParent, from.edge);
                m_edgeParent[std::max(e, f)] = std::min(e, f);
                into.edge = std::min(e, f);
            }
        }
        return a;
    }

    void close(Component& component) {
        if (component.edge != kNone)
            m_edgeParts[rootOf(m_edgeParent, component.edge)] = std::move(component.part);
        else
            closePart(component.part, m_rules, m_band.listed, m_band.unlisted, m_band.dropped);
    }

    void closeFront() {
        // After renumbering every component is a root that reaches the last
        // row.
        for (Component& component : m_components)
            close(component);
        m_components.clear();
        m_parent.clear();
        m_front.clear();
        m_frontRow = -1;
    }

    RegionRules m_rules;
    RegionBand m_band;
    std::vector<FrontRun> m_front;
    int m_frontRow = -1;
    std::vector<Component> m_components;
    std::vector<std::size_t> m_parent;
    std::vector<std::size_t> m_edgeParent;
    // The edge parts, each on its set's first index once closed.
    std::vector<RegionPart> m_edgeParts;
    // Scratch of addRow.
    std::vector<FrontRun> m_row;
    std::vector<Component> m_next;
    std::vector<std::size_t> m_renumbered;
};

} // namespace

RegionBand findBandRegions(int y0, int y1, const ChangedRun* runs, std::size_t count,
                           const RegionRules& rules) {
    BandFinder finder(y0, y1, rules);
    std::size_t first = 0;
    while (first < count) {
        std::size_t end = first + 1;
        while (end < count && runs[end].y == runs[first].y)
            ++end;
        finder.addRow(runs + first, end - first);
        first = end;
    }
    return finder.finish();
}

ChangeRegionCollector::ChangeRegionCollector(RegionRules rules) : m_rules(rules) {}

void ChangeRegionCollector::add(RegionBand band) {
    for (const ChangeRegion& region : band.listed)
        listRegion(region, m_rules.mostListed, m_listed, m_unlisted);
    m_unlisted.count += band.unlisted.count;
    m_unlisted.oldOnly += band.unlisted.oldOnly;
    m_unlisted.newOnly += band.unlisted.newOnly;
    m_dropped.insert(m_dropped.end(), band.dropped.begin(), band.dropped.end());
    std::vector<ChangeRegion>().swap(band.listed);
    std::vector<DifferenceSpan>().swap(band.dropped);
    if (!band.open.empty())
        m_bands.push_back(std::move(band));
}

std::vector<ChangeRegion> ChangeRegionCollector::finish() {
    std::sort(m_bands.begin(), m_bands.end(),
              [](const RegionBand& a, const RegionBand& b) { return a.y0 < b.y0; });
    // One index for every open part of every band.
    std::vector<std::size_t> first(m_bands.size() + 1, 0);
    for (std::size_t b = 0; b < m_bands.size(); ++b)
        first[b + 1] = first[b] + m_bands[b].open.size();
    std::vector<std::size_t> parent(first.back());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    // The last row of a band against the first row of the band below it,
    // where no row lies between.
    for (std::size_t b = 0; b + 1 < m_bands.size(); ++b) {
        const RegionBand& above = m_bands[b];
        const RegionBand& below = m_bands[b + 1];
        if (above.y1 != below.y0)
            continue;
        std::size_t a = 0;
        for (const EdgeRun& run : below.top) {
            while (a < above.bottom.size() && above.bottom[a].x1 < run.x0)
                ++a;
            for (std::size_t k = a; k < above.bottom.size() && above.bottom[k].x0 <= run.x1; ++k) {
                const std::size_t p = rootOf(parent, first[b] + above.bottom[k].part);
                const std::size_t q = rootOf(parent, first[b + 1] + run.part);
                parent[std::max(p, q)] = std::min(p, q);
            }
        }
    }
    std::vector<RegionPart*> part(parent.size());
    for (std::size_t b = 0; b < m_bands.size(); ++b)
        for (std::size_t i = 0; i < m_bands[b].open.size(); ++i)
            part[first[b] + i] = &m_bands[b].open[i];
    for (std::size_t i = 0; i < parent.size(); ++i)
        if (const std::size_t r = rootOf(parent, i); r != i)
            merge(*part[r], *part[i], m_rules);
    for (std::size_t i = 0; i < parent.size(); ++i)
        if (parent[i] == i)
            closePart(*part[i], m_rules, m_listed, m_unlisted, m_dropped);
    m_bands.clear();
    std::vector<ChangeRegion> regions = std::move(m_listed);
    m_listed.clear();
    numberInReadingOrder(regions);
    return regions;
}

void numberInReadingOrder(std::vector<ChangeRegion>& regions) {
    const std::vector<std::size_t> order = readingOrder(regions);
    std::vector<ChangeRegion> ordered;
    ordered.reserve(regions.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        ordered.push_back(regions[order[i]]);
        ordered.back().number = static_cast<int>(i) + 1;
    }
    regions = std::move(ordered);
}

} // namespace tessaline::compare
