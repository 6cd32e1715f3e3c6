/*
 * Turns the comparison filters, given in millimetres or pixels, into one sheet's pixels, and reads
 * and writes their text forms. filtersForSheet scales by the sheet's dpi over 25.4, caps the
 * values, and keeps only the ignored areas that apply to that sheet. parseMeasure and
 * parseIgnoredArea accept plain decimals with an optional mm or px suffix. They refuse signs,
 * exponents and values over kLargestNumber, each with an error message. measureText and
 * ignoredAreaText write the values back through shortest, so their output parses again.
 */
#include "compare/comparison_filters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace tessaline::compare {

namespace {

constexpr double kMillimetresPerInch = 25.4;

// --- text forms ----------------------------------------------------------------

// A non-negative decimal number, the whole of `text`.
std::optional<double> number(std::string_view text) {
    // Signs are refused here because from_chars itself reads a leading '-'; the fixed format stops
    // "1e3" at 'e', which then fails the whole-text check, and isfinite refuses "inf" and "nan".
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    double value = 0;
    const auto [end, failure] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (failure != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Takes a trailing "mm" or "px" off `text`; true for "px".
bool takeUnit(std::string_view& text) {
    // "2px" becomes "2" and gives true; "0.3mm" and "0.3" both become "0.3" and give false, so no
    // suffix means millimetres.
    if (text.ends_with("px")) {
        text.remove_suffix(2);
        return true;
    }
    if (text.ends_with("mm"))
        text.remove_suffix(2);
    return false;
}

// The shortest plain decimal that reads back as `value` exactly: the readers
// take no exponent, so "1e-05" would be written but never read again.
std::string shortest(double value) {
    // A double's longest fixed form is the smallest one's, "0." and 324
    // digits; the parsers keep to far fewer.
    char buffer[400];
    const auto [end, failure] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return failure == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string largestNumberProblem(const std::string& quoted) {
    return quoted + " has a number over 1000000000, more than any sheet calls for";
}

} // namespace

std::optional<std::string> inkToleranceProblem(const Measure& tolerance) {
    if (tolerance.pixels ? tolerance.value <= kMaxInkTolerancePixels
                         : tolerance.value <= kMaxInkToleranceMillimetres)
        return std::nullopt;
    return "\"" + measureText(tolerance) + "\" is more than the largest tolerance, 10 mm or 100px";
}

SheetFilters filtersForSheet(const ComparisonFilters& filters, int index, double dpi) {
    // For example, 300 dpi gives 300 / 25.4 ≈ 11.81 pixels per millimetre; a dpi of 0 or below
    // uses kFallbackFilterDpi.
    const double perMillimetre = (dpi > 0 ? dpi : kFallbackFilterDpi) / kMillimetresPerInch;
    SheetFilters sheet;
    sheet.align = filters.align;
    if (filters.align)
        sheet.alignLeastReach = static_cast<int>(std::min(
            std::ceil(kAlignLeastReachMillimetres * perMillimetre), double(kMaxSheetSide)));
    if (filters.inkTolerance)
        sheet.inkTolerance =
            std::min(kMaxInkTolerancePixels, filters.inkTolerance->pixels
                                                 ? filters.inkTolerance->value
                                                 : filters.inkTolerance->value * perMillimetre);
    if (filters.minArea)
        sheet.minArea = filters.minArea->pixels
                            ? filters.minArea->value
                            : filters.minArea->value * perMillimetre * perMillimetre;
    for (const IgnoredArea& area : filters.ignored) {
        // Sheet 0 applies to every sheet; otherwise area.sheet counts from 1 while index counts
        // from 0.
        if (area.sheet != 0 && area.sheet != index + 1)
            continue;
        const double scale = area.pixels ? 1.0 : perMillimetre;
        // Clamped well inside int; a sheet is never that large.
        auto pixel = [scale](double v) {
            return static_cast<int>(std::clamp(std::round(v * scale), 0.0, double(kMaxSheetSide)));
        };
        const int x0 = pixel(area.x), y0 = pixel(area.y);
        // The edges are rounded one by one, so a thin area can vanish: in pixels, x 0.2 and width
        // 0.2 round to 0 and 0, and the check below skips it.
        const int x1 = pixel(area.x + area.width), y1 = pixel(area.y + area.height);
        if (x1 > x0 && y1 > y0)
            sheet.ignored.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return sheet;
}

std::optional<Measure> parseMeasure(std::string_view text, std::string& error) {
    std::string_view digits = text;
    // The unit is taken off a copy, so the error message quotes the text as given.
    const bool pixels = takeUnit(digits);
    const auto value = number(digits);
    if (!value) {
        error = "\"" + std::string(text) +
                "\" is not a non-negative number of millimetres, or of pixels with px "
                "(0.3, 0.3mm, 2px)";
        return std::nullopt;
    }
    if (*value > kLargestNumber) {
        error = largestNumberProblem("\"" + std::string(text) + "\"");
        return std::nullopt;
    }
    return Measure{*value, pixels};
}

std::optional<IgnoredArea> parseIgnoredArea(std::string_view text, std::string& error) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    IgnoredArea area;
    std::string_view rest = text;
    // The sheet prefix is optional: "2:10,20,30,40" gives sheet 2, while "0:" or "a:" is refused.
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        const std::string_view sheet = rest.substr(0, colon);
        int value = 0;
        const auto [end, failure] =
            std::from_chars(sheet.data(), sheet.data() + sheet.size(), value);
        if (sheet.empty() || failure != std::errc() || end != sheet.data() + sheet.size() ||
            value < 1) {
            error = quoted + ": the sheet before ':' must be a sheet number from 1";
            return std::nullopt;
        }
        area.sheet = value;
        rest.remove_prefix(colon + 1);
    }
    // The unit is taken once from the end, so it covers all four numbers, as in "10,20,30,40px".
    area.pixels = takeUnit(rest);
    double values[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = rest.find(',');
        // The first three parts end at a comma and the fourth takes the rest, so "1,2,3,4,5"
        // leaves "4,5" as the last part, which number refuses.
        const std::string_view part = i < 3 ? rest.substr(0, comma) : rest;
        const auto value = number(part);
        if ((i < 3 && comma == std::string_view::npos) || !value) {
            error = quoted +
                    " is not an area X,Y,W,H: four non-negative numbers, in millimetres, or in "
                    "pixels with one px at the end (10,20,30,40 or 10,20,30,40px), after an "
                    "optional sheet number and ':'";
            return std::nullopt;
        }
        values[i] = *value;
        if (i < 3)
            rest.remove_prefix(comma + 1);
    }
    if (*std::max_element(std::begin(values), std::end(values)) > kLargestNumber) {
        error = largestNumberProblem(quoted);
        return std::nullopt;
    }
    // X and Y may be 0, but an empty area is refused.
    if (values[2] <= 0 || values[3] <= 0) {
        error = quoted + ": the width and height must be above 0";
        return std::nullopt;
    }
    area.x = values[0];
    area.y = values[1];
    area.width = values[2];
    area.height = values[3];
    return area;
}

std::string measureText(const Measure& measure) {
    return shortest(measure.value) + (measure.pixels ? "px" : "mm");
}

std::string ignoredAreaText(const IgnoredArea& area) {
    // Sheet 0, which applies to every sheet, is written with no prefix.
    return (area.sheet ? std::to_string(area.sheet) + ":" : std::string()) + shortest(area.x) +
           "," + shortest(area.y) + "," + shortest(area.width) + "," + shortest(area.height) +
           (area.pixels ? "px" : "mm");
}

} // namespace tessaline::compare
