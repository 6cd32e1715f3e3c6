#pragma once

#include "pdf/text_layer.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaline::sets {

// A sheet number such as "A-101", "M2.03", "E-12", "S-201A": one to three
// letters, a separator or none ('-', '_', '.', ' '), one to four digits,
// optionally '.' and one to three more, optionally one letter.
struct SheetNumber {
    // As written.
    std::string text;
    // What numbers are matched by: upper case, without the separator after
    // the letters ("A-101", "a_101" and "A101" are all "A101").
    std::string key;
    friend bool operator==(const SheetNumber&, const SheetNumber&) = default;
};

// `text`, the whole of it, as a sheet number; none when it is not one.
std::optional<SheetNumber> sheetNumberOf(std::string_view text);

// The name without its revision marks: "rev C", "Rev.C", "REV-3",
// "revision 2", "_RevC", "rev03", a short group in brackets ("(C)",
// "[2]", "(rev B)"), and "r2" or "v2" after a separator. What was cut
// leaves a blank.
std::string withoutRevisionMarks(std::string_view name);

// The sheet number in a file's name: the first token that is one (between
// characters that are no letters or digits) once the folder, the extension
// and the revision marks are left out. "A-101 rev B.pdf" and
// "A-101_RevC.pdf" give "A-101"; "Plan level 1.pdf" none.
std::optional<SheetNumber> sheetNumberFromFileName(std::string_view path);

// What a sheet's text layer says it is.
struct SheetLabel {
    SheetNumber number;
    // The sheet's title, when one is found: the line after a "TITLE" label
    // near the number, else the line of the largest text near it.
    std::optional<std::string> title;
};

// The sheet number of a page of a PDF's text layer: of the words (or two
// neighbouring words of a line, as "DWG" "4711") near the page's edges
// that are a sheet number, the one in the largest type, preferring one
// labelled "SHEET", "SHEET NO.", "DWG NO.", "DRAWING" or "NUMBER" just
// before or above it, and one nearer the bottom right corner; none when no
// word near the edges is one. Where the page's size is unknown, the words'
// extent stands for it.
std::optional<SheetLabel> sheetLabelOf(const pdf::TextPage& page);

} // namespace tessaline::sets
