#include "compare/change_regions.h"

#include <algorithm>
#include <cstring>
#include <numeric>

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

// Union-find over run indices, each root the smallest index of its set, so
// that roots come out in the order their first runs were met.
class RunSets {
public:
    explicit RunSets(std::size_t count) : m_parent(count) {
        std::iota(m_parent.begin(), m_parent.end(), std::size_t{0});
    }
    std::size_t root(std::size_t i) {
        while (m_parent[i] != i) {
            m_parent[i] = m_parent[m_parent[i]];
            i = m_parent[i];
        }
        return i;
    }
    void join(std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        if (a < b)
            m_parent[b] = a;
        else if (b < a)
            m_parent[a] = b;
    }

private:
    std::vector<std::size_t> m_parent;
};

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

std::vector<ChangeRegion> joinChangedRuns(const std::vector<ChangedRun>& runs,
                                          std::vector<int>* regionOfRun) {
    RunSets sets(runs.size());
    // Runs of the row above, [above, aboveEnd), against those of this row,
    // [current, currentEnd): two runs touch (8-connected) when their columns
    // overlap once widened by one.
    std::size_t above = 0;
    std::size_t aboveEnd = 0;
    std::size_t current = 0;
    while (current < runs.size()) {
        const int y = runs[current].y;
        std::size_t currentEnd = current;
        while (currentEnd < runs.size() && runs[currentEnd].y == y)
            ++currentEnd;
        if (aboveEnd > above && runs[above].y == y - 1) {
            std::size_t a = above;
            for (std::size_t c = current; c < currentEnd; ++c) {
                while (a < aboveEnd && runs[a].x1 < runs[c].x0)
                    ++a;
                for (std::size_t k = a; k < aboveEnd && runs[k].x0 <= runs[c].x1; ++k)
                    sets.join(k, c);
            }
        }
        above = current;
        aboveEnd = currentEnd;
        current = currentEnd;
    }

    struct Extent {
        int x0, y0, x1, y1;
        std::int64_t oldOnly, newOnly;
        bool any;
    };
    std::vector<std::size_t> regionOf(runs.size(), 0);
    std::vector<Extent> extents;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::size_t root = sets.root(i);
        if (root == i) {
            regionOf[i] = extents.size();
            extents.push_back({0, 0, 0, 0, 0, 0, false});
        }
        Extent& e = extents[regionOf[root]];
        const ChangedRun& r = runs[i];
        if (r.diffX1 > r.diffX0) {
            if (!e.any) {
                e = {r.diffX0, r.y, r.diffX1, r.y + 1, 0, 0, true};
            } else {
                e.x0 = std::min(e.x0, r.diffX0);
                e.x1 = std::max(e.x1, r.diffX1);
                e.y1 = r.y + 1;
            }
        }
        e.oldOnly += r.oldOnly;
        e.newOnly += r.newOnly;
    }

    std::vector<ChangeRegion> regions;
    regions.reserve(extents.size());
    // The region (before ordering) of each extent, -1 for halo alone.
    std::vector<int> regionOfExtent(extents.size(), -1);
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const Extent& e = extents[i];
        if (!e.any)
            continue;
        regionOfExtent[i] = static_cast<int>(regions.size());
        regions.push_back({0, {e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0}, e.oldOnly, e.newOnly});
    }
    const std::vector<std::size_t> order = readingOrder(regions);
    std::vector<ChangeRegion> ordered;
    ordered.reserve(regions.size());
    std::vector<int> place(regions.size(), -1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        place[order[i]] = static_cast<int>(i);
        ordered.push_back(regions[order[i]]);
        ordered.back().number = static_cast<int>(i) + 1;
    }
    if (regionOfRun) {
        regionOfRun->assign(runs.size(), -1);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const int r = regionOfExtent[regionOf[sets.root(i)]];
            (*regionOfRun)[i] = r < 0 ? -1 : place[static_cast<std::size_t>(r)];
        }
    }
    return ordered;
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
