// The command-line parser on arbitrary words: the input is split at NUL bytes,
// as the system hands a program its arguments. Whatever the words, parsing
// ends; only the documented options come out, switches without a value; a
// line that parses reads the same once written out again in the long and in
// the short forms; every -o value names a ".tif" or ".tiff" result; words
// left over from --drawings come only after it has named both drawings; and
// the comparison options read back the same from the forms they are stored
// in.

#include "app/command_line.h"
#include "fuzz_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using tessaline::app::CommandLine;
using tessaline::app::Option;
using tessaline::fuzz::check;

namespace {

struct Documented {
    char name;
    std::string_view longName;
    bool takesValue;
    bool shortForm;
};

// The options as the manual page lists them (the help text leaves out the
// long-only ones). --drawings comes out as -1 and -2, so it has no line here.
constexpr std::array<Documented, 20> kOptions{{
    {'1', "old", true, true},         {'2', "new", true, true},
    {'t', "tif", false, true},        {'o', "out", true, true},
    {'s', "settings", true, true},    {'h', "help", false, true},
    {'b', "batch", false, true},      {'v', "version", false, false},
    {'e', "exit-code", false, false}, {'r', "report", true, false},
    {'a', "align", false, false},     {'k', "ink-tolerance", true, false},
    {'m', "min-area", true, false},   {'g', "ignore", true, false},
    {'p', "progress", false, false},  {'x', "match-sheets", false, false},
    {'P', "plan", true, false},       {'K', "pair", true, false},
    {'M', "merge", true, false},      {'c', "compare-text", false, false},
}};

const Documented* documented(char name) {
    for (const Documented& option : kOptions)
        if (option.name == name)
            return &option;
    return nullptr;
}

std::vector<std::string> splitAtNul(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    if (size == 0)
        return words;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = all.find('\0', start);
        words.emplace_back(all.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return words;
}

// The parsed options written out again: "--name=value" or "-n" "value".
std::vector<std::string> writtenOut(const std::vector<Option>& options, bool longForm) {
    std::vector<std::string> words;
    for (const Option& option : options) {
        const Documented& known = *documented(option.name);
        if (longForm || !known.shortForm) {
            std::string word = "--" + std::string(known.longName);
            if (known.takesValue)
                word += "=" + option.value;
            words.push_back(word);
        } else {
            words.push_back(std::string("-") + option.name);
            if (known.takesValue)
                words.push_back(option.value);
        }
    }
    return words;
}

bool hasTifExtension(const std::string& name) {
    return name.ends_with(".tif") || name.ends_with(".tiff");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = splitAtNul(data, size);
    const CommandLine line = tessaline::app::parseCommandLine(words);

    for (const Option& option : line.options) {
        const Documented* known = documented(option.name);
        check(known != nullptr, "only documented options come out");
        check(known->takesValue || option.value.empty(), "a switch carries no value");
        if (option.name == 'o') {
            const std::string name = tessaline::app::outputNameFor(option.value);
            check(hasTifExtension(name), "an output name ends in .tif or .tiff");
            check(name.starts_with(option.value), "an output name keeps the given name");
        }
    }

    if (!line.unusedDrawings.empty()) {
        const std::size_t n = line.options.size();
        check(line.ok && n >= 2 && line.options[n - 2].name == '1' &&
                  line.options[n - 1].name == '2',
              "words beyond two drawings come only after both were named");
    }

    if (line.ok) {
        std::string error;
        for (const auto& measure : {line.filters.inkTolerance, line.filters.minArea})
            if (measure)
                check(tessaline::compare::parseMeasure(tessaline::compare::measureText(*measure),
                                                       error) == measure,
                      "a length or area reads back the same from its written form");
        for (const tessaline::compare::IgnoredArea& area : line.filters.ignored)
            check(tessaline::compare::parseIgnoredArea(tessaline::compare::ignoredAreaText(area),
                                                       error) == area,
                  "an ignored area reads back the same from its written form");
        for (bool longForm : {true, false}) {
            const CommandLine again =
                tessaline::app::parseCommandLine(writtenOut(line.options, longForm));
            check(again.ok && again.options == line.options,
                  "a parsed line reads the same once written out again");
        }
    }
    return 0;
}
