#include "view/pyramid.h"

#include "common/parallel.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace tessaline::view {

std::vector<LevelSize> pyramidLevelSizes(int width, int height) {
    std::vector<LevelSize> sizes{{width, height}};
    // Halving the exact sizes rather than the truncated ones keeps every level
    // at the same 2^n ratio to the sheet, which the level choice relies on.
    double w = width;
    double h = height;
    while (w > 512 && h > 512) {
        w /= 2;
        h /= 2;
        sizes.push_back({static_cast<int>(w), static_cast<int>(h)});
    }
    return sizes;
}

namespace {

// Writes levels 1 and up of `levels` from `sheet`, which holds level 0's
// pixels. When `copyLevel0` is set, level 0 is written from `sheet` in the
// same pass: each slice of level 1 comes with its share of the copy.
void fillLevels(const ComposedSheet& sheet, Pyramid& levels, bool copyLevel0) {
    const std::size_t count = levels.size();
    const int workers = workerThreads();
    std::vector<Resampling> resamplings;
    std::vector<std::vector<Resampling::Scratch>> scratch(count);
    for (std::size_t i = 1; i < count; ++i) {
        resamplings.emplace_back(levels[i - 1].width(), levels[i - 1].height(), levels[i].width(),
                                 levels[i].height(), Filter::Lanczos);
        for (int worker = 0; worker < workers; ++worker)
            scratch[i].push_back(resamplings.back().scratch());
    }
    const int firstRows = count > 1 ? levels[1].height() : sheet.height();
    auto copyShare = [&](int begin, int end) {
        auto share = [&](int row) {
            return static_cast<int>(static_cast<long long>(row) * sheet.height() / firstRows);
        };
        if (!copyLevel0 || sheet.byteCount() == 0)
            return;
        for (int y = share(begin); y < share(end); ++y)
            std::memcpy(levels[0].row(y), sheet.row(y), sheet.stride());
    };
    if (copyLevel0 || count > 1) {
        forEachRowSlice(firstRows, workers, [&](int worker, int begin, int end) {
            copyShare(begin, end);
            if (count > 1)
                resamplings[0].run(viewOf(sheet), viewOf(levels[1]), begin, end,
                                   scratch[1][worker]);
        });
    }
    for (std::size_t i = 2; i < count; ++i) {
        forEachRowSlice(levels[i].height(), workers, [&](int worker, int begin, int end) {
            resamplings[i - 1].run(viewOf(std::as_const(levels[i - 1])), viewOf(levels[i]), begin,
                                   end, scratch[i][worker]);
        });
    }
}

} // namespace

void buildPyramid(const ComposedSheet& sheet, Pyramid& pyramid) {
    const std::vector<LevelSize> sizes = pyramidLevelSizes(sheet.width(), sheet.height());
    const std::size_t count = sizes.size();
    auto reusable = [&](std::size_t i) {
        return i < pyramid.size() && pyramid[i].width() == sizes[i].width &&
               pyramid[i].height() == sizes[i].height;
    };
    // Allocate everything new before touching the old pyramid, which stays
    // whole when memory runs out. Reusing buffers also spares the page faults
    // of fresh memory, which cost more than the copy itself.
    Pyramid levels(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!reusable(i))
            levels[i] = ComposedSheet(sizes[i].width, sizes[i].height);
    for (std::size_t i = 0; i < count; ++i)
        if (reusable(i))
            levels[i] = std::move(pyramid[i]);
    // Level 1 is read from the caller's sheet, which holds the same pixels as
    // level 0, so that the copy and level 1 share one pass.
    fillLevels(sheet, levels, true);
    pyramid = std::move(levels);
}

void makePyramid(ComposedSheet&& sheet, Pyramid& levels) {
    const std::vector<LevelSize> sizes = pyramidLevelSizes(sheet.width(), sheet.height());
    levels.resize(sizes.size());
    for (std::size_t i = 1; i < sizes.size(); ++i)
        levels[i].reshape(sizes[i].width, sizes[i].height);
    levels[0] = std::move(sheet);
    fillLevels(levels[0], levels, false);
}

std::shared_ptr<const Pyramid> makePyramid(ComposedSheet&& sheet) {
    auto levels = std::make_shared<Pyramid>();
    makePyramid(std::move(sheet), *levels);
    return levels;
}

const ComposedSheet& TileMaker::make(const ComposedSheet& level, const PixelBox& crop, int width,
                                     int height, Filter filter) {
    const int x1 = std::clamp(crop.x1, 0, level.width() - 1);
    const int y1 = std::clamp(crop.y1, 0, level.height() - 1);
    const int x2 = std::clamp(crop.x2, x1 + 1, level.width());
    const int y2 = std::clamp(crop.y2, y1 + 1, level.height());
    const Sizes sizes{x2 - x1, y2 - y1, width, height, filter};
    if (sizes != m_sizes) {
        m_sizes.reset();
        m_resampling.emplace(sizes.sourceWidth, sizes.sourceHeight, width, height, filter);
        m_scratch.clear();
        for (int worker = 0; worker < Resampling::threadsFor(width, height); ++worker)
            m_scratch.push_back(m_resampling->scratch());
        if (m_tile.width() != width || m_tile.height() != height) {
            m_tile = ComposedSheet();
            m_tile = ComposedSheet(width, height);
        }
        m_sizes = sizes;
    }
    const RgbView source{level.row(y1) + 3 * static_cast<std::size_t>(x1), x2 - x1, y2 - y1,
                         level.stride()};
    m_resampling->runAll(source, viewOf(m_tile), m_scratch);
    return m_tile;
}

} // namespace tessaline::view
