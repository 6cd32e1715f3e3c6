#include "compare/overlay.h"

#include "common/parallel.h"
#include "compare/change_regions.h"
#include "compare/halo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaline::compare {

namespace {

// Differences are found in cells of this many columns and rows; the halo is
// blurred over whole cells near differences only.
constexpr int kCellColumns = 32;
constexpr int kCellRows = 16;
// Rows composed as one piece of work: small enough that the cores share a
// sheet evenly, large enough that the rows the blur reads above and below a
// band are a modest extra.
constexpr int kBandRows = 128;
static_assert(kBandRows % kCellRows == 0);
// Pixels of a row checked at once for plain paper.
constexpr int kGroup = 16;

struct Pixel {
    int r, g, b, a;
};

// One masked fill of colour `f` with mask value `m` onto one canvas pixel. A
// pixel that nothing has left opacity on takes the colour outright; otherwise
// the colour mixes in proportion to the mask. (x + 127) / 255 rounds exactly,
// since a sum divided by 255 never ends in one half.
void fill(Pixel& p, const Rgba& f, int m) {
    if (m == 0)
        return;
    const int keep = 255 - m;
    if (p.a == 0) {
        p.r = f.r;
        p.g = f.g;
        p.b = f.b;
    } else {
        p.r = (p.r * keep + f.r * m + 127) / 255;
        p.g = (p.g * keep + f.g * m + 127) / 255;
        p.b = (p.b * keep + f.b * m + 127) / 255;
    }
    p.a = (p.a * keep + f.a * m + 127) / 255;
}

// Whether two compositions paint their ink alike (the halo's size aside).
bool sameColours(const Composition& a, const Composition& b) {
    return a.oldColor == b.oldColor && a.newColor == b.newColor && a.bothColor == b.bothColor &&
           a.highlightColor == b.highlightColor;
}

// Once the colours are fixed, a composed pixel depends only on the old value,
// the new value and whether the halo covers it. So the four fills are worked
// out once for every combination, and composing is a lookup. Entry
// (halo << 16 | old << 8 | new), halo 0 or 1, holds r | g << 8 | b << 16.
struct Palette {
    Composition colours;
    std::vector<std::uint32_t> table;
    // A group's worth of paper (both values 255), outside and inside the halo.
    std::array<std::array<std::uint8_t, 3 * kGroup>, 2> paper;
};

std::uint32_t composedColour(bool halo, int o, int n, const Composition& c) {
    Pixel p{255, 255, 255, 0};
    if (halo)
        fill(p, c.highlightColor, 255);
    fill(p, c.oldColor, 255 - o);
    fill(p, c.newColor, 255 - n);
    fill(p, c.bothColor, 255 - (o | n));
    return static_cast<std::uint32_t>((p.r & 0xff) | (p.g & 0xff) << 8 | (p.b & 0xff) << 16);
}

// The palette for these colours. A comparison run passes the same colours
// for every sheet, so the last palette of each thread is kept (its table is
// 512 KB, whose first touch would cost more than building it).
const Palette& paletteFor(const Composition& colours) {
    thread_local std::optional<Palette> palette;
    if (palette && sameColours(palette->colours, colours))
        return *palette;
    if (!palette)
        palette.emplace();
    palette->colours = colours;
    palette->table.resize(2 << 16);
    for (int h = 0; h < 2; ++h)
        for (int o = 0; o < 256; ++o)
            for (int n = 0; n < 256; ++n)
                palette->table[static_cast<std::size_t>(h << 16 | o << 8 | n)] =
                    composedColour(h != 0, o, n, colours);
    for (int h = 0; h < 2; ++h) {
        const std::uint32_t rgb = palette->table[static_cast<std::size_t>(h << 16 | 0xffff)];
        for (int x = 0; x < kGroup; ++x) {
            auto& group = palette->paper[static_cast<std::size_t>(h)];
            group[3 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(rgb);
            group[3 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(rgb >> 8);
            group[3 * static_cast<std::size_t>(x) + 2] = static_cast<std::uint8_t>(rgb >> 16);
        }
    }
    return *palette;
}

std::uint64_t eightBytes(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Paints `count` pixels of one row; a halo value of 255 picks the haloed half
// of the table. A group of paper pixels under one halo value, most of any
// drawing, is one copy.
void composeSpan(const std::uint8_t* o, const std::uint8_t* n, const std::uint8_t* halo,
                 std::uint8_t* out, std::ptrdiff_t count, const Palette& palette) {
    static_assert(kGroup == 16, "the paper test reads two words of eight pixels");
    static const std::uint8_t noHalo[kGroup] = {};
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    const std::uint32_t* table = palette.table.data();
    // Pointer-sized, since 3 x of a row wider than 715,827,882 pixels does not
    // fit in an int.
    std::ptrdiff_t x = 0;
    while (x < count) {
        const std::ptrdiff_t end = std::min<std::ptrdiff_t>(count, x + kGroup);
        const std::uint8_t* h = halo ? halo + x : noHalo;
        if (end - x == kGroup) {
            const std::uint64_t paper = eightBytes(o + x) & eightBytes(o + x + 8) &
                                        eightBytes(n + x) & eightBytes(n + x + 8);
            const std::uint64_t anyHalo = eightBytes(h) | eightBytes(h + 8);
            const std::uint64_t allHalo = eightBytes(h) & eightBytes(h + 8);
            if (paper == kAll && (anyHalo == 0 || allHalo == kAll)) {
                const auto& group = palette.paper[anyHalo ? 1 : 0];
                std::memcpy(out + 3 * x, group.data(), group.size());
                x = end;
                continue;
            }
        }
        // Four bytes stored per pixel, the fourth overwritten by the next
        // pixel, except at the end of the group.
        for (int i = 0; x < end; ++x, ++i) {
            const std::uint32_t rgb = table[(h[i] & 1u) << 16 | unsigned(o[x]) << 8 | n[x]];
            if (x + 1 < end)
                std::memcpy(out + 3 * x, &rgb, 4);
            else
                std::memcpy(out + 3 * x, &rgb, 3);
        }
    }
}

// Rows of a composed sheet from row `firstRow` on, `stride` bytes apart.
struct OutputRows {
    std::uint8_t* rows;
    std::size_t stride;
    int firstRow;

    std::uint8_t* row(int y) const {
        return rows + stride * static_cast<std::size_t>(y - firstRow);
    }
};

// Composes the rows and columns of `rect`; `halo` holds its mask row after
// row, or is null where no pixel of it can be in the halo.
void composeRect(const SheetPair& pair, const PixelRect& rect, const std::uint8_t* halo,
                 const Palette& palette, const OutputRows& out) {
    if (rect.width() <= 0)
        return;
    for (int y = rect.y0; y < rect.y1; ++y) {
        const std::uint8_t* haloRow =
            halo ? halo + static_cast<std::size_t>(y - rect.y0) * rect.width() : nullptr;
        composeSpan(pair.oldRow(y) + rect.x0, pair.newRow(y) + rect.x0, haloRow,
                    out.row(y) + 3 * static_cast<std::size_t>(rect.x0), rect.width(), palette);
    }
}

// Which cells of kCellColumns x kCellRows pixels hold a difference.
class DifferenceGrid {
public:
    DifferenceGrid(int width, int height)
        : m_columns((width + kCellColumns - 1) / kCellColumns),
          m_rows((height + kCellRows - 1) / kCellRows),
          m_cells(static_cast<std::size_t>(m_columns) * m_rows, 0) {}

    int columns() const { return m_columns; }
    std::uint8_t& at(int row, int column) {
        return m_cells[static_cast<std::size_t>(row) * m_columns + column];
    }
    std::uint8_t at(int row, int column) const {
        return m_cells[static_cast<std::size_t>(row) * m_columns + column];
    }

    // Finds the differing cells in sheet rows [y0, y1), whole cell rows.
    // `repeatsAbove(y)` tells that row y of both sheets is known to equal
    // row y - 1: it then differs just where that row does, which marked its
    // cells already when both lie in one cell row.
    template <typename RepeatsAbove>
    void scan(const SheetPair& pair, int y0, int y1, const RepeatsAbove& repeatsAbove) {
        for (int y = y0; y < y1; ++y) {
            if (y > y0 && y % kCellRows != 0 && repeatsAbove(y))
                continue;
            const std::uint8_t* o = pair.oldRow(y);
            const std::uint8_t* n = pair.newRow(y);
            // Most rows of a revision are unchanged: one comparison clears them.
            if (std::memcmp(o, n, static_cast<std::size_t>(pair.width)) == 0)
                continue;
            for (int c = 0; c < m_columns; ++c) {
                const int x = c * kCellColumns;
                const int count = std::min(kCellColumns, pair.width - x);
                if (std::memcmp(o + x, n + x, static_cast<std::size_t>(count)) != 0)
                    at(y / kCellRows, c) = 1;
            }
        }
    }

    // The column spans of rows [y0, y1) that lie within `reach` pixels of a
    // differing cell: only there can the halo be. Each span is whole cells.
    std::vector<PixelRect> nearDifferences(int y0, int y1, int reach, int width, int height) const {
        const int firstRow = std::max(0, y0 - reach) / kCellRows;
        const int lastRow = (std::min(height, y1 + reach) - 1) / kCellRows;
        std::vector<std::uint8_t> differs(static_cast<std::size_t>(m_columns), 0);
        for (int row = firstRow; row <= lastRow; ++row)
            for (int c = 0; c < m_columns; ++c)
                differs[static_cast<std::size_t>(c)] |= at(row, c);
        const int cellReach = (reach + kCellColumns - 1) / kCellColumns;
        std::vector<PixelRect> spans;
        int c = 0;
        while (c < m_columns) {
            auto near = [&](int column) {
                for (int k = std::max(0, column - cellReach);
                     k <= std::min(m_columns - 1, column + cellReach); ++k)
                    if (differs[static_cast<std::size_t>(k)])
                        return true;
                return false;
            };
            if (!near(c)) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < m_columns && near(c))
                ++c;
            spans.push_back({first * kCellColumns, y0, std::min(width, c * kCellColumns), y1});
        }
        return spans;
    }

private:
    int m_columns;
    int m_rows;
    std::vector<std::uint8_t> m_cells;
};

std::vector<std::uint8_t>& threadMask() {
    thread_local std::vector<std::uint8_t> mask;
    return mask;
}

// Changed runs joined into regions at once: enough that a band's work is
// worth its edges, few enough to stay a few megabytes.
constexpr std::size_t kBandRuns = std::size_t{1} << 16;

std::vector<ChangedRun>& threadRuns() {
    thread_local std::vector<ChangedRun> runs;
    return runs;
}

// The map when it describes `sheet`: one entry a row. Any other is a caller's
// mistake that would read the wrong rows.
const RowMap* mapOf(const GraySheet* sheet, const RowMap* rows) {
    if (!sheet || !rows || rows->empty())
        return nullptr;
    if (rows->size() != static_cast<std::size_t>(sheet->height()))
        throw std::invalid_argument("a row map of another sheet");
    return rows;
}

// The change regions of one composition, found as its rows are composed, in
// whatever order and on whatever threads: the runs of each call's rows are
// joined into a band of regions on the composing thread and dropped, and
// the bands are joined at the end. Rows composed twice (a writer comparing a
// strip with the one before) are taken once.
class RegionSearch {
public:
    // Before any rows are taken.
    void leaveOutSmallerThan(double minArea, bool keepDropped) {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_rules.minArea = minArea;
        m_rules.keepDropped = keepDropped;
        m_collector = ChangeRegionCollector(m_rules);
    }

    // Rows [y0, y1) were composed; `rowRuns(y, runs)` appends the changed
    // runs of row y in column order. Runs are joined a few rows at a time,
    // so that few are held however many rows there are.
    void take(int y0, int y1, const std::function<void(int, std::vector<ChangedRun>&)>& rowRuns) {
        std::vector<std::pair<int, int>> fresh;
        RegionRules rules;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (m_done)
                return;
            fresh = claim(y0, y1);
            rules = m_rules;
        }
        std::vector<ChangedRun>& runs = threadRuns();
        for (const auto& [first, end] : fresh) {
            int bandStart = first;
            runs.clear();
            for (int y = first; y < end; ++y) {
                rowRuns(y, runs);
                if (runs.size() < kBandRuns && y + 1 < end)
                    continue;
                RegionBand band =
                    findBandRegions(bandStart, y + 1, runs.data(), runs.size(), rules);
                runs.clear();
                bandStart = y + 1;
                const std::lock_guard<std::mutex> hold(m_lock);
                m_collector.add(std::move(band));
            }
        }
    }

    // Once the rows are composed; rows never composed hold no change.
    void finish() {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_done)
            return;
        m_regions = m_collector.finish();
        m_done = true;
    }

    // After finish().
    const std::vector<ChangeRegion>& regions() const { return m_regions; }
    const UnlistedRegions& unlisted() const { return m_collector.unlisted(); }
    const std::vector<DifferenceSpan>& dropped() const { return m_collector.dropped(); }

private:
    // The parts of rows [y0, y1) that no call took before, now taken.
    std::vector<std::pair<int, int>> claim(int y0, int y1) {
        std::vector<std::pair<int, int>> fresh;
        int at = y0;
        auto next = m_taken.upper_bound(y0);
        if (next != m_taken.begin())
            at = std::max(at, std::prev(next)->second);
        while (at < y1) {
            const int end = next == m_taken.end() ? y1 : std::min(y1, next->first);
            if (at < end)
                fresh.emplace_back(at, end);
            if (next == m_taken.end())
                break;
            at = std::max(at, next->second);
            ++next;
        }
        for (const auto& [first, end] : fresh)
            m_taken.emplace(first, end);
        return fresh;
    }

    std::mutex m_lock;
    RegionRules m_rules;
    ChangeRegionCollector m_collector;
    // The rows taken, [first, end) by first.
    std::map<int, int> m_taken;
    bool m_done = false;
    std::vector<ChangeRegion> m_regions;
};

} // namespace

