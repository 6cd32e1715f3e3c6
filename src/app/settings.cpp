/*
 * Reads and writes the settings text, a file of lines in which only those holding the identifier
 * below carry values. applySettingsText cuts the text into numbered lines and gives each to
 * applyLine, which picks the keys it holds and has a LineReader take the value after each one into
 * a Settings field, reporting bad values with their line number and leaving that field as it was.
 * settingsLines writes the same keys in a form applyLine reads back. Colour text, display-mode
 * words, the composition a comparison draws with and a check on who can change a program's file
 * complete it.
 */
#include "app/settings.h"

#include "common/error.h"
#include "common/file_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace tessaline::app {

namespace {

// A line without this text anywhere in it is skipped whole, so header and rule lines written by
// settingsLines are never read for values.
constexpr std::string_view identifier = "Tessaline_set";
// A rule of 57 equals signs in parentheses; it has no identifier, so reading passes over it.
const std::string ruleLine = "(" + std::string(57, '=') + ")";

// The six characters that separate words of a settings line; the same set serves to trim a
// colour's fields.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// A plain substring test, case-sensitive and anywhere in the line, not a match of whole words.
bool contains(std::string_view line, std::string_view key) {
    return line.find(key) != std::string_view::npos;
}

// The word after the one that holds the first occurrence of `key`; whatever is
// glued to the key belongs to the key's own word, so "resolution=300 x" gives "x".
std::optional<std::string> tokenAfter(std::string_view line, std::string_view key) {
    std::size_t pos = line.find(key);
    if (pos == std::string_view::npos)
        return std::nullopt;
    // Skips the rest of the key's own word, so "resolution=300" counts as one word.
    while (pos < line.size() && !isBlank(line[pos]))
        ++pos;
    // Then the blanks after it; with nothing left, e.g. "resolution" ending the line, there is no
    // value.
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    if (pos == line.size())
        return std::nullopt;
    // The word runs to the next blank: "(Tessaline_set resolution  300 )" gives "300", and a value
    // with a blank inside is cut at the blank.
    const std::size_t start = pos;
    while (pos < line.size() && !isBlank(line[pos]))
        ++pos;
    return std::string(line.substr(start, pos - start));
}

// The text between the first two double quotes after the key; a path may hold
// blanks, so quotes rather than white space delimit it.
std::optional<std::string> quotedAfter(std::string_view line, std::string_view key) {
    const std::size_t pos = line.find(key);
    if (pos == std::string_view::npos)
        return std::nullopt;
    // The search for quotes starts at the key, so quotes before it are not taken; a value cannot
    // hold a double quote, as the first one after the opening quote closes it.
    const std::size_t open = line.find('"', pos);
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

// One line's reading: knows its number, so each problem is reported with it.
class LineReader {
public:
    // Keeps a reference to `report`, so the reader must not outlive the caller's function; an
    // empty function silences every problem.
    LineReader(std::string_view line, std::size_t number,
               const std::function<void(const std::string&)>& report)
        : m_line(line), m_number(number), m_report(report) {}

    // Each read method sets its target only on a good value; otherwise the target keeps its
    // earlier value and one problem is reported.
    void readSwitch(std::string_view key, Var<bool>& target) const {
        const auto token = tokenAfter(m_line, key);
        if (!token) {
            problem(key, "needs 0 or 1, but has no value");
        } else if (*token == "0" || *token == "1") {
            // Only "0" and "1" are taken: "1" sets true, "0" false, and "yes" or "2" are reported.
            target.set(*token == "1");
        } else {
            problem(key, "needs 0 or 1, not \"" + *token + "\"");
        }
    }

    void readWord(std::string_view key, Var<std::string>& target) const {
        if (const auto token = tokenAfter(m_line, key))
            target.set(*token);
        else
            problem(key, "has no value");
    }

    void readDisplayMode(std::string_view key, Var<DisplayMode>& target) const {
        const auto token = tokenAfter(m_line, key);
        if (!token)
            problem(key, "needs old, new or comb, but has no value");
        else if (const std::optional<DisplayMode> mode = displayModeOfWord(*token))
            target.set(*mode);
        else
            problem(key, "needs old, new or comb, not \"" + *token + "\"");
    }

    void readQuoted(std::string_view key, Var<std::string>& target) const {
        if (const auto value = quotedAfter(m_line, key))
            target.set(*value);
        else
            problem(key, "needs a value between double quotes");
    }

    void readColour(std::string_view key, Rgba& target) const {
        const auto token = tokenAfter(m_line, key);
        if (!token) {
            problem(key, "needs a colour r,g,b,a, but has no value");
            return;
        }
        try {
            // On a bad colour colorFromCsv throws and `target` is never assigned, so the earlier
            // colour stays.
            target = colorFromCsv(*token);
        } catch (const Error&) {
            problem(key, "needs a colour as four whole numbers r,g,b,a, not \"" + *token + "\"");
        }
    }

private:
    void problem(std::string_view key, const std::string& what) const {
        if (m_report)
            m_report("line " + std::to_string(m_number) + ": \"" + std::string(key) + "\" " + what +
                     "; ignored");
    }

    std::string_view m_line;
    std::size_t m_number;
    const std::function<void(const std::string&)>& m_report;
};

void applyLine(std::string_view line, std::size_t number, Settings& settings,
               const std::function<void(const std::string&)>& report) {
    if (!contains(line, identifier))
        return;
    const LineReader reader(line, number, report);

    // These are looked for on every line, independently of the chain below,
    // so one line may set several values. "show_grid" and "Sheet_Size" lines
    // have no effect but are accepted, so files that carry them read quietly.
    if (contains(line, "highlight"))
        reader.readSwitch("highlight", settings.highlight);
    // Independent of "highlight", so a line holding both keys sets both fields.
    if (contains(line, "show_row"))
        reader.readSwitch("show_row", settings.showFileNames);

    // Only the first key found in this order is acted on.
    if (contains(line, "show_col"))
        reader.readSwitch("show_col", settings.showLeftColumn);
    else if (contains(line, "Sheet_Size"))
        return;
    else if (contains(line, "resolution"))
        reader.readWord("resolution", settings.resolutionText);
    else if (contains(line, "image_display"))
        reader.readDisplayMode("image_display", settings.displayMode);
    else if (contains(line, "gs_path"))
        reader.readQuoted("gs_path", settings.ghostscriptPath);
    else if (contains(line, "IMAGE_FILE_old"))
        reader.readQuoted("IMAGE_FILE_old", settings.oldDrawingPath);
    else if (contains(line, "IMAGE_FILE_new"))
        reader.readQuoted("IMAGE_FILE_new", settings.newDrawingPath);
    else if (contains(line, "OLD_COLOR"))
        reader.readColour("OLD_COLOR", settings.oldColor);
    else if (contains(line, "NEW_COLOR"))
        reader.readColour("NEW_COLOR", settings.newColor);
    else if (contains(line, "BOTH_COLOR"))
        reader.readColour("BOTH_COLOR", settings.bothColor);
    else if (contains(line, "HIGHLIGHT_COLOR"))
        reader.readColour("HIGHLIGHT_COLOR", settings.highlightColor);
}

// A whole number with optional sign and surrounding blanks, saturated to the
// byte range: a huge value must clamp, not overflow.
std::optional<int> channelValue(std::string_view field) {
    // Trims blanks from both ends; an empty or all-blank field gives no value.
    auto first = std::find_if_not(field.begin(), field.end(), isBlank);
    auto last = std::find_if_not(field.rbegin(), field.rend(), isBlank).base();
    if (first >= last)
        return std::nullopt;
    bool negative = false;
    // One leading sign is allowed; a sign alone, as in "-", is no number.
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    if (first == last)
        return std::nullopt;
    int value = 0;
    for (auto it = first; it != last; ++it) {
        if (*it < '0' || *it > '9')
            return std::nullopt;
        // Clamping at 256 on each digit keeps the value at most 2569, so no digit string can
        // overflow an int: "99999" stays 256 and ends as 255.
        value = std::min(value * 10 + (*it - '0'), 256);
    }
    // Any negative number, "-0" included, saturates to 0.
    if (negative)
        return 0;
    return std::min(value, 255);
}

std::string switchText(bool on) {
    return on ? "1" : "0";
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string colourText(const Rgba& colour) {
    char buffer[64];
    // Each channel is padded to three digits: {0,128,255,255} gives "000,128,255,255", which
    // colorFromCsv reads back since leading zeros are accepted.
    std::snprintf(buffer, sizeof buffer, "%03d,%03d,%03d,%03d", colour.r, colour.g, colour.b,
                  colour.a);
    return buffer;
}

} // namespace

// Both drawing paths start as a "None" entry in `homeDir`, and Ghostscript at the default path.
Settings::Settings(const std::string& homeDir)
    : ghostscriptPath(defaultGhostscriptPath()), oldDrawingPath(homeDir + "/None"),
      newDrawingPath(homeDir + "/None") {}

std::optional<double> Settings::resolutionDpi() const {
    // strtod reads the leading number of the text: "300dpi" gives 300, while text with no leading
    // number, zero or a negative value give no resolution.
    const double dpi = std::strtod(resolutionText.get().c_str(), nullptr);
    return dpi > 0 ? std::optional<double>(dpi) : std::nullopt;
}

compare::Composition compositionOf(const Settings& settings) {
    const Rgba white{255, 255, 255, 255};
    const DisplayMode mode = settings.displayMode.get();
    compare::Composition composition;
    // In DisplayMode::New the old side is drawn in white, so only new ink shows; DisplayMode::Old
    // whitens the new side alike, and Both keeps both colours.
    composition.oldColor = mode == DisplayMode::New ? white : settings.oldColor;
    composition.newColor = mode == DisplayMode::Old ? white : settings.newColor;
    composition.bothColor = settings.bothColor;
    composition.highlightColor = settings.highlightColor;
    composition.highlight = settings.highlight.get();
    // A fixed value, not taken from the settings.
    composition.sigma = 10;
    return composition;
}

const char* displayModeWord(DisplayMode mode) {
    switch (mode) {
    case DisplayMode::Old:
        return "old";
    case DisplayMode::New:
        return "new";
    case DisplayMode::Both:
        // Both leaves the switch and gives "comb", as would any value not named.
        break;
    }
    return "comb";
}

std::optional<DisplayMode> displayModeOfWord(std::string_view word) {
    // The inverse of displayModeWord, found by trying each mode; any other word, in any other
    // case, gives no mode.
    for (const DisplayMode mode : {DisplayMode::Old, DisplayMode::New, DisplayMode::Both})
        if (word == displayModeWord(mode))
            return mode;
    return std::nullopt;
}

// Gives the reason a program is refused, or no value when it passes every check.
std::optional<std::string> untrustedProgram(const std::string& program, const std::string& folder) {
    if (program.empty())
        return "no such file";
    // The program is started without a search of PATH, a relative path from
    // the current folder, which is where the file was found.
    const std::string asRun = program.front() == '/' ? program : folder + "/" + program;
    const std::string resolved = canonicalPath(asRun);
    struct stat info {};
    if (resolved.empty() || ::stat(resolved.c_str(), &info) != 0)
        return "no such file";
    // Needs a regular file with at least one execute bit, for owner, group or others.
    if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        return "not an executable file";
    // A downloaded folder belongs to the user as much as anything the user
    // has, so the user's ownership proves nothing: only a program that root
    // alone can have put there is the system's. The nearest failing one is
    // named, from the file up to /.
    for (std::string path = resolved;; path = folderPart(path)) {
        if (::stat(path.c_str(), &info) != 0)
            return "no such file";
        if (info.st_uid != 0)
            return path + " is not owned by root";
        // Write access for the owner is fine, the owner being root; group or other write fails.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return "others than root may change " + path;
        if (path == "/")
            return std::nullopt;
    }
}

std::string defaultGhostscriptPath() {
    return "/usr/bin/gs";
}

Rgba colorFromCsv(const std::string& text) {
    int channels[4] = {};
    std::size_t start = 0;
    // Reads four fields exactly; text after a fourth comma is ignored, so "1,2,3,4,5" gives
    // 1,2,3,4.
    for (int i = 0; i < 4; ++i) {
        // Past the end once the fields run out: for "1,2,3" the third field ends at the text's
        // end, `start` becomes 6 for a length of 5, and the fourth field throws.
        if (start > text.size())
            throw Error("The colour \"" + text +
                        "\" needs four comma-separated whole numbers r,g,b,a.");
        // A missing comma ends the field at the text's end; "1,2,3," has an empty fourth field,
        // which channelValue rejects.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view field = std::string_view(text).substr(start, comma - start);
        const auto value = channelValue(field);
        if (!value)
            throw Error("The colour \"" + text + "\" has \"" + std::string(field) +
                        "\" where a whole number belongs.");
        channels[i] = *value;
        start = comma + 1;
    }
    return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

void applySettingsText(const std::string& text, Settings& settings,
                       const std::function<void(const std::string&)>& report) {
    const std::string_view all(text);
    std::size_t start = 0;
    std::size_t number = 1;
    while (start < all.size()) {
        // A line ends at CR or LF; a last line with no break after it is read as well.
        const std::size_t end = std::min(all.find_first_of("\r\n", start), all.size());
        applyLine(all.substr(start, end - start), number, settings, report);
        // CR then LF count as one break, so line numbers in reports match what an editor shows; a
        // lone CR or LF is one break each, and empty lines still count.
        const bool crLf = end + 1 < all.size() && all[end] == '\r' && all[end + 1] == '\n';
        start = end + (crLf ? 2 : 1);
        ++number;
    }
}

// Each value line holds the identifier, its key, blanks, the value and " )"; the blank before ")"
// keeps tokenAfter from taking ")" into the value.
std::vector<std::string> settingsLines(const Settings& settings) {
    return {
        std::string("( Tessaline Settings: ") + version + " )",
        "( by Kelvane )",
        ruleLine,
        "(Tessaline_set highlight  " + switchText(settings.highlight) + " )",
        "(Tessaline_set show_col   " + switchText(settings.showLeftColumn) + " )",
        "(Tessaline_set show_row   " + switchText(settings.showFileNames) + " )",
        "(Tessaline_set resolution  " + settings.resolutionText.get() + " )",
        std::string("(Tessaline_set image_display  ") + displayModeWord(settings.displayMode) +
            " )",
        "(Tessaline_set gs_path         " + quoted(settings.ghostscriptPath) + " )",
        "(Tessaline_set IMAGE_FILE_old  " + quoted(settings.oldDrawingPath) + " )",
        "(Tessaline_set IMAGE_FILE_new  " + quoted(settings.newDrawingPath) + " )",
        "(Tessaline_set OLD_COLOR        " + colourText(settings.oldColor) + " )",
        "(Tessaline_set NEW_COLOR        " + colourText(settings.newColor) + " )",
        "(Tessaline_set BOTH_COLOR       " + colourText(settings.bothColor) + " )",
        "(Tessaline_set HIGHLIGHT_COLOR  " + colourText(settings.highlightColor) + " )",
        ruleLine,
    };
}

} // namespace tessaline::app
