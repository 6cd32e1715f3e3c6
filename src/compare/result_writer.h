#pragma once

#include "compare/compression.h"
#include "compare/sheet.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::compare {

// Whether a result at `path` is one multi-page TIFF: its extension is ".tif"
// or ".tiff", exactly, in lower case. Any other gives one file a sheet.
bool namesMultiPageTiff(const std::string& path);

// Writes the composed sheets where `path` says: ".tif" or ".tiff" (exactly, in
// lower case) gives one multi-page TIFF; any other extension one file per sheet
// (perSheetPath), in the format the extension names. Each file is written under
// a temporary name in its folder and renamed when complete, so a failure never
// leaves a truncated file in place of an older one. Throws tessaline::Error
// naming the file and the reason; files finished before the failure stay.
void writeResult(const std::string& path, const std::vector<ComposedSheet>& sheets);

// The same for `count` sheets that are made one at a time: sheet(i) returns
// sheet i, which is written before sheet(i + 1) is asked for, so the caller
// can compose each into one buffer. The files are byte for byte those of the
// overload above for the same sheets. With `resolution`, sheet i's file
// records resolution(i) pixels per inch, when there is one.
void writeResult(const std::string& path, std::size_t count,
                 const std::function<const ComposedSheet&(std::size_t)>& sheet,
                 const std::function<std::optional<double>(std::size_t)>& resolution = {});

class SheetComposition;

// One sheet of a result as its source gives it: composed whole, or a
// composition whose rows are composed as the writer compresses them (never
// held whole); and the resolution its file records, when there is one.
struct ResultSheet {
    const ComposedSheet* composed = nullptr;
    const SheetComposition* composition = nullptr;
    std::optional<double> resolution;
    // The name a multi-page TIFF's page records (PageName), when not empty.
    std::string pageName;
    // The gray pages composed, for outputs that show them beside the
    // composition (null where a drawing has no page, or when the source
    // was not asked for them); they must last as long as the sheet does.
    const GraySheet* oldPage = nullptr;
    const GraySheet* newPage = nullptr;
    // Where a page's rows are stored, when it keeps runs of equal rows once
    // (null or empty: each row where it lies).
    const RowMap* oldRows = nullptr;
    const RowMap* newRows = nullptr;
};

// Where the sheets of a result come from, one at a time and in order.
class ResultSource {
public:
    virtual ~ResultSource() = default;
    // Sheet `index`; what it points to must last until written(index).
    virtual ResultSheet sheet(std::size_t index) = 0;
    // Sheet `index` is in the file (a composition's rows are all composed).
    virtual void written(std::size_t index) { (void)index; }
    // Asked once every sheet of a multi-page TIFF is written, before the file
    // takes its name: false leaves nothing written.
    virtual bool complete() { return true; }
};

// The one way a comparison's result is written, by the batch and by the
// window's Save: `count` sheets from `source`, where and as writeResult says,
// a multi-page TIFF's pages compressed as `compression` says.
// Returns false when the source said the file was not complete, and then
// nothing was written. Throws as writeResult does, "No image data to save."
// for no sheet.
bool writeResultFile(const std::string& path, std::size_t count, ResultSource& source,
                     Compression compression = Compression::Fast);

// One multi-page TIFF: a page per sheet in order, each its own size, RGB
// 8 bits per sample, Deflate (code 8) as `compression` says, little-endian.
void writeMultiPageTiff(const std::string& path, const std::vector<ComposedSheet>& sheets,
                        Compression compression = Compression::Fast);

// The Deflate level of Small TIFF pages, picked by measuring size and time on ten
// A0 drawing sheets: levels 2 to 6 save at most a fifth of 7's compression
// time for files 7 to 28 % larger, 8 and 9 take twice as long or more for
// 3 to 6 % less, and 1 is both larger and no faster on long runs of paper.
// It is also the level libtiff's own encoder uses by default.
constexpr int kTiffDeflateLevel = 7;

// A multi-page TIFF written page by page, so that a caller can compose, write
// and release one sheet at a time. The file is byte for byte the one that
// writeMultiPageTiff writes for the same sheets. It lives under a temporary
// name in the target's folder until commit(); a writer destroyed before that
// removes it. Each page's strips are compressed on all cores and written in
// order; a strip whose bytes the file already holds (the one before it, or
// one met earlier in the file) is not compressed again. Every failure throws
// tessaline::Error naming the file and the reason.
class MultiPageTiffWriter {
public:
    // Opens the temporary file of a TIFF that will hold `pageCount` pages,
    // compressed as `compression` says; Small at libdeflate's level
    // `smallLevel`.
    MultiPageTiffWriter(const std::string& path, std::size_t pageCount,
                        Compression compression = Compression::Fast,
                        int smallLevel = kTiffDeflateLevel);
    ~MultiPageTiffWriter();
    MultiPageTiffWriter(const MultiPageTiffWriter&) = delete;
    MultiPageTiffWriter& operator=(const MultiPageTiffWriter&) = delete;

    // Appends the next page. The sheet is not needed once this returns.
    void addPage(const ComposedSheet& sheet);

    // Where the rows of a page come from: rows(y0, y1, scratch) gives rows
    // [y0, y1) of the page, 3 x width bytes each, row after row, either
    // written into `scratch` (room for exactly those rows) or where they
    // already are. It is called for the rows of a few whole strips at a
    // time, from several threads at once, for a row at most twice; rows that
    // already are somewhere must stay there until addPage returns.
    using RowSource = std::function<const std::uint8_t*(int y0, int y1, std::uint8_t* scratch)>;
    // Whether rows [y0, y1) of the page are, byte for byte, the y1 - y0 rows
    // just above them. A source that can tell more cheaply than it makes
    // rows spares the writer making and comparing those; false is always
    // right. Called from several threads at once.
    using RowRepeat = std::function<bool(int y0, int y1)>;
    // Appends the next page, width x height pixels, as addPage(sheet) does for
    // a sheet of those rows, without the page ever being held whole.
    void addPage(int width, int height, const RowSource& rows, const RowRepeat& repeats = {});
    // The resolution, in pixels per inch, that the next page records
    // (XResolution, YResolution, ResolutionUnit inch), so that it prints to
    // scale. None, or not above 0: the page records none.
    void setNextPageResolution(std::optional<double> dpi);
    // The name that the next page records (PageName, ASCII bytes as given,
    // cut at the first NUL); empty: the page records none.
    void setNextPageName(std::string name);

    // Completes the file (every announced page must have been added), makes
    // it durable and renames it over the target.
    void commit();

private:
    // `needsScratch`: whether `rows` writes into the scratch it is given.
    void writePage(int width, int height, const RowSource& rows, const RowRepeat& repeats,
                   bool needsScratch);

    struct State;
    std::unique_ptr<State> m_state;
};

// One image file in the format that the extension of `path` names (case does
// not matter), with that format's default settings. With `dpi` (above 0) the
// file records that resolution, where its format has a place for one (PNG,
// JPEG, BMP...); without, the format's default.
void writeSheetImage(const std::string& path, const ComposedSheet& sheet,
                     std::optional<double> dpi = std::nullopt);

// "cmp.png", 2 -> "cmp_002.png"; at least three digits, more when needed.
std::string perSheetPath(const std::string& path, std::size_t index);

} // namespace tessaline::compare
