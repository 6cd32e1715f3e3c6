/*
 * Checks the settings store: its defaults for a given home directory, the exact lines it writes,
 * the colour parser, and what reading text back sets. Reading goes through applySettingsText,
 * whose callback receives one message per unusable value, and readText collects those messages.
 * snapshot turns a Settings into name=value strings, so two stores compare value by value and a
 * failure names the value that differs. The parameterised cases apply text to one fresh Settings
 * and the case's expect function to another, then compare snapshots and message counts, so a value
 * the case did not expect to change also fails.
 */
#include "app/settings.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using tessaline::Error;
using tessaline::app::applySettingsText;
using tessaline::app::colorFromCsv;
using tessaline::app::defaultGhostscriptPath;
using tessaline::app::Rgba;
using tessaline::app::Settings;
using tessaline::app::settingsLines;

namespace {

// Drawing paths default to this directory followed by "/None", as the defaults test shows.
const std::string home = "/home/user";

// Plain decimal fields with no padding, unlike the writer's three-digit form, so snapshots stay
// independent of the writer.
std::string colourText(const Rgba& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a);
}

// Every value by name, independent of the file writer, so that a failing
// comparison names the value that differs.
std::vector<std::string> snapshot(const Settings& s) {
    return {
        "highlight=" + std::to_string(s.highlight.get()),
        "show_col=" + std::to_string(s.showLeftColumn.get()),
        "show_row=" + std::to_string(s.showFileNames.get()),
        "resolution=" + s.resolutionText.get(),
        std::string("image_display=") + tessaline::app::displayModeWord(s.displayMode),
        "gs_path=" + s.ghostscriptPath.get(),
        "IMAGE_FILE_old=" + s.oldDrawingPath.get(),
        "IMAGE_FILE_new=" + s.newDrawingPath.get(),
        "OLD_COLOR=" + colourText(s.oldColor),
        "NEW_COLOR=" + colourText(s.newColor),
        "BOTH_COLOR=" + colourText(s.bothColor),
        "HIGHLIGHT_COLOR=" + colourText(s.highlightColor),
    };
}

// Returns the messages in the order the callback received them.
std::vector<std::string> readText(const std::string& text, Settings& settings) {
    std::vector<std::string> reports;
    applySettingsText(text, settings,
                      [&reports](const std::string& message) { reports.push_back(message); });
    return reports;
}

// The separator follows every line, the last included, so the joined text ends in a line break.
std::string join(const std::vector<std::string>& lines, const std::string& separator) {
    std::string text;
    for (const std::string& line : lines)
        text += line + separator;
    return text;
}

} // namespace

// All three switches start at 1, the resolution text at 150 and the display mode at comb.
TEST(Settings, StartsWithTheDocumentedDefaults) {
    const Settings settings(home);
    EXPECT_EQ(snapshot(settings), (std::vector<std::string>{
                                      "highlight=1",
                                      "show_col=1",
                                      "show_row=1",
                                      "resolution=150",
                                      "image_display=comb",
                                      "gs_path=" + defaultGhostscriptPath(),
                                      "IMAGE_FILE_old=/home/user/None",
                                      "IMAGE_FILE_new=/home/user/None",
                                      "OLD_COLOR=0,0,255,255",
                                      "NEW_COLOR=255,0,0,255",
                                      "BOTH_COLOR=0,0,0,255",
                                      "HIGHLIGHT_COLOR=255,250,0,255",
                                  }));
#ifndef _WIN32
    // Checked only outside Windows, where the default is a fixed absolute path.
    EXPECT_EQ(defaultGhostscriptPath(), "/usr/bin/gs");
#endif
}

