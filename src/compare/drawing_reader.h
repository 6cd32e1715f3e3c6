#pragma once

#include "compare/sheet.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::compare {

// Gray of a colour by the ITU-R 601-2 luma weights (299, 587, 114 per mille),
// rounded to the nearest whole value.
inline std::uint8_t grayFromRgb(int r, int g, int b) {
    return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// Reads every frame (page) of a raster image file, in order, as gray sheets
// appended to `sheets`. The format is decided from the content, never from the
// name: TIFF through libtiff, everything else through Qt's image readers.
// Colour becomes gray by grayFromRgb, alpha is ignored, bilevel becomes 0/255,
// palette images go through their palette, 16-bit samples are scaled to 8.
//
// Throws tessaline::Error with the reason (first line is what a user reads)
// when the file cannot be opened, its format is unknown, a frame cannot be
// decoded or does not fit in memory (as the size it decodes to, which an
// icon's directory may understate), or asks for work that no drawing needs:
// a TIFF page of more than 5 samples a pixel, a JPEG of more than 100 scans.
// The frames converted before the failure stay in `sheets`. With `dpi`, the
// file's own resolution goes there, when it states one (see
// DrawingPages::resolution).
void readRasterDrawing(const std::string& path, std::vector<GraySheet>& sheets,
                       std::optional<double>* dpi = nullptr);

// The same, for a file held in memory.
void readRasterDrawing(const QByteArray& bytes, std::vector<GraySheet>& sheets);

// The bytes of the file at `path`, read whole before anything is decoded: a
// file that changes meanwhile is refused, and decoding from memory cannot
// fault on a mapped file that shrinks. Only regular files are opened (a named
// pipe is never waited for). Throws tessaline::Error as readRasterDrawing
// does ("Unable to open <path>: <reason>", "The file is empty", "The file
// changed while it was read: ...").
QByteArray readDrawingFile(const std::string& path);

// A raster drawing read page by page, for callers that compose and drop one
// sheet before they need the next: the file is held in memory and each page is
// decoded only when asked for, into a sheet whose buffer is reused when it is
// large enough. readRasterDrawing is all pages of one, kept. The memory budget
// counts a drawing's pages as if they were all kept, so a drawing is cut at
// the same page either way. One thread at a time may use a DrawingPages.
class DrawingPages {
public:
    // The file's format is recognised at once. Throws tessaline::Error as
    // readRasterDrawing does for the file or its format. `name` is the
    // file's, for the texts of failures; empty for bytes that are no file.
    DrawingPages(QByteArray bytes, const std::string& name);
    // readDrawingFile, then the above.
    static DrawingPages open(const std::string& path);
    DrawingPages(DrawingPages&&) noexcept;
    DrawingPages& operator=(DrawingPages&&) noexcept;
    ~DrawingPages();

    // The pages the file says it holds, at least 1, counted on the first
    // call. A damaged file may give fewer or fail on one of them; next()
    // alone tells.
    int pageCount();
    // Pages decoded so far.
    int pagesRead() const;
    // The resolution that the file states for its first page, in dots per
    // inch: a TIFF's XResolution and YResolution when they are equal and in
    // inches or centimetres; for PNG, JPEG and BMP, statedResolution. Nothing
    // for a file that states none and for other formats: their readers
    // report 72 dpi for files that state none, which would put millimetres
    // wrong.
    std::optional<double> resolution() const;

    // Decodes the next page into `sheet`; false when there is none. Throws
    // tessaline::Error as readRasterDrawing does for a page that cannot be
    // read; nothing follows such a page. On failure `sheet` is undefined.
    // With `map`, a page that can be stored with each run of equal rows
    // once (a 1-bit TIFF page) is, and `map` tells where its rows are (see
    // RowMap); for other pages `map` is left empty and the sheet is plain.
    // Undefined on failure.
    bool next(GraySheet& sheet, RowMap* map = nullptr);

    // Goes on with the pages of another file of the same drawing (a drawing
    // that comes as one file a page), recognised as the constructor does:
    // next() decodes its pages from the first, and the pages read before
    // still count against the memory budget, so that the drawing is cut at
    // the page where one file of all its pages would be. The earlier file's
    // bytes are dropped.
    void continueWith(QByteArray bytes, const std::string& name);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tessaline::compare
