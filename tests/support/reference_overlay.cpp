#include "support/reference_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace tessaline::test {

using compare::ComposedSheet;
using compare::GraySheet;
using compare::Rgba;

namespace {

using Plane = std::vector<int>;

void maskedFill(std::vector<std::array<int, 4>>& canvas, const Rgba& f, const Plane& mask) {
    for (std::size_t i = 0; i < canvas.size(); ++i) {
        const int m = mask[i];
        if (m == 0)
            continue;
        auto& p = canvas[i];
        const bool transparent = p[3] == 0;
        const int colour[3] = {f.r, f.g, f.b};
        for (int c = 0; c < 3; ++c)
            p[c] =
                transparent
                    ? colour[c]
                    : static_cast<int>(std::lround((p[c] * (255.0 - m) + colour[c] * m) / 255.0));
        p[3] = static_cast<int>(std::lround((p[3] * (255.0 - m) + f.a * m) / 255.0));
    }
}

} // namespace

ComposedSheet referenceOverlay(const GraySheet* old_sheet, const GraySheet* new_sheet,
                               bool highlight, Rgba oldColor, Rgba newColor, Rgba bothColor,
                               Rgba highlightColor, int sigma) {
    int w, h;
    if (old_sheet && new_sheet) {
        w = std::min(old_sheet->width(), new_sheet->width());
        h = std::min(old_sheet->height(), new_sheet->height());
    } else {
        const GraySheet* only = old_sheet ? old_sheet : new_sheet;
        w = only->width();
        h = only->height();
        highlight = false;
    }
    const std::size_t count = static_cast<std::size_t>(w) * h;
    Plane oldPlane(count, 255), newPlane(count, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (old_sheet)
                oldPlane[i] = old_sheet->row(y)[x];
            if (new_sheet)
                newPlane[i] = new_sheet->row(y)[x];
        }

    Plane both(count);
    for (std::size_t i = 0; i < count; ++i)
        both[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(oldPlane[i]) |
                                            static_cast<std::int32_t>(newPlane[i]));

    std::vector<std::array<int, 4>> canvas(count, {255, 255, 255, 0});

    if (highlight) {
        cv::Mat diff(h, w, CV_8UC1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                diff.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(oldPlane[i] ^ newPlane[i]);
            }
        cv::Mat blurred;
        const int radius = static_cast<int>(std::ceil(3.0 * sigma));
        cv::GaussianBlur(diff, blurred, cv::Size(2 * radius + 1, 2 * radius + 1), sigma, sigma,
                         cv::BORDER_CONSTANT);
        Plane halo(count);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::int32_t scaled = blurred.at<std::uint8_t>(y, x) * 1000;
                halo[static_cast<std::size_t>(y) * w + x] = std::clamp(scaled, 0, 255);
            }
        maskedFill(canvas, highlightColor, halo);
    }

    Plane inverted(count);
    auto invert = [&](const Plane& p) {
        for (std::size_t i = 0; i < count; ++i)
            inverted[i] = 255 - p[i];
        return inverted;
    };
    maskedFill(canvas, oldColor, invert(oldPlane));
    maskedFill(canvas, newColor, invert(newPlane));
    maskedFill(canvas, bothColor, invert(both));

    ComposedSheet result(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto& p = canvas[static_cast<std::size_t>(y) * w + x];
            for (int c = 0; c < 3; ++c)
                result.row(y)[3 * x + c] = static_cast<std::uint8_t>(p[c]);
        }
    return result;
}

} // namespace tessaline::test
