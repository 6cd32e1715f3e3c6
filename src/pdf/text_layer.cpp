/*
 * Turns the text output of a text device (tags named page, span and char, with bbox, size and c
 * attributes) into words on pages, in pixels at `dpi`, in one scan of the tags. Chars are gathered
 * into the current span, and endSpan hands each finished span to PageBuilder, which splits it at
 * blank glyphs into words. Each word's box is built from the span's baseline direction and font
 * size. Once scanning ends, each page's words are put into reading order and the page gets its
 * size from the "PAGESIZE w h" lines that the PostScript of textLayerPrologue prints, matched to
 * pages by index.
 */
#include "pdf/text_layer.h"

#include "common/error.h"
#include "compare/sheet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>

namespace tessaline::pdf {

namespace {

// U+FFFD takes the place of every byte or character that cannot be kept.
constexpr char32_t kReplacement = 0xfffd;
// Coordinates beyond this many pixels are no page's; they are clamped, so
// that sums and products of them stay finite.
constexpr double kFarthest = 1e7;

// Callers pass only values that checked() let through, so no surrogate or value above 0x10ffff
// gets here. For example, U+00E9 becomes 0xc3 (0xc0 | 3) and then 0xa9 (0x80 | 0x29).
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// A character that text may hold: no control characters, surrogates or
// values beyond Unicode. Tabs and line breaks count as blanks.
char32_t checked(char32_t c) {
    // These become spaces so that isBlank treats them as word breaks.
    if (c == '\t' || c == '\n' || c == '\r')
        return ' ';
    // C0 controls, DEL, C1 controls, surrogates and anything beyond U+10FFFF.
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || (c >= 0xd800 && c <= 0xdfff) ||
        c > 0x10ffff)
        return kReplacement;
    return c;
}

// The next UTF-8 character of `text` from `i`, which moves past it; an
// invalid byte is U+FFFD and moves one byte.
char32_t nextUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    // Precondition: i < text.size(). Lead bytes 0xc0 and 0xc1 fall to the invalid branch because
    // they could only start overlong two-byte forms.
    const unsigned lead = byte(i);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        c = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        c = lead & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut short by the end of the text.
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // Moving one byte only means the byte that broke the sequence is read again as a lead of
        // its own.
        if ((byte(i + k) & 0xc0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (byte(i + k) & 0x3f);
    }
    // Overlong forms.
    if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return c;
}

// An attribute's value decoded: character references, UTF-8 checked.
std::u32string decoded(std::string_view raw) {
    std::u32string out;
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '&') {
            out += checked(nextUtf8(raw, i));
            continue;
        }
        // A '&' with no ';' within 12 bytes stays a literal ampersand and the scan goes on from
        // the next byte.
        const std::size_t end = raw.find(';', i);
        if (end == std::string_view::npos || end - i > 12) {
            out += '&';
            ++i;
            continue;
        }
        const std::string_view name = raw.substr(i + 1, end - i - 1);
        // Unknown names such as "&copy;" become U+FFFD.
        char32_t c = kReplacement;
        if (name == "lt")
            c = '<';
        else if (name == "gt")
            c = '>';
        else if (name == "amp")
            c = '&';
        else if (name == "quot")
            c = '"';
        else if (name == "apos")
            c = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // "&#x41;" reads "41" in base 16 and gives 'A'. Empty or overflowing digits, trailing
            // junk and the value 0 all give U+FFFD.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t value = 0;
            const auto [ptr, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
            if (error == std::errc() && ptr == digits.data() + digits.size() && !digits.empty())
                c = checked(value == 0 ? kReplacement : static_cast<char32_t>(value));
        }
        out += c;
        i = end + 1;
    }
    return out;
}

// The value of attribute `name` in a tag's text: the text between `name="`
// (preceded by a blank) and the next '"'. The last one when `last`: a font
// name written before it may hold anything.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name,
                                          bool last = false) {
    // The leading blank keeps a name from matching the tail of a longer one: " c=\"" does not
    // match inside "sc=\"".
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = last ? tag.rfind(key) : tag.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = at + key.size();
    const std::size_t end = tag.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return tag.substr(start, end - start);
}

