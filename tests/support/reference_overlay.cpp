#include "support/reference_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

GraySheet referenceHalo(const GraySheet& difference, int sigma, std::vector<double>* blurred) {
    const int w = difference.width();
    const int h = difference.height();
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<std::int64_t> taps(static_cast<std::size_t>(2 * radius + 1));
    if (radius == 0) {
        taps[0] = 2048;
    } else {
        double sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += std::exp(-double(k) * k / (2.0 * sigma * sigma));
        for (int k = -radius; k <= radius; ++k)
            taps[static_cast<std::size_t>(k + radius)] =
                std::llround(std::exp(-double(k) * k / (2.0 * sigma * sigma)) / sum * 2048);
    }
    std::int64_t tapSum = 0;
    for (const std::int64_t t : taps)
        tapSum += t;

    auto at = [w](int x, int y) {
        return static_cast<std::size_t>(y) * w + x;
    };
    std::vector<std::int64_t> rows(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = -radius; k <= radius; ++k)
                if (x + k >= 0 && x + k < w)
                    rows[at(x, y)] +=
                        taps[static_cast<std::size_t>(k + radius)] * difference.row(y)[x + k];
    GraySheet halo(w, h);
    if (blurred)
        blurred->assign(static_cast<std::size_t>(w) * h, 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::int64_t total = 0;
            for (int k = -radius; k <= radius; ++k)
                if (y + k >= 0 && y + k < h)
                    total += taps[static_cast<std::size_t>(k + radius)] * rows[at(x, y + k)];
            if (blurred)
                (*blurred)[at(x, y)] =
                    static_cast<double>(total) / static_cast<double>(tapSum * tapSum);
            // The blurred value total / tapSum^2 rounds to 1 or more.
            halo.row(y)[x] = 2 * total >= tapSum * tapSum ? 255 : 0;
        }
    return halo;
}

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
        GraySheet difference(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                difference.row(y)[x] = static_cast<std::uint8_t>(oldPlane[i] ^ newPlane[i]);
            }
        const GraySheet halos = referenceHalo(difference, sigma);
        Plane halo(count);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                halo[static_cast<std::size_t>(y) * w + x] = halos.row(y)[x];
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
