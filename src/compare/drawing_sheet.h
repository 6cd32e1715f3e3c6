#pragma once

#include "compare/sheet.h"

#include <cstddef>
#include <functional>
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
    // Bilevel, one bit a pixel (held compact or not).
    bool packed() const;
    // Held compact (see compacted).
    bool compact() const;
    // A packed page's rows (packedRowBytes(width) bytes each, the highest bit
    // leftmost, a set bit ink), or null when the page is gray or compact.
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

    // The same page held compact: its rows (packed ones for a bilevel page)
    // deflated in bands of some 256 KB, which gray() inflates in parallel into
    // `scratch`, to the same pixels, each time it is asked. A dense A0 sheet
    // at 150 dpi takes some 0.4 MB instead of 4.4 MB packed, for a few
    // milliseconds more per gray(). The page itself when it is empty or
    // compact already, or when the memory to compress it is not there.
    DrawingSheet compacted() const;

private:
    struct Pixels;
    std::shared_ptr<const Pixels> m_pixels;
};

// What a read keeps of page `index` (from 0) of a drawing in place of the
// page as read: called as each page is read, before the next is, so that a
// drawing of many pages is never held whole as read (e.g. each page's
// signature taken, the page kept compacted()). A read that starts over with
// another reader calls it again from index 0.
using PageKeeper = std::function<DrawingSheet(DrawingSheet&& page, std::size_t index)>;

// The pages as drawing pages, in order; each gray page is released as soon as
// it has been packed, so that a drawing never needs its gray size twice;
// with `keep`, each is what it keeps.
std::vector<DrawingSheet> drawingSheets(std::vector<GraySheet>&& pages,
                                        const PageKeeper& keep = {});

} // namespace tessaline::compare
