#pragma once

#include "compare/sheet.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tessaline::compare {

// One page of a drawing as the drawing pair holds it between comparisons.
//
// A bilevel page (every pixel 0 or 255, as every page of a PDF is) is packed
// one bit a pixel, an eighth of its gray size: ten A0 sheets at 150 dpi take
// 44 MB instead of 349 MB. Any other page stays 8-bit gray.
//
// The pixels never change once the page is made, so copies share them (a copy
// costs a reference count): a comparison composing on another thread keeps the
// pages it began with while the drawing pair is replaced under it.
class DrawingSheet {
public:
    DrawingSheet() = default;
    // Takes the page over, packing it when it is bilevel and the memory for
    // the packed page is there; the gray buffer is then released. Implicit,
    // since a gray page is a drawing page.
    DrawingSheet(GraySheet&& page);
    // A bilevel page from its packed rows: `rows` is packedRowBytes(width)
    // bytes wide and `height` rows high. In each byte the highest bit is the
    // leftmost pixel, a set bit is ink, and bits beyond the last pixel are
    // ignored: the rows of a 1-bit min-is-white TIFF strip as they are.
    // Throws tessaline::Error when `rows` has another size.
    static DrawingSheet fromPackedRows(int width, int height, GraySheet&& rows);
    // Bytes a packed row of `width` pixels takes.
    static std::size_t packedRowBytes(int width);

    int width() const;
    int height() const;
    bool empty() const { return width() <= 0 || height() <= 0; }
    bool packed() const;
    // A packed page's rows (packedRowBytes(width) bytes each, the highest bit
    // leftmost, a set bit ink), or null when the page is gray.
    const GraySheet* packedRows() const;
    // Bytes held for the pixels.
    std::size_t byteCount() const;

    // The page as 8-bit gray, 255 paper and 0 ink. A gray page is returned as
    // it is; a packed one is unpacked into `scratch`, whose buffer is kept when
    // it holds enough bytes, and `scratch` is returned. Throws tessaline::Error
    // when the memory for `scratch` is not there.
    const GraySheet& gray(GraySheet& scratch) const;
    // The page as a gray sheet of its own.
    GraySheet toGray() const;

private:
    struct Pixels;
    std::shared_ptr<const Pixels> m_pixels;
};

// The pages as drawing pages, in order; each gray page is released as soon as
// it has been packed, so that a drawing never needs its gray size twice.
std::vector<DrawingSheet> drawingSheets(std::vector<GraySheet>&& pages);

} // namespace tessaline::compare
