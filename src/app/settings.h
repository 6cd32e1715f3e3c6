#pragma once

#include "app/var.h"
#include "compare/composition.h"
#include "compare/sheet.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::app {

using compare::Rgba;

// The program's version text, as the window title, the settings file and the
// About box show it.
inline constexpr const char* version = "0.04";
// The name of the settings file looked for at start-up and written by Save.
inline constexpr const char* settingsFileName = "Tessaline.txt";

// Which ink the composed sheets show: the old drawing's alone (no new-only
// ink), the new drawing's alone, or both in their colours.
enum class DisplayMode { Old, New, Both };

// The settings file's word for a display mode (the value of `image_display`):
// "old", "new" or "comb".
const char* displayModeWord(DisplayMode mode);
// The display mode a settings file's word names; nothing for any other word.
std::optional<DisplayMode> displayModeOfWord(std::string_view word);

// The settings values with their defaults, each beside the key of the
// settings file that holds it. Switches and texts notify on every write
// (Var); the four colours are plain values.
struct Settings {
    explicit Settings(const std::string& homeDir);

    // `highlight`: the halo around changes is painted.
    Var<bool> highlight{true};
    // `show_col` and `show_row`: the window shows its left column of buttons
    // and its rows of file names.
    Var<bool> showLeftColumn{true};
    Var<bool> showFileNames{true};
    // `resolution`: the dots per inch at which PDF drawings are read, as the
    // file and the General Settings window hold it; any text, which
    // resolutionDpi reads.
    Var<std::string> resolutionText{"150"};
    // `image_display`.
    Var<DisplayMode> displayMode{DisplayMode::Both};
    // `gs_path`: the Ghostscript program.
    Var<std::string> ghostscriptPath;
    // `IMAGE_FILE_old` and `IMAGE_FILE_new`: the drawings compared.
    Var<std::string> oldDrawingPath;
    Var<std::string> newDrawingPath;
    // `OLD_COLOR`, `NEW_COLOR`, `BOTH_COLOR`, `HIGHLIGHT_COLOR`: the ink only
    // the old drawing has, only the new one has, both have, and the halo.
    Rgba oldColor{0, 0, 255, 255};
    Rgba newColor{255, 0, 0, 255};
    Rgba bothColor{0, 0, 0, 255};
    Rgba highlightColor{255, 250, 0, 255};

    // The resolution setting in dots per inch, when its text begins with a
    // number above 0 (as strtod reads it).
    std::optional<double> resolutionDpi() const;
};

// What the settings compose every sheet with: the colours of ink, white for
// the ink that the display mode leaves out, the halo when highlight is on, its
// blur's standard deviation of 10 pixels.
compare::Composition compositionOf(const Settings& settings);

// Settings files are a few hundred bytes; anything larger is not one.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// Why `program` may not be run when a settings file found in `folder` by the
// start-up search names it, or nothing when it may. It is judged as it will
// be run: a relative path, a bare name too, from `folder` (PATH is never
// searched), every symbolic link followed. The file must be a regular
// executable, and it and every folder from / down to it owned by root
// (uid 0) with no group or other write permission: a program the system
// installed, which nobody but root can have put or replaced there.
std::optional<std::string> untrustedProgram(const std::string& program, const std::string& folder);

// The Ghostscript path used when no settings file names one.
std::string defaultGhostscriptPath();

// Reads "r,g,b,a[,...]": the first four comma-separated whole numbers. Throws
// tessaline::Error when there are fewer than four or one is not a whole number.
// Values outside 0..255 are clamped, since a colour channel is one byte.
Rgba colorFromCsv(const std::string& text);

// Applies every "Tessaline_set" line of a settings file's text to `settings`,
// in file order. Lines whose value cannot be used are skipped and reported
// through `report` with their line number; they never stop the reading.
void applySettingsText(const std::string& text, Settings& settings,
                       const std::function<void(const std::string&)>& report);

// The sixteen lines of the settings file for the current values, without line
// breaks.
std::vector<std::string> settingsLines(const Settings& settings);

} // namespace tessaline::app