struct SheetComposition::State {
    State(const GraySheet* old_sheet, const GraySheet* new_sheet, const Composition& composition,
          bool regions, const GraySheet* counted_new, const RowMap* old_rows,
          const RowMap* new_rows)
        : width(old_sheet && new_sheet ? std::min(old_sheet->width(), new_sheet->width())
                : old_sheet            ? old_sheet->width()
                                       : new_sheet->width()),
          height(old_sheet && new_sheet ? std::min(old_sheet->height(), new_sheet->height())
                 : old_sheet            ? old_sheet->height()
                                        : new_sheet->height()),
          // A missing sheet stands as blank paper, and then there is nothing
          // to highlight and no change region. The regions are made of the
          // halo too, so it is worked out for them even when not painted.
          painted(composition.highlight && old_sheet && new_sheet),
          findRegions(regions && old_sheet && new_sheet), halo(painted || findRegions),
          paper(old_sheet && new_sheet ? 0 : std::max(width, 0), 255),
          oldRows(mapOf(old_sheet, old_rows)),
          newRows(mapOf(new_sheet, new_rows)), pair{old_sheet,    new_sheet, width,  height,
                                                    paper.data(), oldRows,   newRows},
          differences(
              counted_new && old_sheet && new_sheet
                  ? SheetPair{old_sheet, counted_new, width, height, paper.data(), oldRows, nullptr}
                  : pair),
          palette(paletteFor(composition)), grid(halo ? width : 0, halo ? height : 0) {
        if (halo)
            blur.emplace(composition.sigma);
    }