// Sixteen lines: two header lines, a rule, twelve settings in the snapshot's order, then the rule
// again. Paths are quoted, colours are written as three-digit fields so alpha 0 becomes 000, and
// the spacing after each key is fixed per key.
TEST(Settings, WritesTheSixteenLinesWithTheirExactSpacing) {
    Settings settings(home);
    settings.highlight.set(false);
    settings.showFileNames.set(false);
    settings.resolutionText.set("300 dpi");
    settings.displayMode.set(tessaline::app::DisplayMode::Old);
    settings.ghostscriptPath.set("/opt/gs/bin/gs");
    settings.newDrawingPath.set("/data/rev B.pdf");
    settings.newColor = Rgba{7, 80, 255, 0};

    const std::string rule = "(=========================================================)";
    // The rule's length is checked first, so a wrong expectation fails here rather than inside the
    // long comparison.
    ASSERT_EQ(rule.size(), 59u);
    EXPECT_EQ(settingsLines(settings), (std::vector<std::string>{
                                           "( Tessaline Settings: 0.04 )",
                                           "( by Kelvane )",
                                           rule,
                                           "(Tessaline_set highlight  0 )",
                                           "(Tessaline_set show_col   1 )",
                                           "(Tessaline_set show_row   0 )",
                                           "(Tessaline_set resolution  300 dpi )",
                                           "(Tessaline_set image_display  old )",
                                           "(Tessaline_set gs_path         \"/opt/gs/bin/gs\" )",
                                           "(Tessaline_set IMAGE_FILE_old  \"/home/user/None\" )",
                                           "(Tessaline_set IMAGE_FILE_new  \"/data/rev B.pdf\" )",
                                           "(Tessaline_set OLD_COLOR        000,000,255,255 )",
                                           "(Tessaline_set NEW_COLOR        007,080,255,000 )",
                                           "(Tessaline_set BOTH_COLOR       000,000,000,255 )",
                                           "(Tessaline_set HIGHLIGHT_COLOR  255,250,000,255 )",
                                           rule,
                                       }));
}

