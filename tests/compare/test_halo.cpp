// The halo's blur is worked out by hand, in bands and near differences only;
// it must mark exactly the pixels that the plain whole-sheet reference marks,
// and the halo must be solid: a band around every change with no stripes of
// paper in it.

#include "common/error.h"
#include "compare/halo.h"
#include "support/reference_overlay.h"
#include "support/test_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

using namespace tessaline;
using compare::GraySheet;
using compare::HaloBlur;
using compare::PixelRect;
using compare::SheetPair;

namespace {

// The first pixel of `rect` where the hand-made halo and the library's differ,
// or "" when they agree everywhere.
std::string firstMismatch(const GraySheet& difference, int sigma, const PixelRect& rect) {
    // XOR with a sheet of zeros is the difference itself.
    const GraySheet zeros = test::filledSheet(difference.width(), difference.height(), 0);
    const SheetPair pair{&difference, &zeros, difference.width(), difference.height(), nullptr};
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(rect.width()) * rect.height());
    HaloBlur(sigma).mark(pair, rect, mask.data());
    const GraySheet expected = test::referenceHalo(difference, sigma);
    for (int y = rect.y0; y < rect.y1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x)
            if (mask[static_cast<std::size_t>(y - rect.y0) * rect.width() + (x - rect.x0)] !=
                expected.row(y)[x])
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return "";
}

// Differing pixels make up `percent` of the sheet, each with a value drawn
// from 1..maxValue, or 255 alone for pure values.
struct Content {
    const char* name;
    int percent;
    int maxValue;
    bool pure;
};

TEST(HaloBlur, MarksExactlyWhatThePlainWholeSheetBlurMarks) {
    // Values near the rounding threshold come from sparse and gray
    // differences; dense ones saturate. Sizes below the kernel's width test
    // the zeros beyond every border at once.
    const Content contents[] = {{"lone pixels", 1, 255, true},
                                {"sparse gray", 2, 255, false},
                                {"dense pure", 40, 255, true},
                                {"dense gray", 60, 255, false},
                                {"faint everywhere", 100, 3, false}};
    const std::pair<int, int> sizes[] = {{157, 93}, {1, 120}, {120, 1}, {7, 5}, {64, 64}};
    std::mt19937 random(11);
    for (int sigma : {0, 1, 3, 10}) {
        for (const Content& content : contents) {
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE("sigma " + std::to_string(sigma) + ", " + content.name + ", " +
                             std::to_string(w) + " x " + std::to_string(h));
                GraySheet difference(w, h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const bool differs = static_cast<int>(random() % 100) < content.percent;
                        const int value =
                            content.pure ? 255 : 1 + static_cast<int>(random() % content.maxValue);
                        difference.row(y)[x] = static_cast<std::uint8_t>(differs ? value : 0);
                    }
                EXPECT_EQ(firstMismatch(difference, sigma, {0, 0, w, h}), "");
                // A rectangle inside the sheet sees the differences around it.
                const int x0 = static_cast<int>(random() % static_cast<unsigned>(w));
                const int y0 = static_cast<int>(random() % static_cast<unsigned>(h));
                const int x1 = x0 + 1 + static_cast<int>(random() % static_cast<unsigned>(w - x0));
                const int y1 = y0 + 1 + static_cast<int>(random() % static_cast<unsigned>(h - y0));
                EXPECT_EQ(firstMismatch(difference, sigma, {x0, y0, x1, y1}), "")
                    << "in (" << x0 << ", " << y0 << ") - (" << x1 << ", " << y1 << ")";
            }
        }
    }
}

// A difference image of `side` x `side` with 255 wherever `differs` holds.
GraySheet shape(int side, const std::function<bool(int, int)>& differs) {
    GraySheet sheet(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            sheet.row(y)[x] = differs(x, y) ? 255 : 0;
    return sheet;
}

// The halo's mask over the whole sheet, made by the product.
GraySheet productHalo(const GraySheet& difference, int sigma) {
    const GraySheet zeros = test::filledSheet(difference.width(), difference.height(), 0);
    const SheetPair pair{&difference, &zeros, difference.width(), difference.height(), nullptr};
    GraySheet mask(difference.width(), difference.height());
    HaloBlur(sigma).mark(pair, {0, 0, difference.width(), difference.height()}, mask.data());
    return mask;
}

// The first place where a ray from a differing pixel leaves the halo and
// later comes back into it, or "" when every ray leaves it once and for all.
std::string firstStripe(const GraySheet& difference, const GraySheet& halo) {
    const int side = difference.width();
    const int steps[][2] = {{1, 0}, {0, 1}, {1, 1},  {1, -1}, {2, 1}, {1, 2}, {2, -1}, {1, -2},
                            {3, 1}, {1, 3}, {3, -1}, {1, -3}, {3, 2}, {2, 3}, {3, -2}, {2, -3}};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (!difference.row(y)[x])
                continue;
            for (const auto& step : steps)
                for (const int sign : {1, -1}) {
                    bool left = false;
                    for (int t = 1;; ++t) {
                        const int px = x + sign * t * step[0];
                        const int py = y + sign * t * step[1];
                        if (px < 0 || py < 0 || px >= side || py >= side)
                            break;
                        const bool marked = halo.row(py)[px] || difference.row(py)[px];
                        if (!marked)
                            left = true;
                        else if (left)
                            return "from (" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") back in at (" + std::to_string(px) + ", " +
                                   std::to_string(py) + ")";
                    }
                }
        }
    return "";
}

