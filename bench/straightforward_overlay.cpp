#include "straightforward_overlay.h"

#include "compare/halo.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace tessaline::bench {

using compare::ComposedSheet;
using compare::GraySheet;
using compare::Rgba;

namespace {

// The sheet cut to width x height, or blank paper in place of an absent one.
cv::Mat operand(const GraySheet* sheet, int width, int height) {
    if (!sheet)
        return cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
    const cv::Mat whole(sheet->height(), sheet->width(), CV_8UC1,
                        const_cast<std::uint8_t*>(sheet->data()), sheet->stride());
    return whole(cv::Rect(0, 0, width, height));
}

// Paints `f` onto the canvas through `mask`: an untouched (fully transparent)
// pixel takes the colour outright, any other mixes in proportion to the mask.
void maskedFill(cv::Mat& canvas, const Rgba& f, const cv::Mat& mask) {
    for (int y = 0; y < canvas.rows; ++y) {
        auto* p = canvas.ptr<cv::Vec4b>(y);
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < canvas.cols; ++x) {
            const int v = m[x];
            if (v == 0)
                continue;
            const int keep = 255 - v;
            cv::Vec4b& c = p[x];
            if (c[3] == 0) {
                c[0] = static_cast<std::uint8_t>(f.r);
                c[1] = static_cast<std::uint8_t>(f.g);
                c[2] = static_cast<std::uint8_t>(f.b);
            } else {
                c[0] = static_cast<std::uint8_t>((c[0] * keep + f.r * v + 127) / 255);
                c[1] = static_cast<std::uint8_t>((c[1] * keep + f.g * v + 127) / 255);
                c[2] = static_cast<std::uint8_t>((c[2] * keep + f.b * v + 127) / 255);
            }
            c[3] = static_cast<std::uint8_t>((c[3] * keep + f.a * v + 127) / 255);
        }
    }
}

} // namespace

ComposedSheet straightforwardOverlay(const GraySheet* old_sheet, const GraySheet* new_sheet,
                                     bool highlight, Rgba oldColor, Rgba newColor, Rgba bothColor,
                                     Rgba highlightColor, int sigma) {
    const GraySheet* only = old_sheet ? old_sheet : new_sheet;
    const int width =
        old_sheet && new_sheet ? std::min(old_sheet->width(), new_sheet->width()) : only->width();
    const int height = old_sheet && new_sheet ? std::min(old_sheet->height(), new_sheet->height())
                                              : only->height();
    highlight = highlight && old_sheet && new_sheet;
    ComposedSheet result(width, height);
    if (result.empty())
        return result;

    const cv::Mat oldPlane = operand(old_sheet, width, height);
    const cv::Mat newPlane = operand(new_sheet, width, height);
    cv::Mat both;
    cv::bitwise_or(oldPlane, newPlane, both);
    cv::Mat canvas(height, width, CV_8UC4, cv::Scalar(255, 255, 255, 0));

    if (highlight) {
        cv::Mat difference, wide, blurred, halo;
        cv::bitwise_xor(oldPlane, newPlane, difference);
        difference.convertTo(wide, CV_64F);
        // The product's integer kernel, summed in doubles, which hold every
        // blurred sum exactly.
        const std::vector<std::uint32_t> taps = compare::HaloBlur(sigma).taps();
        cv::Mat kernel(static_cast<int>(taps.size()), 1, CV_64F);
        double tapSum = 0;
        for (std::size_t i = 0; i < taps.size(); ++i) {
            kernel.at<double>(static_cast<int>(i)) = taps[i];
            tapSum += taps[i];
        }
        cv::sepFilter2D(wide, blurred, CV_64F, kernel, kernel, cv::Point(-1, -1), 0,
                        cv::BORDER_CONSTANT);
        // Twice the sum reaching the square of the taps' sum is a blurred
        // value of one half or more, which rounds to 1: a full halo.
        cv::compare(blurred * 2, tapSum * tapSum, halo, cv::CMP_GE);
        maskedFill(canvas, highlightColor, halo);
    }

    cv::Mat inverted;
    cv::bitwise_not(oldPlane, inverted);
    maskedFill(canvas, oldColor, inverted);
    cv::bitwise_not(newPlane, inverted);
    maskedFill(canvas, newColor, inverted);
    cv::bitwise_not(both, inverted);
    maskedFill(canvas, bothColor, inverted);

    cv::Mat rgb(height, width, CV_8UC3, result.data(), result.stride());
    cv::cvtColor(canvas, rgb, cv::COLOR_RGBA2RGB);
    return result;
}

} // namespace tessaline::bench
