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
    check(inByteRange(settings.OLD_COLOR) && inByteRange(settings.NEW_COLOR) &&
              inByteRange(settings.BOTH_COLOR) && inByteRange(settings.HIGHLIGHT_COLOR),
          "colour channels stay within 0..255");
    const std::string& mode = settings.image_display.get();
    check(mode == "old" || mode == "new" || mode == "comb", "the display mode is a known word");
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
        check(inByteRange(tessaline::app::color_from_csv(text)), "a parsed colour fits a byte");
    } catch (const tessaline::Error&) {
    }

    if (writesBackUnchanged(settings.resolution.get()) &&
        writesBackUnchanged(settings.gs_path.get()) &&
        writesBackUnchanged(settings.IMAGE_FILE_old.get()) &&
        writesBackUnchanged(settings.IMAGE_FILE_new.get())) {
        std::string saved;
        for (const std::string& line : tessaline::app::settingsLines(settings))
            saved += line + "\n";
        Settings reread("/elsewhere");
        tessaline::app::applySettingsText(saved, reread, [](const std::string&) {
            check(false, "a saved file reads back without problems");
        });
        check(reread.highlight.get() == settings.highlight.get() &&
                  reread.show_col.get() == settings.show_col.get() &&
                  reread.show_row.get() == settings.show_row.get() &&
                  reread.resolution.get() == settings.resolution.get() &&
                  reread.image_display.get() == settings.image_display.get() &&
                  reread.gs_path.get() == settings.gs_path.get() &&
                  reread.IMAGE_FILE_old.get() == settings.IMAGE_FILE_old.get() &&
                  reread.IMAGE_FILE_new.get() == settings.IMAGE_FILE_new.get() &&
                  reread.OLD_COLOR == settings.OLD_COLOR &&
                  reread.NEW_COLOR == settings.NEW_COLOR &&
                  reread.BOTH_COLOR == settings.BOTH_COLOR &&
                  reread.HIGHLIGHT_COLOR == settings.HIGHLIGHT_COLOR,
              "what Save writes reads back to the same values");
    }
    return 0;
}
