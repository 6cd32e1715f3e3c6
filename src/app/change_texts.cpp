/*
 * Turns a sheet's numbers into the short lines a reader sees: a change's size in millimetres when
 * the resolution is known and in pixels otherwise, its words line, and a sheet's title.
 */
#include "app/change_texts.h"

#include <cmath>
#include <cstdio>

namespace tessaline::app {

namespace {

// A length in millimetres as a reader measures it on paper: to a tenth, and
// without a trailing ".0".
std::string millimetreText(int pixels, double dpi) {
    // Tenths of a millimetre, since 25.4 mm per inch times ten gives 254: 118 px at 300 dpi is
    // 99.9, rounded to 100 tenths and printed as "10".
    const double tenths = std::round(pixels * 254.0 / dpi);
    char text[32];
    if (std::fmod(tenths, 10.0) == 0.0)
        std::snprintf(text, sizeof text, "%.0f", tenths / 10.0);
    else
        std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
    return text;
}

} // namespace

std::string changeDescription(const compare::ChangeRegion& change, std::optional<double> dpi) {
    const compare::SheetBox& box = change.box;
    std::string size;
    // A missing, zero or negative resolution falls back to pixels, so millimetreText never divides
    // by zero.
    if (dpi && *dpi > 0)
        size =
            millimetreText(box.width, *dpi) + " \u00d7 " + millimetreText(box.height, *dpi) + " mm";
    else
        size = std::to_string(box.width) + " \u00d7 " + std::to_string(box.height) + " px";
    return "Change " + std::to_string(change.number) + ": " + size + ", " +
           std::to_string(change.oldOnly) + " px removed, " + std::to_string(change.newOnly) +
           " px added";
}

std::string changeWordsLine(const std::string& textChange, bool movedOnly) {
    if (textChange.empty())
        return {};
    return "Words: " + textChange + (movedOnly ? " (text moved, nothing else)" : "");
}

std::string sheetTitle(int number, const std::string& pageName) {
    std::string title = "Sheet " + std::to_string(number);
    if (!pageName.empty())
        title += ": " + pageName;
    return title;
}

} // namespace tessaline::app