// Fields after the fourth are not read, and blanks and a leading + around a number are allowed.
// Values clamp to 0..255: 256 gives 255, -1 gives 0, and a number too large for any integer still
// gives 255.
TEST(Settings, ColourFromCsvReadsFourWholeNumbersAndClampsThem) {
    struct Case {
        std::string text;
        Rgba expected;
    };
    const Case cases[] = {
        {"000,000,255,255", {0, 0, 255, 255}},
        {"1,2,3,4,5", {1, 2, 3, 4}},
        {"1,2,3,4,not a number", {1, 2, 3, 4}},
        {" 10 ,\t20, +30 ,40 ", {10, 20, 30, 40}},
        {"256,-1,-0,99999999999999999999999", {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(colorFromCsv(c.text), c.expected);
    }
}

// Rejected are fewer than four fields, an empty field, a fraction, hex, a sign alone, a blank
// inside a field, letters and another separator, and each throws Error. "1,2 3,4,5" fails at its
// second field even though "1,2,3,4,5" is accepted.
TEST(Settings, ColourFromCsvRejectsWhatIsNotFourWholeNumbers) {
    for (const std::string text : {"", "1,2,3", "1,2,3,", "1,,3,4", "1,2,3,4.5", "1,2,3,0x10",
                                   "1,2,3,+", "1,2 3,4,5", "a,b,c,d", "1;2;3;4"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(colorFromCsv(text), Error);
    }
}

// One parameterised case: name becomes the test's name, and reports is the number of messages the
// text must produce.
struct ReadCase {
    const char* name;
    std::string text;
    // Applied to a fresh Settings to give the expected values.
    std::function<void(Settings&)> expect;
    std::size_t reports;
};

class SettingsReading : public ::testing::TestWithParam<ReadCase> {};

// Comparing whole snapshots catches any value changed that the case did not expect. Every message
// must start with its line and end by saying it was ignored.
TEST_P(SettingsReading, SetsExactlyTheExpectedValues) {
    const ReadCase& c = GetParam();
    Settings actual(home);
    const std::vector<std::string> reports = readText(c.text, actual);
    Settings expected(home);
    c.expect(expected);
    EXPECT_EQ(snapshot(actual), snapshot(expected));
    EXPECT_EQ(reports.size(), c.reports) << ::testing::PrintToString(reports);
    for (const std::string& report : reports) {
        EXPECT_EQ(report.rfind("line ", 0), 0u) << report;
        EXPECT_TRUE(report.ends_with("; ignored")) << report;
    }
}

// As the first cases trace, a setting's value is the first token after the word holding the key.
// "resolution 300)" gives "300)", and in "\"/home/highlight/a.pdf\" )" highlight gets ")", which
// is not 0 or 1 and is reported, while the path is still set.
const ReadCase readCases[] = {
    {"WordKeepsTheGluedParenthesis", "(Tessaline_set resolution 300)",
     [](Settings& s) { s.resolutionText.set("300)"); }, 0},
    {"EveryKeyOfTheWrittenForm",
     "(Tessaline_set highlight  0 )\n"
     "(Tessaline_set show_col   0 )\n"
     "(Tessaline_set show_row   0 )\n"
     "(Tessaline_set resolution  600 )\n"
     "(Tessaline_set image_display  new )\n"
     "(Tessaline_set gs_path         \"/opt/gs\" )\n"
     "(Tessaline_set IMAGE_FILE_old  \"/a/old.pdf\" )\n"
     "(Tessaline_set IMAGE_FILE_new  \"/a/new.pdf\" )\n"
     "(Tessaline_set OLD_COLOR        001,002,003,004 )\n"
     "(Tessaline_set NEW_COLOR        005,006,007,008 )\n"
     "(Tessaline_set BOTH_COLOR       009,010,011,012 )\n"
     "(Tessaline_set HIGHLIGHT_COLOR  013,014,015,016 )\n",
     [](Settings& s) {
         s.highlight.set(false);
         s.showLeftColumn.set(false);
         s.showFileNames.set(false);
         s.resolutionText.set("600");
         s.displayMode.set(tessaline::app::DisplayMode::New);
         s.ghostscriptPath.set("/opt/gs");
         s.oldDrawingPath.set("/a/old.pdf");
         s.newDrawingPath.set("/a/new.pdf");
         s.oldColor = {1, 2, 3, 4};
         s.newColor = {5, 6, 7, 8};
         s.bothColor = {9, 10, 11, 12};
         s.highlightColor = {13, 14, 15, 16};
     },
     0},
    {"UpperCaseHighlightColourLeavesTheSwitch", "(Tessaline_set HIGHLIGHT_COLOR  1,2,3,4 )",
     [](Settings& s) {
         // Keys match by case, so HIGHLIGHT_COLOR leaves the lower-case highlight switch at its
         // default.
         s.highlightColor = {1, 2, 3, 4};
     },
     0},
    {"HighlightInsideAPathWithAnUnusableToken",
     "(Tessaline_set IMAGE_FILE_old  \"/home/highlight/a.pdf\" )",
     [](Settings& s) { s.oldDrawingPath.set("/home/highlight/a.pdf"); }, 1},
    {"HighlightInsideAPathWithAUsableToken", "(Tessaline_set gs_path \"/opt/highlight 0 /gs\" )",
     [](Settings& s) {
         // Here the token after the word holding highlight is "0", so the switch is set from
         // inside the quoted path as well as the path itself.
         s.highlight.set(false);
         s.ghostscriptPath.set("/opt/highlight 0 /gs");
     },
     0},
    {"ResolutionInsideAPathWinsTheChain",
     "(Tessaline_set IMAGE_FILE_old  \"C:/resolution/a.pdf\" )",
     [](Settings& s) { s.resolutionText.set(")"); }, 0},
    {"ThreeKeysOnOneLine", "Tessaline_set highlight 0 show_row 1 resolution 300",
     [](Settings& s) {
         // Several keys on one line can act, and brackets are not needed; show_row 1 equals its
         // default, so only highlight and resolution differ. The chain does not always go on: in
         // the case before, resolution found inside a path gets ")" and the path is left alone,
         // and in the next case only show_col acts.
         s.highlight.set(false);
         s.resolutionText.set("300");
     },
     0},
    {"OnlyTheFirstChainedKeyActs", "(Tessaline_set show_col 0 resolution 300 OLD_COLOR 1,1,1,1 )",
     [](Settings& s) { s.showLeftColumn.set(false); }, 0},
    {"SheetSizeIsAcceptedAndEndsTheChain", "(Tessaline_set Sheet_Size A4 resolution 300 )",
     [](Settings&) {}, 0},
    {"ShowGridIsAcceptedAndIgnored", "(Tessaline_set show_grid 0 )", [](Settings&) {}, 0},
    {"OnlyLinesHoldingTheIdentifierCount",
     "( Tessaline Settings: 0.04 )\n( by Kelvane )\n(highlight 0)\n"
     "Tessaline_sett resolution 72\ntessaline_set show_row 0\n",
     [](Settings& s) { s.resolutionText.set("72"); }, 0},
    {"AKeyIsCaseSensitive", "(Tessaline_set Resolution 72 )\n(Tessaline_set Show_row 0 )",
     [](Settings&) {}, 0},
    {"LaterLineWins",
     "(Tessaline_set resolution 100 )\n(Tessaline_set highlight 0 )\n"
     "(Tessaline_set resolution 200 )\n(Tessaline_set highlight 1 )\n",
     [](Settings& s) { s.resolutionText.set("200"); }, 0},
    {"QuotedPathWithBlanksAndEmptyQuotes",
     "(Tessaline_set IMAGE_FILE_old  \"/my drawings/rev A.pdf\" trailing )\n"
     "(Tessaline_set IMAGE_FILE_new  \"\" )",
     [](Settings& s) {
         // The quoted value ends at the closing quote, so a trailing word is ignored, and empty
         // quotes set an empty path. In the cases before, a line counts when it holds the
         // identifier anywhere, so a longer word starting with it still sets resolution to 72,
         // while the lower-case form and the header lines do not.
         s.oldDrawingPath.set("/my drawings/rev A.pdf");
         s.newDrawingPath.set("");
     },
     0},
    {"QuotesBeforeTheKeyDoNotCount", "(\"x\" Tessaline_set gs_path \"/opt/gs\" )",
     [](Settings& s) { s.ghostscriptPath.set("/opt/gs"); }, 0},
    {"NonUtf8BytesAreKeptAsTheyAre",
     "(Tessaline_set IMAGE_FILE_old  \"/d\xE9j\xE0/\xFF\xFE.pdf\" )",
     [](Settings& s) { s.oldDrawingPath.set("/d\xE9j\xE0/\xFF\xFE.pdf"); }, 0},
    {"CrAndCrLfEndLines",
     "(Tessaline_set resolution 1 )\r(Tessaline_set show_row 0 )\r\n"
     "(Tessaline_set image_display old )\r\n\r(Tessaline_set show_col 0 )",
     [](Settings& s) {
         // A lone \r and \r\n both end a line, and the \r after \r\n gives an empty line, so all
         // four settings apply.
         s.resolutionText.set("1");
         s.showFileNames.set(false);
         s.displayMode.set(tessaline::app::DisplayMode::Old);
         s.showLeftColumn.set(false);
     },
     0},
    {"ColourExtraFieldsAndClamping",
     "(Tessaline_set OLD_COLOR 1,2,3,4,5 )\n(Tessaline_set NEW_COLOR 300,-4,0,255 )",
     [](Settings& s) {
         // Extra fields and clamping behave as in colorFromCsv: 300 becomes 255 and -4 becomes 0.
         s.oldColor = {1, 2, 3, 4};
         s.newColor = {255, 0, 0, 255};
     },
     0},

    // Unusable values: the value stays, the rest of the line still acts, one
    // report per problem.
    {"SwitchNotZeroOrOne", "(Tessaline_set highlight yes show_row 0 )",
     [](Settings& s) { s.showFileNames.set(false); }, 1},
    {"SwitchWithoutToken", "(Tessaline_set show_col\n(Tessaline_set show_row \t ", [](Settings&) {},
     2},
    {"TwoBadSwitchesOnOneLine", "(Tessaline_set highlight 2 show_row on resolution 50 )",
     [](Settings& s) { s.resolutionText.set("50"); }, 2},
    {"WordWithoutToken", "(Tessaline_set resolution", [](Settings&) {}, 1},
    {"QuotedWithoutQuotes",
     "(Tessaline_set gs_path /opt/gs )\n(Tessaline_set IMAGE_FILE_new  \"/a/b.pdf )",
     [](Settings&) {}, 2},
    {"ColourNotFourWholeNumbers",
     "(Tessaline_set OLD_COLOR 1,2,3 )\n(Tessaline_set NEW_COLOR red )\n"
     "(Tessaline_set BOTH_COLOR )\n(Tessaline_set HIGHLIGHT_COLOR 1,2,3,x )",
     [](Settings&) {}, 4},
    {"UnknownDisplayMode", "(Tessaline_set image_display both )\n(Tessaline_set image_display )",
     [](Settings&) {}, 2},
};

// The name function makes each case's name the test name, so a failure names the case. gtest needs
// these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsReading, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(Settings, ReportNamesTheLineTheKeyAndTheValue) {
    Settings settings(home);
    const std::string text = "one\r\ntwo\rthree\n\n\n\n(Tessaline_set highlight  yes )\n"
                             "(Tessaline_set OLD_COLOR  1,2 )";
    const std::vector<std::string> reports = readText(text, settings);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "line 7: \"highlight\" needs 0 or 1, not \"yes\"; ignored");
    EXPECT_NE(reports[1].find("line 8: \"OLD_COLOR\""), std::string::npos) << reports[1];
    EXPECT_NE(reports[1].find("\"1,2\""), std::string::npos) << reports[1];
}

// Reading writes through set, and the trace fires even when the value equals the current one,
// since 150 is already the default. The third line has no token, so nothing is written and only a
// message results.
TEST(Settings, ReadingNotifiesOnEveryWrite) {
    Settings settings(home);
    std::vector<std::string> seen;
    settings.resolutionText.trace([&seen](const std::string& value) { seen.push_back(value); });
    readText("(Tessaline_set resolution 150 )\n(Tessaline_set resolution 300 )\n"
             "(Tessaline_set resolution",
             settings);
    EXPECT_EQ(seen, (std::vector<std::string>{"150", "300"}));
}

// Every value differs from its default, including backslashes, parentheses, an empty path and
// alpha 0.
TEST(Settings, WrittenLinesReadBackToTheSameValues) {
    Settings written(home);
    written.highlight.set(false);
    written.showLeftColumn.set(false);
    written.resolutionText.set("72");
    written.displayMode.set(tessaline::app::DisplayMode::New);
    written.ghostscriptPath.set("C:\\Program Files\\gs\\gswin64c.exe");
    written.oldDrawingPath.set("/data/rev A (issued).pdf");
    written.newDrawingPath.set("");
    written.oldColor = {1, 22, 255, 0};
    written.newColor = {200, 100, 50, 25};
    written.bothColor = {255, 255, 255, 255};
    written.highlightColor = {0, 0, 0, 0};

    // Each line ending is tried. Reading into a Settings with another home shows that the drawing
    // paths come from the text, not from the home directory.
    for (const std::string separator : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(::testing::PrintToString(separator));
        Settings read("/elsewhere");
        // No messages: every written line must read back as usable.
        EXPECT_TRUE(readText(join(settingsLines(written), separator), read).empty());
        EXPECT_EQ(snapshot(read), snapshot(written));
    }
}
