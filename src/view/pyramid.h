#pragma once

#include "compare/sheet.h"
#include "view/resample.h"
#include "view/viewport.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tessaline::view {

using compare::ComposedSheet;

struct LevelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const LevelSize&, const LevelSize&) = default;
};

// The sizes, in pixels, of the pyramid levels of a width x height sheet.
// Level 0 is the sheet. While both exact (untruncated) sides of the last level
// exceed 512, the next level is their exact half, each side truncated: a
// 999 x 600 sheet gives 999 x 600 and 499 x 300.
std::vector<LevelSize> pyramidLevelSizes(int width, int height);

// A sheet's levels, from the sheet itself (level 0) to the coarsest.
using Pyramid = std::vector<ComposedSheet>;

// Makes `pyramid` the pyramid of `sheet`: level 0 a copy of it, every further
// level the one before resized with Lanczos to the size pyramidLevelSizes
// gives. Buffers of `pyramid` whose sizes fit are written over instead of
// allocated again. Throws tessaline::Error when the memory is not there, and
// then leaves `pyramid` as it was.
void buildPyramid(const ComposedSheet& sheet, Pyramid& pyramid);

// Makes `levels` the pyramid of `sheet`, which becomes its level 0 without a
// copy; the levels are those of buildPyramid. The buffers `levels` holds are
// kept where they are large enough, so that a pyramid given up can be made
// into the next one without fresh memory. Throws tessaline::Error when the
// memory is not there; `sheet` is then left as it was.
void makePyramid(ComposedSheet&& sheet, Pyramid& levels);

// The same into a pyramid of its own, read-only once made, so that the view
// and a cache of sheets can share it across threads.
std::shared_ptr<const Pyramid> makePyramid(ComposedSheet&& sheet);

// Makes the tiles of the redraws. Successive redraws at one zoom mostly ask
// for the same sizes, so the last resampling plan and tile buffer are kept.
class TileMaker {
public:
    // The part `crop` of `level`, in level pixels, resampled to width x height
    // (both at least 1). The crop is clipped to the level and kept at least
    // one pixel wide and high, so a sliver of the sheet at the window's edge
    // still gives a tile. The result stays valid until the next call. Throws
    // tessaline::Error when the memory is not there.
    const ComposedSheet& make(const ComposedSheet& level, const PixelBox& crop, int width,
                              int height, Filter filter);

private:
    struct Sizes {
        int sourceWidth = 0;
        int sourceHeight = 0;
        int targetWidth = 0;
        int targetHeight = 0;
        Filter filter = Filter::Lanczos;
        friend bool operator==(const Sizes&, const Sizes&) = default;
    };
    std::optional<Sizes> m_sizes;
    std::optional<Resampling> m_resampling;
    std::vector<Resampling::Scratch> m_scratch;
    ComposedSheet m_tile;
};

inline RgbView viewOf(const ComposedSheet& sheet) {
    return {sheet.data(), sheet.width(), sheet.height(), sheet.stride()};
}

inline MutableRgbView viewOf(ComposedSheet& sheet) {
    return {sheet.data(), sheet.width(), sheet.height(), sheet.stride()};
}

} // namespace tessaline::view
