#include "app/command_line.h"

#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace tessaline::app {

namespace {

enum class Takes { Nothing, Value, TheRest };

struct OptionSpec {
    char name; // the Option it gives, except --drawings, which gives '1' and '2'
    std::string_view longName;
    Takes takes;
    bool shortForm; // also given as '-' and its name
    // The fewest characters a shortened long name needs: an option added
    // after others asks for enough that every shortened form which worked
    // before means what it did ("--m" stays --min-area).
    std::size_t shortestPrefix = 1;
};

// Long options added later never begin with o, n, t, s or h, so that every
// shortened form that worked before still means what it did.
constexpr std::array<OptionSpec, 21> optionSpecs{{
    {'1', "old", Takes::Value, true},
    {'2', "new", Takes::Value, true},
    {'t', "tif", Takes::Nothing, true},
    {'o', "out", Takes::Value, true},
    {'s', "settings", Takes::Value, true},
    {'h', "help", Takes::Nothing, true},
    {'b', "batch", Takes::Nothing, true},
    {'v', "version", Takes::Nothing, false},
    {'d', "drawings", Takes::TheRest, false},
    {'e', "exit-code", Takes::Nothing, false},
    {'r', "report", Takes::Value, false},
    {'a', "align", Takes::Nothing, false},
    {'k', "ink-tolerance", Takes::Value, false},
    {'m', "min-area", Takes::Value, false},
    {'g', "ignore", Takes::Value, false},
    {'p', "progress", Takes::Nothing, false},
    {'x', "match-sheets", Takes::Nothing, false, 2},
    // "--p" stays --progress, "--m" --min-area and "--ma" --match-sheets.
    {'P', "plan", Takes::Value, false, 2},
    {'K', "pair", Takes::Value, false, 2},
    {'M', "merge", Takes::Value, false, 2},
    {'c', "compare-text", Takes::Nothing, false},
}};

const OptionSpec* findShort(char name) {
    for (const OptionSpec& known : optionSpecs)
        if (known.shortForm && known.name == name)
            return &known;
    return nullptr;
}

// An exact name wins over prefixes, so a long name that is the prefix of
// another could still be given in full.
const OptionSpec* findLong(std::string_view name, bool& ambiguous) {
    ambiguous = false;
    const OptionSpec* found = nullptr;
    for (const OptionSpec& known : optionSpecs) {
        if (known.longName == name)
            return &known;
        if (known.longName.starts_with(name) && name.size() >= known.shortestPrefix) {
            ambiguous = found != nullptr;
            found = &known;
        }
    }
    return ambiguous ? nullptr : found;
}

// A file manager opening one drawing means the new one, as a single file
// dropped on the window does; two are the old and then the new.
void takeDrawings(std::vector<std::string> files, CommandLine& line) {
    if (files.size() == 1) {
        line.options.push_back({'2', std::move(files[0])});
        return;
    }
    if (files.size() >= 2) {
        line.options.push_back({'1', std::move(files[0])});
        line.options.push_back({'2', std::move(files[1])});
        line.unusedDrawings.assign(std::make_move_iterator(files.begin() + 2),
                                   std::make_move_iterator(files.end()));
    }
}

// Reads one option word (and the next word when it holds the value, or every
// later word for --drawings); returns false when the line cannot be
// interpreted.
bool readLongOption(const std::vector<std::string>& words, std::size_t& index, CommandLine& line) {
    const std::string_view body = std::string_view(words[index]).substr(2);
    const std::size_t equals = body.find('=');
    bool ambiguous = false;
    const OptionSpec* known = findLong(body.substr(0, equals), ambiguous);
    if (!known)
        return false;
    switch (known->takes) {
    case Takes::Nothing:
        if (equals != std::string_view::npos)
            return false;
        line.options.push_back({known->name, {}});
        return true;
    case Takes::Value:
        if (equals != std::string_view::npos) {
            line.options.push_back({known->name, std::string(body.substr(equals + 1))});
            return true;
        }
        if (index + 1 >= words.size())
            return false;
        line.options.push_back({known->name, words[++index]});
        return true;
    case Takes::TheRest: {
        // File names from a file manager may begin with '-': nothing after
        // this word is an option.
        std::vector<std::string> files;
        if (equals != std::string_view::npos)
            files.emplace_back(body.substr(equals + 1));
        files.insert(files.end(), words.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                     words.end());
        takeDrawings(std::move(files), line);
        index = words.size() - 1;
        return true;
    }
    }
    return false;
}

bool readShortOptions(const std::vector<std::string>& words, std::size_t& index,
                      std::vector<Option>& options) {
    const std::string& word = words[index];
    for (std::size_t i = 1; i < word.size(); ++i) {
        const OptionSpec* known = findShort(word[i]);
        if (!known)
            return false;
        if (known->takes == Takes::Nothing) {
            options.push_back({known->name, {}});
            continue;
        }
        if (i + 1 < word.size()) {
            options.push_back({known->name, word.substr(i + 1)});
            return true;
        }
        if (index + 1 >= words.size())
            return false;
        options.push_back({known->name, words[++index]});
        return true;
    }
    return true;
}

// Reads the values of the filter options into line.filters; false, with
// line.error set, at the first value that is not of its form.
bool readFilters(CommandLine& line) {
    for (const Option& option : line.options) {
        std::string error;
        switch (option.name) {
        case 'a':
            line.filters.align = true;
            break;
        case 'k':
            line.filters.inkTolerance = compare::parseMeasure(option.value, error);
            if (line.filters.inkTolerance)
                error = compare::inkToleranceProblem(*line.filters.inkTolerance).value_or("");
            if (!error.empty())
                line.error = "--ink-tolerance: " + error;
            break;
        case 'm':
            line.filters.minArea = compare::parseMeasure(option.value, error);
            if (!line.filters.minArea)
                line.error = "--min-area: " + error;
            break;
        case 'g':
            if (const auto area = compare::parseIgnoredArea(option.value, error))
                line.filters.ignored.push_back(*area);
            else
                line.error = "--ignore: " + error;
            break;
        default:
            break;
        }
        if (!line.error.empty())
            return false;
    }
    return true;
}

bool isTifExtension(std::string_view extension) {
    return extension == ".tif" || extension == ".tiff";
}

} // namespace

