#include "app/command_line.h"

#include <fstream>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using tessaline::app::CommandLine;
using tessaline::app::helpText;
using tessaline::app::Option;
using tessaline::app::outputNameFor;
using tessaline::app::parseCommandLine;
using tessaline::app::versionLine;

namespace tessaline::app {
// Lets a failing comparison show the options instead of their bytes.
void PrintTo(const Option& option, std::ostream* out) {
    *out << "-" << option.name << "[" << option.value << "]";
}
} // namespace tessaline::app

namespace {

struct ParseCase {
    std::vector<std::string> words;
    bool ok;
    std::vector<Option> options;
    std::vector<std::string> unusedDrawings = {};
};

std::string describe(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += "<" + word + "> ";
    return text;
}

void check(const ParseCase& c) {
    SCOPED_TRACE(describe(c.words));
    const CommandLine line = parseCommandLine(c.words);
    EXPECT_EQ(line.ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(line.options, c.options);
    }
    EXPECT_EQ(line.unusedDrawings, c.unusedDrawings);
}

} // namespace

TEST(CommandLine, EveryFormOfAValueNamesIt) {
    const std::vector<Option> old{{'1', "a.pdf"}};
    const ParseCase cases[] = {
        {{"--old=a.pdf"}, true, old},
        {{"--old", "a.pdf"}, true, old},
        {{"-1", "a.pdf"}, true, old},
        {{"-1a.pdf"}, true, old},
        {{"--ol=a.pdf"}, true, old},
        {{"--ol", "a.pdf"}, true, old},
        // A value may look like an option, or be empty, or hold '='.
        {{"-1", "-t"}, true, {{'1', "-t"}}},
        {{"--old", "--new"}, true, {{'1', "--new"}}},
        {{"--old="}, true, {{'1', ""}}},
        {{"-1", ""}, true, {{'1', ""}}},
        {{"--out=a=b.tif"}, true, {{'o', "a=b.tif"}}},
        {{"-2", "n.pdf", "-o", "r.tif", "-s", "x.txt"},
         true,
         {{'2', "n.pdf"}, {'o', "r.tif"}, {'s', "x.txt"}}},
    };
    for (const ParseCase& c : cases)
        check(c);
}

TEST(CommandLine, ShortOptionsGroupAndLongOptionsShorten) {
    const ParseCase cases[] = {
        {{"-tb"}, true, {{'t', ""}, {'b', ""}}},
        {{"-t1x.tif"}, true, {{'t', ""}, {'1', "x.tif"}}},
        {{"-bt2", "n.pdf"}, true, {{'b', ""}, {'t', ""}, {'2', "n.pdf"}}},
        {{"-h", "-h"}, true, {{'h', ""}, {'h', ""}}},
        {{"--se", "s.txt"}, true, {{'s', "s.txt"}}},
        {{"--ou=r.tif", "--n", "n.pdf", "--t", "--b", "--he"},
         true,
         {{'o', "r.tif"}, {'2', "n.pdf"}, {'t', ""}, {'b', ""}, {'h', ""}}},
        {{"--settings", "s", "--tif", "--batch", "--help", "--new", "n", "--out", "o"},
         true,
         {{'s', "s"}, {'t', ""}, {'b', ""}, {'h', ""}, {'2', "n"}, {'o', "o"}}},
        {{"--s", "s.txt", "--h"}, true, {{'s', "s.txt"}, {'h', ""}}},
        // Long-only options shorten like the others.
        {{"--version", "--ve", "--v"}, true, {{'v', ""}, {'v', ""}, {'v', ""}}},
        {{"--exit-code", "--report", "r.json", "--e", "--rep=-"},
         true,
         {{'e', ""}, {'r', "r.json"}, {'e', ""}, {'r', "-"}}},
        // An option added later takes no shortened form an earlier one had:
        // "--m" is still --min-area.
        {{"--match-sheets", "--ma", "--m", "1"}, true, {{'x', ""}, {'x', ""}, {'m', "1"}}},
        // --plan, --pair and --merge take two letters: "--p" is still
        // --progress, "--pr" too.
        {{"--p", "--pr", "--pl", "a", "--pa=3", "--me", "d", "--plan=b", "--pair", "4"},
         true,
         {{'p', ""}, {'p', ""}, {'P', "a"}, {'K', "3"}, {'M', "d"}, {'P', "b"}, {'K', "4"}}},
    };
    for (const ParseCase& c : cases)
        check(c);
}

TEST(CommandLine, OptionsEndAtDoubleDashOrTheFirstOtherWord) {
    const ParseCase cases[] = {
        {{}, true, {}},
        {{"a.png", "-t"}, true, {}},
        {{"-t", "a.png", "-b"}, true, {{'t', ""}}},
        {{"-", "-t"}, true, {}},
        {{"--", "-t"}, true, {}},
        {{"-t", "--", "-b", "--"}, true, {{'t', ""}}},
        {{"-1", "--", "-t"}, true, {{'1', "--"}, {'t', ""}}},
        // Nothing after the end is looked at, not even a broken option.
        {{"x", "-z", "--foo"}, true, {}},
        {{"--", "-1"}, true, {}},
    };
    for (const ParseCase& c : cases)
        check(c);
}