// Blanks before the number are skipped, and text after it is ignored. Results that are not finite
// are refused, and the rest are clamped to ±kFarthest.
std::optional<double> number(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(first);
    double value = 0;
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || ptr == text.data() || !std::isfinite(value))
        return std::nullopt;
    return std::clamp(value, -kFarthest, kFarthest);
}

// "x0 y0 x1 y1", each times `scale`.
std::optional<std::array<double, 4>> bbox(std::string_view text, double scale) {
    std::array<double, 4> values{};
    for (double& v : values) {
        const std::size_t first = text.find_first_not_of(' ');
        if (first == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(first);
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::optional<double> value = number(text.substr(0, end));
        if (!value)
            return std::nullopt;
        // The value is clamped again after scaling, since `scale` may enlarge it.
        v = std::clamp(*value * scale, -kFarthest, kFarthest);
        text.remove_prefix(end);
    }
    return values;
}

// Its text may hold several characters, or none. An empty text counts as blank, because all_of
// holds on an empty range.
struct Glyph {
    // Where the glyph's baseline begins and ends, in pixels.
    double x0, y0, x1, y1;
    std::u32string text;
};

// `run` is the span's own bbox after scaling and gives the baseline's direction. `size` is in
// points.
struct Span {
    std::array<double, 4> run{};
    double size = 0;
    std::vector<Glyph> glyphs;
};

bool isBlank(const std::u32string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char32_t c) { return c == ' ' || c == 0xa0 || c == 0x3000; });
}

class PageBuilder {
public:
    explicit PageBuilder(double dpi) : m_dpi(dpi) {}

    // Words are appended to the page's list, which is capped at kMostWordsOnAPage for the whole
    // page. Characters past kLongestWord bytes are dropped whole, and spaces inside a glyph's text
    // are dropped too.
    void addSpan(const Span& span, std::vector<TextWord>& words) const {
        const std::size_t count = span.glyphs.size();
        // Ghostscript gives every glyph of turned text the whole span's run:
        // the glyphs then share the run in turn.
        const bool shared =
            count > 1 && std::all_of(span.glyphs.begin(), span.glyphs.end(), [&](const Glyph& g) {
                return g.x0 == span.glyphs[0].x0 && g.y0 == span.glyphs[0].y0 &&
                       g.x1 == span.glyphs[0].x1 && g.y1 == span.glyphs[0].y1;
            });
        const auto glyph = [&](std::size_t k) {
            Glyph g = span.glyphs[k];
            if (shared) {
                // With 4 glyphs and a run from x 0 to 100, glyph 1 gets a = 0.25 and b = 0.5, so
                // x0 = 25 and x1 = 50.
                const double a = static_cast<double>(k) / static_cast<double>(count);
                const double b = static_cast<double>(k + 1) / static_cast<double>(count);
                g.x0 = span.run[0] + (span.run[2] - span.run[0]) * a;
                g.y0 = span.run[1] + (span.run[3] - span.run[1]) * a;
                g.x1 = span.run[0] + (span.run[2] - span.run[0]) * b;
                g.y1 = span.run[1] + (span.run[3] - span.run[1]) * b;
            }
            return g;
        };
        std::size_t k = 0;
        while (k < count && words.size() < kMostWordsOnAPage) {
            while (k < count && isBlank(span.glyphs[k].text))
                ++k;
            if (k == count)
                break;
            const Glyph first = glyph(k);
            Glyph last = first;
            std::string text;
            for (; k < count && !isBlank(span.glyphs[k].text); ++k) {
                last = glyph(k);
                for (char32_t c : span.glyphs[k].text)
                    if (c != ' ') {
                        std::string one;
                        appendUtf8(one, c);
                        if (text.size() + one.size() <= kLongestWord)
                            text += one;
                    }
            }
            words.push_back(word(std::move(text), first, last, span));
        }
    }

private:
    // `size` is turned from points to pixels. The box encloses four corners: 0.8 of the size above
    // the baseline and 0.2 below it, at the first glyph's start and the last glyph's end.
    TextWord word(std::string text, const Glyph& first, const Glyph& last, const Span& span) const {
        TextWord w;
        w.text = std::move(text);
        w.size = std::clamp(span.size, 0.0, kFarthest) * m_dpi / 72.0;
        // The text's direction, from its span's run.
        double dx = span.run[2] - span.run[0];
        double dy = span.run[3] - span.run[1];
        const double length = std::hypot(dx, dy);
        // A span with a zero-length run, including one whose bbox could not be read, is treated as
        // running rightwards.
        if (length > 0) {
            dx /= length;
            dy /= length;
        } else {
            dx = 1;
            dy = 0;
        }
        // Upright means within about 8 degrees of rightward (the cosine is above 0.99).
        w.upright = dx > 0.99;
        // "Up" is the direction turned a quarter left; y grows downwards.
        const double ux = dy;
        const double uy = -dx;
        // For example, 10 pt at 144 dpi gives a size of 20 px. On upright text starting at (100,
        // 200), the box then spans y 184 to 204.
        const double ascent = 0.8 * w.size;
        const double descent = 0.2 * w.size;
        const std::array<std::array<double, 2>, 4> corners = {{
            {first.x0 + ux * ascent, first.y0 + uy * ascent},
            {first.x0 - ux * descent, first.y0 - uy * descent},
            {last.x1 + ux * ascent, last.y1 + uy * ascent},
            {last.x1 - ux * descent, last.y1 - uy * descent},
        }};
        w.box = {corners[0][0], corners[0][1], corners[0][0], corners[0][1]};
        for (const auto& [x, y] : corners) {
            w.box.left = std::min(w.box.left, x);
            w.box.top = std::min(w.box.top, y);
            w.box.right = std::max(w.box.right, x);
            w.box.bottom = std::max(w.box.bottom, y);
        }
        return w;
    }

