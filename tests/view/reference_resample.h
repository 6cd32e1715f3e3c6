/*
 * Builds, for each output pixel, a normalized window of Lanczos-3 weights over consecutive source
 * samples, then applies them in two separable passes. The horizontal pass writes unrounded doubles
 * into a buffer that is the source height by the target width. The vertical pass reads that buffer
 * and rounds into the target bytes. largestDifference gives the tolerance check: the largest
 * absolute byte difference between two sheets.
 */
#pragma once

// A plain double-precision Lanczos resampler, the yardstick for the fast
// fixed-point one: each target pixel is the weighted sum of its source window,
// horizontal pass first, rounded once at the end.

#include "compare/sheet.h"
#include "view/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace tessaline::test {

// A normalized sinc windowed by a sinc three times wider, and zero from a distance of 3 onward;
// for example, x = 1.5 gives about -0.212 × 0.637 ≈ -0.135.
inline double referenceLanczos3(double x) {
    auto sinc = [](double v) {
        return v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
    };
    return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// The weights apply to consecutive source samples, beginning at index first.
struct ReferenceWeights {
    int first = 0;
    std::vector<double> weights;
};

inline std::vector<ReferenceWeights> referenceWeights(int in, int out) {
    std::vector<ReferenceWeights> all(out);
    const double scale = static_cast<double>(in) / out;
    // When shrinking, the kernel stretches by the scale so it covers every source pixel folded
    // into one target pixel; when enlarging, it keeps unit width.
    const double filterScale = std::max(scale, 1.0);
    const double support = 3.0 * filterScale;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        // The window is clipped to [0, in); e.g. 800 to 200 gives scale 4 and support 12, so i = 0
        // has centre 2, lo 0 and hi 14.
        const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
        const int hi = std::min(static_cast<int>(centre + support + 0.5), in);
        double sum = 0.0;
        all[i].first = lo;
        for (int j = lo; j < hi; ++j) {
            // The distance from source pixel centre j + 0.5 to the target centre, measured in
            // kernel units.
            all[i].weights.push_back(referenceLanczos3((j - centre + 0.5) / filterScale));
            sum += all[i].weights.back();
        }
        // Dividing by the sum makes each window add to one, so a flat image stays flat even where
        // an edge clipped the window.
        for (double& w : all[i].weights)
            w /= sum;
    }
    return all;
}

inline void referenceResample(const view::RgbView& source, const view::MutableRgbView& target) {
    const auto columns = referenceWeights(source.width, target.width);
    const auto rows = referenceWeights(source.height, target.height);
    // Interleaved RGB doubles, indexed as (y * target.width + x) * 3 + c, so the first pass is
    // never rounded.
    std::vector<double> across(static_cast<std::size_t>(source.height) * target.width * 3);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < target.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (std::size_t k = 0; k < columns[x].weights.size(); ++k)
                    sum += columns[x].weights[k] *
                           source.row(y)[3 * (columns[x].first + static_cast<int>(k)) + c];
                across[(static_cast<std::size_t>(y) * target.width + x) * 3 + c] = sum;
            }
    for (int y = 0; y < target.height; ++y)
        for (int x = 0; x < target.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (std::size_t k = 0; k < rows[y].weights.size(); ++k)
                    sum += rows[y].weights[k] *
                           across[(static_cast<std::size_t>(rows[y].first + static_cast<int>(k)) *
                                       target.width +
                                   x) *
                                      3 +
                                  c];
                // The negative lobes can push a sum below 0 or above 255, so the one rounding is
                // clamped into a byte.
                target.row(y)[3 * x + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
}

// The largest difference of one sample between two sheets of the same size.
inline int largestDifference(const compare::ComposedSheet& a, const compare::ComposedSheet& b) {
    int largest = 0;
    // Walks each row's bytes up to a's stride, so b must have the same layout.
    for (int y = 0; y < a.height(); ++y)
        for (std::size_t i = 0; i < a.stride(); ++i)
            largest = std::max(largest, std::abs(a.row(y)[i] - b.row(y)[i]));
    return largest;
}

} // namespace tessaline::test