bool CommandLine::has(char name) const {
    return std::any_of(options.begin(), options.end(),
                       [name](const Option& option) { return option.name == name; });
}

CommandLine parseCommandLine(const std::vector<std::string>& words) {
    CommandLine result;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "--" || word.size() < 2 || word[0] != '-')
            break;
        const bool read = word[1] == '-' ? readLongOption(words, index, result)
                                         : readShortOptions(words, index, result.options);
        if (!read) {
            result.ok = false;
            break;
        }
    }
    if (result.ok && !readFilters(result))
        result.ok = false;
    // A line that cannot be interpreted names no drawings, so none are left
    // over either.
    if (!result.ok)
        result.unusedDrawings.clear();
    // A script that asked for exit codes hears of an option error as trouble,
    // wherever the error stands.
    const auto end = std::find(words.begin(), words.end(), std::string("--"));
    result.exitCodeAsked =
        result.has('e') || (!result.ok && std::find(words.begin(), end, "--exit-code") != end);
    return result;
}

std::string helpText(const std::string& commandName) {
    return "\nUsage: " + commandName +
           " [-1 old_imagefile | -2 new_imagefile | -t | -o outputfile.tif | -s settingsfile ]\n"
           "-1    : old input file name (also --old )\n"
           "-2    : new input file name (also --new )\n"
           "-t    : Create output TIF file and exit (must include old and/or new input filenames "
           "(also --tif )\n"
           "-o    : output file name (also --out )\n"
           "-s    : read settings file (also --settings )\n"
           "-h    : print this help (also --help )\n";
}

std::string versionLine() {
    return std::string("Tessaline ") + version;
}

std::string outputNameFor(const std::string& value) {
    const std::size_t slash = value.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = value.rfind('.');
    if (dot != std::string::npos && dot >= nameStart &&
        isTifExtension(std::string_view(value).substr(dot)))
        return value;
    return value + ".tif";
}

} // namespace tessaline::app