    double m_dpi;
};

// Lines from top to bottom, each from left to right.
void toReadingOrder(std::vector<TextWord>& words) {
    // The first sort orders words by top, then by left. A line is a starting word plus the words
    // after it whose vertical middle falls within that word's top and bottom. Each line is then
    // sorted by left, and the stable sort keeps ties in order.
    std::stable_sort(words.begin(), words.end(), [](const TextWord& a, const TextWord& b) {
        return a.box.top != b.box.top ? a.box.top < b.box.top : a.box.left < b.box.left;
    });
    std::size_t start = 0;
    while (start < words.size()) {
        const double top = words[start].box.top;
        const double bottom = words[start].box.bottom;
        std::size_t end = start + 1;
        while (end < words.size()) {
            // With a start word at top 100 and bottom 120, a word at 105 to 125 (middle 115) joins
            // its line.
            const double middle = (words[end].box.top + words[end].box.bottom) / 2;
            if (middle < top || middle > bottom)
                break;
            ++end;
        }
        std::stable_sort(
            words.begin() + static_cast<std::ptrdiff_t>(start),
            words.begin() + static_cast<std::ptrdiff_t>(end),
            [](const TextWord& a, const TextWord& b) { return a.box.left < b.box.left; });
        start = end;
    }
}

// Each "PAGESIZE w h" line, in points, gives one page's size, in page order. Other lines are
// skipped. A missing or bad number is kept as 0, which later zeroes both sides of that page.
std::vector<std::array<double, 2>> pageSizes(std::string_view printed) {
    std::vector<std::array<double, 2>> sizes;
    constexpr std::string_view kKey = "PAGESIZE ";
    while (!printed.empty() && sizes.size() < kMostPages) {
        const std::size_t end = std::min(printed.find('\n'), printed.size());
        std::string_view line = printed.substr(0, end);
        printed.remove_prefix(std::min(end + 1, printed.size()));
        if (line.substr(0, kKey.size()) != kKey)
            continue;
        line.remove_prefix(kKey.size());
        const std::size_t gap = line.find(' ');
        const auto width = number(line.substr(0, gap));
        const auto height =
            gap == std::string_view::npos ? std::nullopt : number(line.substr(gap + 1));
        sizes.push_back({width.value_or(0), height.value_or(0)});
    }
    return sizes;
}