    int width;
    int height;
    bool painted;
    bool findRegions;
    bool halo;
    std::vector<std::uint8_t> paper;
    const RowMap* oldRows;
    const RowMap* newRows;
    SheetPair pair;
    // The two sheets whose differences count: `pair`, or the old sheet and
    // the new one with the differences that do not count taken out.
    SheetPair differences;
    std::optional<HaloBlur> blur;
    const Palette& palette;
    DifferenceGrid grid;
    mutable RegionSearch regionSearch;
};

SheetComposition::SheetComposition(const GraySheet* old_sheet, const GraySheet* new_sheet,
                                   const Composition& composition, bool regions,
                                   const GraySheet* counted_new, const RowMap* old_rows,
                                   const RowMap* new_rows)
    : m_state(std::make_unique<State>(old_sheet, new_sheet, composition, regions, counted_new,
                                      old_rows, new_rows)) {
    State& s = *m_state;
    if (!s.halo || s.width <= 0 || s.height <= 0)
        return;
    const auto repeatsAbove = [&](int y) {
        return s.differences.oldRowsRepeat(y - 1, y) && s.differences.newRowsRepeat(y - 1, y);
    };
    const int bands = (s.height + kBandRows - 1) / kBandRows;
    parallelFor(bands, [&](int band) {
        s.grid.scan(s.differences, band * kBandRows, std::min(s.height, (band + 1) * kBandRows),
                    repeatsAbove);
    });
}

