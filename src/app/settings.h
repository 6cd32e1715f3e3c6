#pragma once

#include "app/var.h"
#include "compare/sheet.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {

using compare::Rgba;

// The program's version text, as the window title, the settings file and the
// About box show it.
inline constexpr const char* version = "0.04";
// The name of the settings file looked for at start-up and written by Save.
inline constexpr const char* settingsFileName = "Tessaline.txt";

// The settings values with their defaults. Switches and texts notify on every
// write (Var); the four colours are plain values.
struct Settings {
    explicit Settings(const std::string& homeDir);

    Var<bool> highlight{true};
    Var<bool> show_col{true};
    Var<bool> show_row{true};
    Var<std::string> resolution{"150"};
    Var<std::string> image_display{"comb"};
    Var<std::string> gs_path;
    Var<std::string> IMAGE_FILE_old;
    Var<std::string> IMAGE_FILE_new;
    Rgba OLD_COLOR{0, 0, 255, 255};
    Rgba NEW_COLOR{255, 0, 0, 255};
    Rgba BOTH_COLOR{0, 0, 0, 255};
    Rgba HIGHLIGHT_COLOR{255, 250, 0, 255};
};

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
Rgba color_from_csv(const std::string& text);

// Applies every "Tessaline_set" line of a settings file's text to `settings`,
// in file order. Lines whose value cannot be used are skipped and reported
// through `report` with their line number; they never stop the reading.
void applySettingsText(const std::string& text, Settings& settings,
                       const std::function<void(const std::string&)>& report);

// The sixteen lines of the settings file for the current values, without line
// breaks.
std::vector<std::string> settingsLines(const Settings& settings);

} // namespace tessaline::app
