// The halo's blur is worked out by hand; it must reach exactly as far as the
// library's whole-sheet 8-bit Gaussian blur that defines the halo.

#include "common/error.h"
#include "compare/halo.h"
#include "support/test_images.h"

#include <cmath>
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

// 255 where cv::GaussianBlur of the whole difference, rounded, is 1 or more.
GraySheet libraryHalo(const GraySheet& difference, int sigma) {
    GraySheet mask(difference.width(), difference.height());
    const cv::Mat src(difference.height(), difference.width(), CV_8UC1,
                      const_cast<std::uint8_t*>(difference.data()), difference.stride());
    cv::Mat blurred;
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    cv::GaussianBlur(src, blurred, cv::Size(2 * radius + 1, 2 * radius + 1), sigma, sigma,
                     cv::BORDER_CONSTANT);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            mask.row(y)[x] = blurred.at<std::uint8_t>(y, x) ? 255 : 0;
    return mask;
}

// The first pixel of `rect` where the hand-made halo and the library's differ,
// or "" when they agree everywhere.
std::string firstMismatch(const GraySheet& difference, int sigma, const PixelRect& rect) {
    // XOR with a sheet of zeros is the difference itself.
    const GraySheet zeros = test::filledSheet(difference.width(), difference.height(), 0);
    const SheetPair pair{&difference, &zeros, difference.width(), difference.height(), nullptr};
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(rect.width()) * rect.height());
    HaloBlur(sigma).mark(pair, rect, mask.data());
    const GraySheet expected = libraryHalo(difference, sigma);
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

TEST(HaloBlur, ReachesExactlyAsFarAsTheLibrarysWholeSheetBlur) {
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

TEST(HaloBlur, RefusesANegativeStandardDeviationOrOneReachingBeyondAnySheet) {
    EXPECT_THROW(HaloBlur(-1), Error);
    // Three standard deviations of 2^31 - 1 would not even fit the radius.
    EXPECT_THROW(HaloBlur((1 << 20) + 1), Error);
    EXPECT_THROW(HaloBlur(2147483647), Error);
}

} // namespace