SheetComposition::~SheetComposition() = default;

int SheetComposition::width() const {
    return m_state->width;
}

int SheetComposition::height() const {
    return m_state->height;
}

void SheetComposition::composeRows(int y0, int y1, std::uint8_t* rows) const {
    const State& s = *m_state;
    const OutputRows out{rows, 3 * static_cast<std::size_t>(s.width), y0};
    int x = 0;
    if (s.halo) {
        const std::vector<PixelRect> spans =
            s.grid.nearDifferences(y0, y1, s.blur->radius(), s.width, s.height);
        // The halo of each span is painted as soon as it is marked; the
        // regions are found row after row across all spans, so then every
        // span's mask is kept until the end.
        std::vector<std::uint8_t>& masks = threadMask();
        std::size_t size = 0;
        for (const PixelRect& span : spans) {
            const std::size_t bytes = static_cast<std::size_t>(span.width()) * span.height();
            size = s.findRegions ? size + bytes : std::max(size, bytes);
        }
        masks.resize(size);
        std::size_t at = 0;
        for (const PixelRect& span : spans) {
            composeRect(s.pair, {x, y0, span.x0, y1}, nullptr, s.palette, out);
            std::uint8_t* mask = masks.data() + at;
            s.blur->mark(s.differences, span, mask);
            composeRect(s.pair, span, s.painted ? mask : nullptr, s.palette, out);
            if (s.findRegions)
                at += static_cast<std::size_t>(span.width()) * span.height();
            x = span.x1;
        }
        // Every differing pixel lies in a span: spans cover the cells that
        // differ. Spans go left to right, so the runs of a row come in order.
        if (s.findRegions)
            s.regionSearch.take(y0, y1, [&](int y, std::vector<ChangedRun>& runs) {
                std::size_t maskAt = 0;
                for (const PixelRect& span : spans) {
                    collectChangedRuns(
                        s.differences.oldRow(y) + span.x0, s.differences.newRow(y) + span.x0,
                        masks.data() + maskAt + static_cast<std::size_t>(y - y0) * span.width(),
                        span.x0, span.width(), y, runs);
                    maskAt += static_cast<std::size_t>(span.width()) * span.height();
                }
            });
    }
    composeRect(s.pair, {x, y0, s.width, y1}, nullptr, s.palette, out);
}

