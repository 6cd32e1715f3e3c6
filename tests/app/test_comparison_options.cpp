// The comparison options on the command line and in the report.

#include "app/change_report.h"
#include "app/command_line.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaline;
using app::parseCommandLine;
using compare::ComparisonFilters;
using compare::IgnoredArea;
using compare::Measure;

// Each case parses its words and, when parsing succeeds, compares the whole filter set against the
// expected one.
TEST(ComparisonOptions, CommandLineGivesTheFilters) {
    ComparisonFilters alignOnly;
    alignOnly.align = true;
    ComparisonFilters all;
    all.align = true;
    // The flag marks pixels: "2px" gives {2, true}, while a bare number or "mm" gives false, so
    // "0.5" and "0.5mm" both give {0.5, false}.
    all.inkTolerance = Measure{2, true};
    all.minArea = Measure{0.5, false};
    // Each area is sheet, x, y, width, height and the pixel flag. "10,20,30,40mm" has no sheet
    // prefix and gives sheet 0 in millimetres, and "2:1,2,3,4px" gives sheet 2 in pixels.
    all.ignored = {{0, 10, 20, 30, 40, false}, {2, 1, 2, 3, 4, true}};
    // In the fourth case --ink-tolerance appears twice, and the later "2px" is the one kept. "--i"
    // is rejected though "--ink" and "--ig" are accepted; --align takes no value and --min-area
    // needs one.
    const struct {
        std::vector<std::string> words;
        bool ok;
        ComparisonFilters filters;
    } cases[] = {
        {{"-t"}, true, {}},
        {{"--align"}, true, alignOnly},
        {{"--al"}, true, alignOnly},
        {{"--ink-tolerance", "0.3", "--ink-tolerance=2px", "--align", "--min-area", "0.5",
          "--ignore", "10,20,30,40", "--ignore=2:1,2,3,4px"},
         true,
         all},
        {{"--ink", "2px", "--min", "0.5mm", "--a", "--ignore", "10,20,30,40mm", "--ig",
          "2:1,2,3,4px"},
         true,
         all},
        {{"--i", "2px"}, false, {}},
        {{"--align=yes"}, false, {}},
        {{"--min-area"}, false, {}},
    };
    for (const auto& c : cases) {
        // The words are joined only to label a failure.
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        SCOPED_TRACE(line);
        const app::CommandLine parsed = parseCommandLine(c.words);
        EXPECT_EQ(parsed.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed.filters, c.filters);
        }
    }
    // Options before the filters keep their meaning.
    const app::CommandLine line =
        parseCommandLine({"--ou", "x", "--ne", "y", "--se", "z", "--align", "-t"});
    // The first three words are shortened forms of --out, --new and --settings, and they still
    // resolve to o, 2 and s.
    ASSERT_TRUE(line.ok);
    EXPECT_TRUE(line.has('o') && line.has('2') && line.has('s'));
    EXPECT_TRUE(line.has('t'));
}

// rfind at position 0 tests that the message begins with the option and the quoted value. The
// valid --ignore before it and the --align after it leave the message unchanged.
TEST(ComparisonOptions, ABadValueSaysWhichOptionAndWhy) {
    const app::CommandLine line =
        parseCommandLine({"-t", "--ignore", "1,2,3,4", "--min-area", "lots", "--align"});
    EXPECT_FALSE(line.ok);
    EXPECT_EQ(line.error.rfind("--min-area: \"lots\" is not", 0), 0u) << line.error;
}

// With default filters the report has no options object and no sheet has an offset key. Once
// filters are set, options lists only the filters that were set, so min_area is absent.
TEST(ComparisonOptions, ReportNamesTheOptionsAndEachSheetsAlignment) {
    app::ComparisonSummary s;
    s.oldDrawing = {"a.pdf", 2, std::nullopt};
    s.newDrawing = {"b.pdf", 3, std::nullopt};
    s.sheets.push_back({1, 100, 80, 150.0, app::SheetPresence::Both, {}});
    s.sheets.push_back({2, 100, 80, 150.0, app::SheetPresence::Both, {}});
    s.sheets.push_back({3, 100, 80, 150.0, app::SheetPresence::Both, {}});
    s.sheets.push_back({4, 100, 80, 150.0, app::SheetPresence::NewOnly, {}});
    const QJsonObject off = QJsonDocument::fromJson(app::changeReportJson(s)).object();
    EXPECT_FALSE(off.contains(QStringLiteral("options")));
    EXPECT_FALSE(off["sheets"].toArray()[0].toObject().contains(QStringLiteral("offset")));

    s.filters.align = true;
    s.filters.inkTolerance = Measure{0.3, false};
    s.filters.ignored = {{2, 1, 2, 3, 4, true}};
    // One alignment per sheet, given as x and y offset, confidence, and whether it was applied;
    // the fourth sheet, present in the new drawing only, has none.
    s.alignments = {compare::SheetAlignment{13, -7, 0.912, true},
                    compare::SheetAlignment{3, 1, 0.05, false},
                    compare::SheetAlignment{0, 0, std::nullopt, false}, std::nullopt};
    const QJsonObject on = QJsonDocument::fromJson(app::changeReportJson(s)).object();
    // Adding options leaves the format version unchanged.
    EXPECT_EQ(on["version"].toInt(), 1);
    EXPECT_EQ(on["options"].toObject(),
              (QJsonObject{{"align", true},
                           {"ink_tolerance", QJsonObject{{"value", 0.3}, {"unit", "mm"}}},
                           {"ignore",
                            QJsonArray{QJsonObject{
                                {"sheet", 2}, {"box", QJsonArray{1, 2, 3, 4}}, {"unit", "px"}}}}}));
    // An alignment that was not applied reports offset [0, 0] but keeps its confidence, as the
    // second sheet's 0.05 shows. A missing confidence or a missing alignment gives null.
    const QJsonArray sheets = on["sheets"].toArray();
    const struct {
        QJsonArray offset;
        bool aligned;
        QJsonValue confidence;
    } expected[] = {{{13, -7}, true, 0.912},
                    {{0, 0}, false, 0.05},
                    {{0, 0}, false, QJsonValue()},
                    {{0, 0}, false, QJsonValue()}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject sheet = sheets[i].toObject();
        EXPECT_EQ(sheet["offset"].toArray(), expected[i].offset);
        EXPECT_EQ(sheet["aligned"].toBool(), expected[i].aligned);
        // Comparing against QJsonValue() requires the key to be present with null; a missing key
        // would read as undefined and differ.
        EXPECT_EQ(sheet["align_confidence"], expected[i].confidence);
    }
}
