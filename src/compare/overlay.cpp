#include "compare/overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace tessaline::compare {

namespace {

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

// Once the colours are fixed, a composed pixel depends only on the old value,
// the new value and whether the halo covers it. So the four fills are worked
// out once per call for every combination, and the pass over the sheet is a
// lookup. Entry (old << 8 | new) holds r | g << 8 | b << 16.
using ColourTable = std::vector<std::uint32_t>;

ColourTable colourTable(bool halo, const Rgba& oldColor, const Rgba& newColor,
                        const Rgba& bothColor, const Rgba& highlightColor) {
    ColourTable table(65536);
    for (int o = 0; o < 256; ++o) {
        for (int n = 0; n < 256; ++n) {
            Pixel p{255, 255, 255, 0};
            if (halo)
                fill(p, highlightColor, 255);
            fill(p, oldColor, 255 - o);
            fill(p, newColor, 255 - n);
            fill(p, bothColor, 255 - (o | n));
            table[static_cast<std::size_t>(o << 8 | n)] =
                static_cast<std::uint32_t>((p.r & 0xff) | (p.g & 0xff) << 8 | (p.b & 0xff) << 16);
        }
    }
    return table;
}

} // namespace

GraySheet haloMask(const GraySheet& difference, int sigma) {
    GraySheet mask(difference.width(), difference.height());
    if (mask.empty())
        return mask;
    const cv::Mat src(difference.height(), difference.width(), CV_8UC1,
                      const_cast<std::uint8_t*>(difference.data()), difference.stride());
    cv::Mat dst(mask.height(), mask.width(), CV_8UC1, mask.data(), mask.stride());
    // A kernel of three standard deviations each side; beyond the sheet there
    // is no difference, so the border is constant zero.
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    cv::GaussianBlur(src, dst, cv::Size(2 * radius + 1, 2 * radius + 1), sigma, sigma,
                     cv::BORDER_CONSTANT);
    // Any blurred value of 1 or more saturates to a full halo.
    for (int y = 0; y < mask.height(); ++y) {
        std::uint8_t* row = mask.row(y);
        for (int x = 0; x < mask.width(); ++x)
            row[x] = row[x] ? 255 : 0;
    }
    return mask;
}

ComposedSheet image_op_blur(const GraySheet* old_sheet, const GraySheet* new_sheet, bool HIGHLIGHT,
                            Rgba OLD_COLOR, Rgba NEW_COLOR, Rgba BOTH_COLOR, Rgba HIGHLIGHT_COLOR,
                            int n) {
    const int width = old_sheet && new_sheet ? std::min(old_sheet->width(), new_sheet->width())
                      : old_sheet            ? old_sheet->width()
                                             : new_sheet->width();
    const int height = old_sheet && new_sheet ? std::min(old_sheet->height(), new_sheet->height())
                       : old_sheet            ? old_sheet->height()
                                              : new_sheet->height();
    // A missing sheet stands as blank paper, and then there is nothing to
    // highlight.
    const bool halo = HIGHLIGHT && old_sheet && new_sheet;
    const std::vector<std::uint8_t> paper(old_sheet && new_sheet ? 0 : std::max(width, 0), 255);
    auto oldRow = [&](int y) {
        return old_sheet ? old_sheet->row(y) : paper.data();
    };
    auto newRow = [&](int y) {
        return new_sheet ? new_sheet->row(y) : paper.data();
    };

    GraySheet mask;
    if (halo) {
        GraySheet difference(width, height);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* o = oldRow(y);
            const std::uint8_t* w = newRow(y);
            std::uint8_t* d = difference.row(y);
            for (int x = 0; x < width; ++x)
                d[x] = o[x] ^ w[x];
        }
        mask = haloMask(difference, n);
    }

    const ColourTable plain = colourTable(false, OLD_COLOR, NEW_COLOR, BOTH_COLOR, HIGHLIGHT_COLOR);
    const ColourTable haloed =
        halo ? colourTable(true, OLD_COLOR, NEW_COLOR, BOTH_COLOR, HIGHLIGHT_COLOR) : ColourTable();

    ComposedSheet result(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* o = oldRow(y);
        const std::uint8_t* w = newRow(y);
        const std::uint8_t* h = halo ? mask.row(y) : nullptr;
        std::uint8_t* out = result.row(y);
        for (int x = 0; x < width; ++x) {
            const std::size_t key = static_cast<std::size_t>(o[x]) << 8 | w[x];
            const std::uint32_t rgb = h && h[x] ? haloed[key] : plain[key];
            out[3 * x] = static_cast<std::uint8_t>(rgb);
            out[3 * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(rgb >> 16);
        }
    }
    return result;
}

} // namespace tessaline::compare