// How far the halo reaches: the largest distance from a halo pixel to the
// nearest differing pixel, rounded down.
int reachOf(const GraySheet& difference, const GraySheet& halo) {
    std::vector<std::pair<int, int>> differing;
    for (int y = 0; y < difference.height(); ++y)
        for (int x = 0; x < difference.width(); ++x)
            if (difference.row(y)[x])
                differing.emplace_back(x, y);
    double reach = 0;
    for (int y = 0; y < halo.height(); ++y)
        for (int x = 0; x < halo.width(); ++x) {
            if (!halo.row(y)[x] || difference.row(y)[x])
                continue;
            double nearest = 1e9;
            for (const auto& [dx, dy] : differing)
                nearest = std::min(nearest, std::hypot(x - dx, y - dy));
            reach = std::max(reach, nearest);
        }
    return static_cast<int>(reach);
}

TEST(HaloBlur, IsASolidBandAroundEveryKindOfChange) {
    constexpr int kSide = 200;
    constexpr int kMid = kSide / 2;
    struct Case {
        const char* name;
        std::function<bool(int, int)> differs;
        int reach;
    };
    const std::vector<Case> cases{
        {"horizontal line", [](int x, int y) { return y == kMid && x >= 60 && x < 140; }, 24},
        {"vertical line", [](int x, int y) { return x == kMid && y >= 60 && y < 140; }, 24},
        // A slanted line has fewer pixels to its length, so its blur is
        // fainter and its halo a little narrower.
        {"diagonal line", [](int x, int y) { return x == y && x >= 60 && x < 140; }, 22},
        {"line of slope 1/2",
         [](int x, int y) { return y == kMid + (x - kMid) / 2 && x >= 50 && x < 150; }, 23},
        {"line of slope 1/5",
         [](int x, int y) { return y == kMid + (x - kMid) / 5 && x >= 50 && x < 150; }, 24},
        {"solid block", [](int x, int y) { return x >= 70 && x < 130 && y >= 70 && y < 130; }, 27},
        {"lone pixel", [](int x, int y) { return x == kMid && y == kMid; }, 0},
        {"two lines 30 px apart",
         [](int x, int y) { return (y == 85 || y == 115) && x >= 60 && x < 140; }, 24},
        {"two blocks 20 px apart",
         [](int x, int y) {
             return y >= 80 && y < 120 && ((x >= 50 && x < 90) || (x >= 110 && x < 150));
         },
         27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraySheet difference = shape(kSide, c.differs);
        const GraySheet halo = productHalo(difference, 10);
        const GraySheet expected = test::referenceHalo(difference, 10);
        EXPECT_EQ(std::memcmp(halo.data(), expected.data(), halo.byteCount()), 0);
        EXPECT_EQ(firstStripe(difference, halo), "");
        EXPECT_EQ(reachOf(difference, halo), c.reach);
    }
}

// The halo as it was drawn before its tail was made monotone: the library's
// 8-bit Gaussian blur, whose quantised tail gave stripes at its edge.
GraySheet stripedHalo(const GraySheet& difference) {
    GraySheet mask(difference.width(), difference.height());
    const cv::Mat src(difference.height(), difference.width(), CV_8UC1,
                      const_cast<std::uint8_t*>(difference.data()), difference.stride());
    cv::Mat blurred;
    cv::GaussianBlur(src, blurred, cv::Size(61, 61), 10, 10, cv::BORDER_CONSTANT);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            mask.row(y)[x] = blurred.at<std::uint8_t>(y, x) ? 255 : 0;
    return mask;
}

TEST(HaloBlur, DiffersFromTheEarlierStripedHaloOnlyInItsEdgeBand) {
    // Changed strokes of a drawing: wherever the two halos disagree, the
    // nearest change lies between 15 and 28 pixels away (nearer only beyond
    // the ends of short strokes), so every composed pixel nearer to a change
    // or farther from all of them than that is what it was.
    std::mt19937 random(5);
    constexpr int kSide = 400;
    GraySheet difference = test::filledSheet(kSide, kSide, 0);
    for (int stroke = 0; stroke < 12; ++stroke) {
        const int x0 = static_cast<int>(random() % kSide), y0 = static_cast<int>(random() % kSide);
        const int length = 10 + static_cast<int>(random() % 80);
        const bool across = random() % 2;
        for (int t = 0; t < length; ++t) {
            const int x = across ? x0 + t : x0, y = across ? y0 : y0 + t;
            if (x < kSide && y < kSide)
                difference.row(y)[x] = 255;
        }
    }
    const GraySheet now = productHalo(difference, 10);
    const GraySheet before = stripedHalo(difference);
    int disagreements = 0;
    double closest = 1e9, farthest = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (now.row(y)[x] == before.row(y)[x])
                continue;
            ++disagreements;
            double nearest = 1e9;
            for (int v = std::max(0, y - 30); v < std::min(kSide, y + 31); ++v)
                for (int u = std::max(0, x - 30); u < std::min(kSide, x + 31); ++u)
                    if (difference.row(v)[u])
                        nearest = std::min(nearest, std::hypot(x - u, y - v));
            closest = std::min(closest, nearest);
            farthest = std::max(farthest, nearest);
        }
    EXPECT_GT(disagreements, 0); // the stripes are gone
    EXPECT_GE(closest, 15.0);
    EXPECT_LE(farthest, 28.0);
}

TEST(HaloBlur, RefusesANegativeStandardDeviationOrOneReachingBeyondAnySheet) {
    EXPECT_THROW(HaloBlur(-1), Error);
    // Three standard deviations of 2^31 - 1 would not even fit the radius.
    EXPECT_THROW(HaloBlur((1 << 20) + 1), Error);
    EXPECT_THROW(HaloBlur(2147483647), Error);
}

} // namespace
