/*
 * Builds the yardstick composition with OpenCV over whole sheets. referenceHalo blurs a difference
 * image with a separable Gaussian of integer taps and marks each pixel whose normalised blur
 * reaches one half. referenceOverlay crops both sheets to their common size and, when asked,
 * paints the halo of their XOR in the highlight colour. It then paints old ink, new ink and shared
 * ink, in that order, onto a transparent RGBA canvas and drops alpha into the result. Sheets are
 * wrapped as matrices without a copy, so writes through those matrices land in the sheets.
 */
#include "support/reference_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace tessaline::test {

using compare::ComposedSheet;
using compare::GraySheet;
using compare::Rgba;

namespace {

// A sheet's pixels seen as a matrix, without a copy.
cv::Mat matOf(const GraySheet& sheet) {
    // The stride is the row step, so padded rows are addressed correctly; the const_cast lets the
    // wrapper also serve as an output.
    return {sheet.height(), sheet.width(), CV_8UC1, const_cast<std::uint8_t*>(sheet.data()),
            sheet.stride()};
}

// The sheet cut to width x height, or blank paper in place of an absent one.
cv::Mat operand(const GraySheet* sheet, int width, int height) {
    // An absent sheet becomes all-white paper, whose inverted mask is empty, so it paints nothing.
    if (!sheet)
        return {height, width, CV_8UC1, cv::Scalar(255)};
    // A region of interest, not a copy; the sheet must be at least width by height.
    return matOf(*sheet)(cv::Rect(0, 0, width, height));
}

// Paints `f` onto the canvas through `mask`: an untouched (fully transparent)
// pixel takes the colour outright, any other mixes in proportion to the mask.
void maskedFill(cv::Mat& canvas, const Rgba& f, const cv::Mat& mask) {
    for (int y = 0; y < canvas.rows; ++y) {
        auto* p = canvas.ptr<cv::Vec4b>(y);
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < canvas.cols; ++x) {
            const int v = m[x];
            // A zero mask value leaves the pixel untouched, alpha included.
            if (v == 0)
                continue;
            const int keep = 255 - v;
            cv::Vec4b& c = p[x];
            // For a full mask value of 255, keep is 0 and both branches give exactly f.
            if (c[3] == 0) {
                c[0] = static_cast<std::uint8_t>(f.r);
                c[1] = static_cast<std::uint8_t>(f.g);
                c[2] = static_cast<std::uint8_t>(f.b);
            } else {
                // Adding 127 before dividing by 255 rounds to nearest: c = 255, f = 0, v = 128
                // gives (32385 + 127) / 255 = 127.
                c[0] = static_cast<std::uint8_t>((c[0] * keep + f.r * v + 127) / 255);
                c[1] = static_cast<std::uint8_t>((c[1] * keep + f.g * v + 127) / 255);
                c[2] = static_cast<std::uint8_t>((c[2] * keep + f.b * v + 127) / 255);
            }
            // Alpha always blends, starting from 0 on an untouched pixel.
            c[3] = static_cast<std::uint8_t>((c[3] * keep + f.a * v + 127) / 255);
        }
    }
}

} // namespace

GraySheet referenceHalo(const GraySheet& difference, int sigma) {
    // Sigma 1 gives radius 3 and seven taps; sigma 0 gives radius 0 and a single tap.
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    cv::Mat kernel(2 * radius + 1, 1, CV_64F);
    if (radius == 0) {
        kernel.at<double>(0) = 2048;
    } else {
        double sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += std::exp(-double(k) * k / (2.0 * sigma * sigma));
        // Each tap is rounded on its own, so the taps may sum to a little more or less than 2048;
        // tapSum takes their real sum.
        for (int k = -radius; k <= radius; ++k)
            kernel.at<double>(k + radius) = static_cast<double>(
                std::llround(std::exp(-double(k) * k / (2.0 * sigma * sigma)) / sum * 2048));
    }
    const double tapSum = cv::sum(kernel)[0];

    GraySheet halo(difference.width(), difference.height());
    // An empty difference yields an empty halo without running the filter.
    if (halo.empty())
        return halo;
    cv::Mat wide, blurred;
    // Converted to doubles so no sum is clamped or rounded, as an 8-bit filter would do.
    matOf(difference).convertTo(wide, CV_64F);
    cv::sepFilter2D(wide, blurred, CV_64F, kernel, kernel, cv::Point(-1, -1), 0,
                    cv::BORDER_CONSTANT);
    // Twice the sum reaching the square of the taps' sum is a blurred value of
    // one half or more, which rounds to 1: a full halo.
    cv::Mat marked = matOf(halo);
    // With sigma 0, blurred is 2048 squared times the pixel, so any nonzero pixel is marked. The
    // 255 or 0 that cv::compare writes lands in halo's buffer through marked.
    cv::compare(blurred * 2, tapSum * tapSum, marked, cv::CMP_GE);
    return halo;
}

ComposedSheet referenceOverlay(const GraySheet* oldSheet, const GraySheet* newSheet, bool highlight,
                               Rgba oldColor, Rgba newColor, Rgba bothColor, Rgba highlightColor,
                               int sigma) {
    // With both sheets present, the size is their overlap; with one absent, the other sheet sets
    // it.
    const GraySheet* only = oldSheet ? oldSheet : newSheet;
    const int width =
        oldSheet && newSheet ? std::min(oldSheet->width(), newSheet->width()) : only->width();
    const int height =
        oldSheet && newSheet ? std::min(oldSheet->height(), newSheet->height()) : only->height();
    // A highlight needs both sheets, since their XOR is the difference it marks.
    highlight = highlight && oldSheet && newSheet;
    ComposedSheet result(width, height);
    if (result.empty())
        return result;

    const cv::Mat oldPlane = operand(oldSheet, width, height);
    const cv::Mat newPlane = operand(newSheet, width, height);
    cv::Mat both;
    // Ink is 0, so OR keeps ink only where both sheets have it: the shared ink.
    cv::bitwise_or(oldPlane, newPlane, both);
    // White with alpha 0, so the first paint on each pixel takes its colour outright.
    cv::Mat canvas(height, width, CV_8UC4, cv::Scalar(255, 255, 255, 0));

    // The halo goes first so the ink painted after it covers it.
    if (highlight) {
        GraySheet difference(width, height);
        cv::Mat differenceMat = matOf(difference);
        cv::bitwise_xor(oldPlane, newPlane, differenceMat);
        maskedFill(canvas, highlightColor, matOf(referenceHalo(difference, sigma)));
    }

    cv::Mat inverted;
    // Inverting turns ink into full mask weight 255 and paper into 0.
    cv::bitwise_not(oldPlane, inverted);
    maskedFill(canvas, oldColor, inverted);
    cv::bitwise_not(newPlane, inverted);
    maskedFill(canvas, newColor, inverted);
    // Shared ink is painted last, replacing the old and new colours wherever the mask is full.
    cv::bitwise_not(both, inverted);
    maskedFill(canvas, bothColor, inverted);

    // Wraps the result's buffer with its stride, so cvtColor writes into it directly; RGBA2RGB
    // drops the fourth channel.
    cv::Mat rgb(height, width, CV_8UC3, result.data(), result.stride());
    cv::cvtColor(canvas, rgb, cv::COLOR_RGBA2RGB);
    return result;
}

} // namespace tessaline::test