void SheetComposition::leaveOutRegionsSmallerThan(double pixels, bool keepDropped) {
    m_state->regionSearch.leaveOutSmallerThan(pixels, keepDropped);
}

std::vector<ChangeRegion> SheetComposition::regions() const {
    m_state->regionSearch.finish();
    return m_state->regionSearch.regions();
}

UnlistedRegions SheetComposition::unlistedRegions() const {
    m_state->regionSearch.finish();
    return m_state->regionSearch.unlisted();
}

const std::vector<DifferenceSpan>& SheetComposition::droppedDifferences() const {
    m_state->regionSearch.finish();
    return m_state->regionSearch.dropped();
}

bool SheetComposition::repeatsRowsAbove(int y0, int y1) const {
    const State& s = *m_state;
    const int period = y1 - y0;
    if (period <= 0 || y0 < period || y1 > s.height)
        return false;
    // A pixel's colour depends only on the two values and the halo there.
    if (s.halo &&
        !s.grid.nearDifferences(y0 - period, y1, s.blur->radius(), s.width, s.height).empty())
        return false;
    // Where a sheet's rows are mapped, the map answers alone: rows that
    // repeat the ones a strip above but not the row above (a pattern as tall
    // as the strip) are rare.
    const SheetPair& p = s.pair;
    const bool oldRepeats = p.oldRowsRepeat(y0 - period, y1 - 1);
    const bool newRepeats = p.newRowsRepeat(y0 - period, y1 - 1);
    if ((!oldRepeats && p.oldRows) || (!newRepeats && p.newRows))
        return false;
    const auto width = static_cast<std::size_t>(s.width);
    for (int y = y0; y < y1; ++y)
        if ((!oldRepeats && std::memcmp(p.oldRow(y), p.oldRow(y - period), width) != 0) ||
            (!newRepeats && std::memcmp(p.newRow(y), p.newRow(y - period), width) != 0))
            return false;
    return true;
}

