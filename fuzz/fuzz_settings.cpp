// The settings file reader on arbitrary bytes: whatever a file holds, reading
// it ends, every colour stays within a byte, the display mode stays one of the
// three words, and every reported problem names its line. What Save writes
// from the values read must read back to the same values.

#include "app/settings.h"
#include "common/error.h"
#include "fuzz_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using tessaline::app::Settings;
using tessaline::compare::Rgba;
using tessaline::fuzz::check;

namespace {

bool inByteRange(const Rgba& colour) {
    for (int channel : {colour.r, colour.g, colour.b, colour.a})
        if (channel < 0 || channel > 255)
            return false;
    return true;
}

// Values that the file format itself cannot carry back unchanged: a line
// break ends the line, a quote ends a path, and a key inside a value is read
// as that key (the documented order in which keys are looked for).
bool writesBackUnchanged(const std::string& value) {
    static constexpr std::array<std::string_view, 14> breaking{"\r",
                                                               "\n",
                                                               "\"",
                                                               "Tessaline_set",
                                                               "highlight",
                                                               "show_row",
                                                               "show_col",
                                                               "Sheet_Size",
                                                               "resolution",
                                                               "image_display",
                                                               "gs_path",
                                                               "IMAGE_FILE_old",
                                                               "IMAGE_FILE_new",
                                                               "_COLOR"};
    for (std::string_view part : breaking)
        if (value.find(part) != std::string::npos)
            return false;
    return true;
}

void checkInvariants(const Settings& settings) {
    check(inByteRange(settings.oldColor) && inByteRange(settings.newColor) &&
              inByteRange(settings.bothColor) && inByteRange(settings.highlightColor),
          "colour channels stay within 0..255");
    const auto mode = tessaline::app::displayModeOfWord(
        tessaline::app::displayModeWord(settings.displayMode.get()));
    check(mode == settings.displayMode.get(),
          "the display mode is written as a word it reads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    Settings settings("/home/fuzz");
    tessaline::app::applySettingsText(text, settings, [](const std::string& problem) {
        check(problem.starts_with("line "), "a problem names its line");
    });
    checkInvariants(settings);

    try {
        check(inByteRange(tessaline::app::colorFromCsv(text)), "a parsed colour fits a byte");
    } catch (const tessaline::Error&) {
    }

    if (writesBackUnchanged(settings.resolutionText.get()) &&
        writesBackUnchanged(settings.ghostscriptPath.get()) &&
        writesBackUnchanged(settings.oldDrawingPath.get()) &&
        writesBackUnchanged(settings.newDrawingPath.get())) {
        std::string saved;
        for (const std::string& line : tessaline::app::settingsLines(settings))
            saved += line + "\n";
        Settings reread("/elsewhere");
        tessaline::app::applySettingsText(saved, reread, [](const std::string&) {
            check(false, "a saved file reads back without problems");
        });
        check(reread.highlight.get() == settings.highlight.get() &&
                  reread.showLeftColumn.get() == settings.showLeftColumn.get() &&
                  reread.showFileNames.get() == settings.showFileNames.get() &&
                  reread.resolutionText.get() == settings.resolutionText.get() &&
                  reread.displayMode.get() == settings.displayMode.get() &&
                  reread.ghostscriptPath.get() == settings.ghostscriptPath.get() &&
                  reread.oldDrawingPath.get() == settings.oldDrawingPath.get() &&
                  reread.newDrawingPath.get() == settings.newDrawingPath.get() &&
                  reread.oldColor == settings.oldColor && reread.newColor == settings.newColor &&
                  reread.bothColor == settings.bothColor &&
                  reread.highlightColor == settings.highlightColor,
              "what Save writes reads back to the same values");
    }
    return 0;
}
