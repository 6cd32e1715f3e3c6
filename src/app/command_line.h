#pragma once

#include "compare/comparison_filters.h"

#include <string>
#include <vector>

namespace tessaline::app {

// One recognised option, by its short letter ('1', '2', 't', 'o', 's', 'h',
// 'b'; for the long-only options 'v' --version, 'e' --exit-code,
// 'r' --report, 'a' --align, 'k' --ink-tolerance, 'm' --min-area,
// 'g' --ignore, 'p' --progress, 'x' --match-sheets, 'P' --plan, 'K' --pair,
// 'M' --merge and 'c' --compare-text), with its value for the options that take one.
struct Option {
    char name = 0;
    std::string value;
    friend bool operator==(const Option&, const Option&) = default;
};

struct CommandLine {
    bool ok = true; // false: the line could not be interpreted
    // --exit-code was given, also when the line could not be interpreted.
    bool exitCodeAsked = false;
    std::vector<Option> options; // in command-line order
    // The words after --drawings beyond the first two, which are not read.
    std::vector<std::string> unusedDrawings;
    // Why the line could not be interpreted, when an option's value was
    // wrong: a sentence naming the option; empty otherwise.
    std::string error;
    // The comparison filters that --align, --ink-tolerance, --min-area and
    // --ignore asked for (the last of the first three wins; every --ignore
    // adds an area).
    compare::ComparisonFilters filters;
    bool has(char name) const;
    // The line asks for a run without a window: -t, or a part of a set
    // compared in parts (--plan, --pair, --merge).
    bool batch() const { return has('t') || has('P') || has('K') || has('M'); }
};

// Parses the words after the program's name. Short options may be grouped
// (-tb) and take their value from the rest of the word or the next word; long
// options take it after '=' or from the next word and may be shortened to any
// unique prefix; "--" ends the options, and so does the first word that is not
// an option (it and every later word are ignored).
//
// "--drawings" takes every later word as a drawing file, so that a desktop
// entry can hand over whatever files were opened: one file names the new
// drawing (as -2 does), two the old and the new (as -1 and -2 do), and the
// options come out as those; more than two leave the rest in unusedDrawings.
// None is no error, so that starting from a menu opens an empty window.
CommandLine parseCommandLine(const std::vector<std::string>& words);

// The help text, ending with a line break.
std::string helpText(const std::string& commandName);

// The line --version prints, without its line break: "Tessaline 0.04".
std::string versionLine();

// The batch output name for an -o value: kept when it ends in ".tif" or
// ".tiff" exactly, else with ".tif" appended.
std::string outputNameFor(const std::string& value);

} // namespace tessaline::app
