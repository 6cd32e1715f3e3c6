#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::app {

// Takes bytes as they come, in as many calls as the giver likes.
using ByteSink = std::function<void(const unsigned char* data, std::size_t size)>;

// A PDF put together at the object level with qpdf, whose headers stay in
// pdf_document.cpp: pages that each show one image over the whole page,
// annotations, bookmarks; written in one go. Coordinates are PDF points
// from a page's lower left corner. Throws std::exception types (qpdf's
// own) when qpdf fails; callers turn them into their error.
class PdfDocument {
public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // A page image: `width` x `height` samples of `bits` (4 or 8 for an
    // index into `palette`, red, green, blue bytes a colour; 8 for RGB when
    // the palette is empty), whose zlib-compressed bytes `flateData` hands
    // to its sink when the file is written (any number of times).
    struct Image {
        int width = 0;
        int height = 0;
        int bits = 8;
        std::string palette;
        std::function<void(const ByteSink&)> flateData;
    };
    // A new page of `width` x `height` points showing `image`; its index.
    std::size_t addPage(double width, double height, Image image);

    // One cubic Bézier segment of a path, from where the path is.
    struct Curve {
        double x1, y1, x2, y2, x3, y3;
    };
    // A Square annotation with a cloudy border effect: its rectangle, the
    // distances from it to the square inside (/RD), its name in the
    // comments (/T), its unique name (/NM), its text (/Contents), colour
    // and line width, and the cloud itself (from `start` along `curves`)
    // as its appearance, for viewers that draw only that.
    struct Cloud {
        std::array<double, 4> rect{};
        double inset = 0;
        std::string title;
        std::string name;
        std::string contents;
        std::array<double, 3> colour{};
        double lineWidth = 1;
        std::pair<double, double> start{};
        std::vector<Curve> curves;
    };
    void addCloud(std::size_t page, const Cloud& cloud);

    // A bookmark: its title, the page it opens, where on it (left, top;
    // none: the whole page), and the bookmarks beneath it, shown closed.
    struct Bookmark {
        std::string title;
        std::size_t page = 0;
        std::optional<std::pair<double, double>> at;
        std::vector<Bookmark> children;
    };
    void setBookmarks(const std::vector<Bookmark>& bookmarks);

    // The file, PDF 1.7, its identifier made from its content (the same
    // document gives the same bytes), streams that are compressed already
    // passed through as they are.
    void write(const ByteSink& out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tessaline::app