ComposedSheet image_op_blur(const GraySheet* old_sheet, const GraySheet* new_sheet, bool HIGHLIGHT,
                            Rgba OLD_COLOR, Rgba NEW_COLOR, Rgba BOTH_COLOR, Rgba HIGHLIGHT_COLOR,
                            int n, std::vector<ChangeRegion>* regions) {
    ComposedSheet result;
    image_op_blur(old_sheet, new_sheet, HIGHLIGHT, OLD_COLOR, NEW_COLOR, BOTH_COLOR,
                  HIGHLIGHT_COLOR, n, result, regions);
    return result;
}

void composeWhole(const SheetComposition& composition, ComposedSheet& result) {
    const int height = composition.height();
    result.reshape(composition.width(), height);
    if (result.empty())
        return;
    parallelFor((height + kBandRows - 1) / kBandRows, [&](int band) {
        const int y0 = band * kBandRows;
        composition.composeRows(y0, std::min(height, y0 + kBandRows), result.row(y0));
    });
}

void image_op_blur(const GraySheet* old_sheet, const GraySheet* new_sheet, bool HIGHLIGHT,
                   Rgba OLD_COLOR, Rgba NEW_COLOR, Rgba BOTH_COLOR, Rgba HIGHLIGHT_COLOR, int n,
                   ComposedSheet& result, std::vector<ChangeRegion>* regions) {
    if (regions)
        regions->clear();
    const SheetComposition composition(
        old_sheet, new_sheet,
        Composition{OLD_COLOR, NEW_COLOR, BOTH_COLOR, HIGHLIGHT_COLOR, HIGHLIGHT, n},
        regions != nullptr);
    composeWhole(composition, result);
    if (result.empty())
        return;
    if (regions)
        *regions = composition.regions();
}

} // namespace tessaline::compare