// Rounds half up: 612 pt at 150 dpi gives 1275. Values that are not positive, or larger than
// kMaxSheetSide, give 0.
int pixels(double points, double dpi) {
    const double value = std::floor(points * dpi / 72.0 + 0.5);
    return value > 0 && value <= compare::kMaxSheetSide ? static_cast<int>(value) : 0;
}

} // namespace

std::vector<TextPage> parseTextLayer(std::string_view textOutput, std::string_view printed,
                                     double dpi, double textDpi) {
    // A dpi that is not positive or not finite falls back to 72.
    if (!(dpi > 0) || !std::isfinite(dpi))
        dpi = 72;
    // Converts the text output's coordinates to pixels at `dpi`. For example, text at 72 dpi drawn
    // at 300 dpi scales by about 4.17. An unusable textDpi leaves coordinates unscaled.
    const double scale = textDpi > 0 && std::isfinite(textDpi) ? dpi / textDpi : 1;
    std::vector<TextPage> pages;
    const PageBuilder builder(dpi);
    bool inPage = false;
    Span span;
    bool inSpan = false;
    // Glyphs of a span outside any page are dropped. Because every structural tag calls this
    // first, a span left unclosed still ends.
    const auto endSpan = [&] {
        if (inSpan && inPage)
            builder.addSpan(span, pages.back().words);
        inSpan = false;
        span.glyphs.clear();
    };
    std::size_t at = 0;
    // Tags are found by '<' and the next '>' only, and text between tags is ignored. A '<' with no
    // '>' after it ends the scan.
    while (at < textOutput.size()) {
        const std::size_t open = textOutput.find('<', at);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = textOutput.find('>', open + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view tag = textOutput.substr(open + 1, close - open - 1);
        at = close + 1;
        // "page", "/page", "span", "char" (before a blank or the '/' of "/>").
        const std::size_t nameStart = !tag.empty() && tag[0] == '/' ? 1 : 0;
        const std::string_view name =
            tag.substr(0, std::min(tag.find_first_of(" \t\r\n/", nameStart), tag.size()));
        if (name == "page") {
            endSpan();
            // The first page beyond kMostPages ends parsing; what came before it is kept.
            if (pages.size() >= kMostPages)
                break;
            pages.emplace_back();
            inPage = true;
        } else if (name == "/page") {
            endSpan();
            inPage = false;
        } else if (name == "span") {
            endSpan();
            inSpan = true;
            const auto run = attribute(tag, "bbox");
            span.run =
                run ? bbox(*run, scale).value_or(std::array<double, 4>{}) : std::array<double, 4>{};
            const auto size = attribute(tag, "size", true);
            span.size = size ? number(*size).value_or(0) : 0;
        } else if (name == "/span") {
            endSpan();
        } else if (name == "char" && inSpan && span.glyphs.size() < kMostWordsOnAPage * 4) {
            const auto box = attribute(tag, "bbox");
            const auto text = attribute(tag, "c", true);
            const auto corners = box ? bbox(*box, scale) : std::nullopt;
            if (corners && text)
                span.glyphs.push_back(
                    {(*corners)[0], (*corners)[1], (*corners)[2], (*corners)[3], decoded(*text)});
        }
    }
    endSpan();
    const auto sizes = pageSizes(printed);
    // Pages with no PAGESIZE line of their own keep TextPage's default size. Either side coming
    // out as 0 zeroes both.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        toReadingOrder(pages[p].words);
        if (p < sizes.size()) {
            pages[p].width = pixels(sizes[p][0], dpi);
            pages[p].height = pixels(sizes[p][1], dpi);
            if (pages[p].width == 0 || pages[p].height == 0)
                pages[p].width = pages[p].height = 0;
        }
    }
    return pages;
}

const std::string& textLayerPrologue() {
    // The EndPage procedure drops the page count and, for every reason except 2 (device
    // deactivation), prints "PAGESIZE" followed by each PageSize entry. It then returns true, so
    // those pages are still output, and false for reason 2. The printed lines are what pageSizes
    // reads.
    static const std::string prologue =
        "<< /EndPage { exch pop dup 2 ne { (PAGESIZE ) print currentpagedevice /PageSize get "
        "{ =only ( ) print } forall (\\n) print } if 2 ne } >> setpagedevice";
    return prologue;
}

} // namespace tessaline::pdf