TEST(CommandLine, LinesThatCannotBeInterpretedFail) {
    const ParseCase cases[] = {
        {{"-x"}, false, {}},
        {{"-tx"}, false, {}},
        {{"--foo"}, false, {}},
        {{"--oldx=a"}, false, {}},
        {{"-1"}, false, {}},
        {{"-t", "-2"}, false, {}},
        {{"-t1"}, false, {}},
        {{"--old"}, false, {}},
        {{"--tif=x"}, false, {}},
        {{"--batch="}, false, {}},
        {{"--o", "x"}, false, {}},
        {{"--o=x"}, false, {}},
        {{"--=x"}, false, {}},
        {{"--", "-x"}, true, {}},
        // --version has no short form and takes no value.
        {{"-v"}, false, {}},
        {{"-tv"}, false, {}},
        {{"--version=1"}, false, {}},
        {{"-e"}, false, {}},
        {{"-r", "x"}, false, {}},
        {{"--report"}, false, {}},
        {{"--exit-code=1"}, false, {}},
    };
    for (const ParseCase& c : cases)
        check(c);
}

// What a desktop entry's "--drawings %F" hands over: every later word is a
// file, whatever it looks like.
TEST(CommandLine, DrawingsTakesEveryLaterWordOneAsTheNewTwoAsTheOldAndTheNew) {
    const ParseCase cases[] = {
        {{"--drawings"}, true, {}},
        {{"--drawings", "a.pdf"}, true, {{'2', "a.pdf"}}},
        {{"--drawings", "a.pdf", "b.tif"}, true, {{'1', "a.pdf"}, {'2', "b.tif"}}},
        {{"--drawings", "a", "b", "c", "d"}, true, {{'1', "a"}, {'2', "b"}}, {"c", "d"}},
        {{"--d", "-t", "--help"}, true, {{'1', "-t"}, {'2', "--help"}}},
        {{"--dr", "x", "--", "-h"}, true, {{'1', "x"}, {'2', "--"}}, {"-h"}},
        {{"--drawings=a", "b"}, true, {{'1', "a"}, {'2', "b"}}},
        {{"--drawings=a"}, true, {{'2', "a"}}},
        {{"-s", "s.txt", "-1", "x", "--drawings", "y"},
         true,
         {{'s', "s.txt"}, {'1', "x"}, {'2', "y"}}},
        // After the first word that is not an option it means nothing.
        {{"a.pdf", "--drawings", "b.pdf"}, true, {}},
        // A short option that takes a value still takes the next word.
        {{"-1", "--drawings", "b"}, true, {{'1', "--drawings"}}},
        {{"--drawingsx", "a"}, false, {}},
        // A line that cannot be interpreted leaves no drawings over, even
        // when only a value before --drawings is wrong.
        {{"--ignore", "bad", "--drawings", "a", "b", "c"}, false, {}},
    };
    for (const ParseCase& c : cases)
        check(c);
}

TEST(CommandLine, HasFindsAnyOptionOfThatName) {
    const CommandLine line = parseCommandLine({"-1", "a", "-t", "-1", "b"});
    EXPECT_TRUE(line.has('1'));
    EXPECT_TRUE(line.has('t'));
    EXPECT_FALSE(line.has('b'));
    EXPECT_FALSE(line.has('2'));
}

// The help text is the one the manual page documents, word for word.
TEST(CommandLine, HelpTextIsTheOneTheManualPageDocuments) {
    std::ifstream page(TESSALINE_SOURCE_DIR "/packaging/tessaline.1");
    ASSERT_TRUE(page);
    std::string documented;
    bool afterReads = false, inExample = false;
    for (std::string line; std::getline(page, line);) {
        if (line == "reads:")
            afterReads = true;
        else if (afterReads && line == ".EX")
            inExample = true;
        else if (inExample && line == ".EE")
            break;
        else if (inExample) {
            for (std::size_t at; (at = line.find("\\-")) != std::string::npos;)
                line.erase(at, 1);
            documented += line + "\n";
        }
    }
    ASSERT_FALSE(documented.empty());
    EXPECT_EQ(helpText("tessaline"), "\n" + documented);
}

TEST(CommandLine, VersionLineNamesTheProgramAndItsVersion) {
    EXPECT_EQ(versionLine(), "Tessaline 0.04");
}

TEST(CommandLine, OutputNameEndsInTif) {
    const std::pair<std::string, std::string> cases[] = {
        {"result.TIF", "result.TIF.tif"},
        {"out", "out.tif"},
        {"a.tiff", "a.tiff"},
        {"a.tif", "a.tif"},
        {"a.png", "a.png.tif"},
        {"a.tif.png", "a.tif.png.tif"},
        {"a.png.tif", "a.png.tif"},
        {"a.tif ", "a.tif .tif"},
        {"a.tiff2", "a.tiff2.tif"},
        {"dir.tif/out", "dir.tif/out.tif"},
        {"/data/run.1/out.tiff", "/data/run.1/out.tiff"},
        {"", ".tif"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(outputNameFor(value), expected);
    }
}
