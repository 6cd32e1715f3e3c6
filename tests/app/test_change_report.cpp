// The change report is read by scripts: it must parse as JSON and hold
// exactly the documented fields, and the exit status must follow the rule
// for every kind of outcome.

#include "app/change_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessaline;
using app::ComparisonSummary;
using app::SheetPresence;

namespace {

// Two sheets per drawing: sheet 1 at 150 dpi with no changes, and sheet 2 with no resolution and
// two changes. Each change lists its number, its box as x, y, width and height in pixels, then the
// old_only and new_only counts, in the order the report test reads them back.
ComparisonSummary twoSheets() {
    ComparisonSummary s;
    s.oldDrawing = {"rev_b.pdf", 2, std::nullopt};
    s.newDrawing = {"rev_c.pdf", 2, std::nullopt};
    s.sheets.push_back({1, 7020, 4965, 150.0, SheetPresence::Both, {}});
    s.sheets.push_back({2,
                        300,
                        200,
                        std::nullopt,
                        SheetPresence::Both,
                        {{1, {15, 30, 150, 3}, 12, 0}, {2, {200, 40, 5, 5}, 0, 25}}});
    return s;
}

} // namespace

TEST(ChangeReport, HoldsTheDocumentedFields) {
    ComparisonSummary s = twoSheets();
    // Only the new drawing gets an error, so the report must carry the text on one side and null
    // on the other.
    s.newDrawing.error = "Image read failed: rev_c.pdf";
    s.sheets[0].changes = {{1, {150, 300, 60, 30}, 100, 7}};
    QJsonParseError error{};
    // fromJson fills error on bad input, and the assertion stops the test before any field is read
    // from an empty object.
    const QJsonObject report = QJsonDocument::fromJson(app::changeReportJson(s), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);

    EXPECT_EQ(report["format"].toString(), "tessaline-report");
    EXPECT_EQ(report["version"].toInt(), 1);
    EXPECT_EQ(report["old"].toObject()["path"].toString(), "rev_b.pdf");
    EXPECT_EQ(report["old"].toObject()["sheets"].toInt(), 2);
    // The key must exist with a null value: looking up a missing key in a const QJsonObject gives
    // an undefined value, for which isNull is false.
    EXPECT_TRUE(report["old"].toObject()["error"].isNull());
    EXPECT_EQ(report["new"].toObject()["error"].toString(), "Image read failed: rev_c.pdf");
    // Both sheets now hold changes, and the total is 1 on sheet 1 plus 2 on sheet 2, giving 3.
    EXPECT_EQ(report["changed_sheets"].toInt(), 2);
    EXPECT_EQ(report["changes"].toInt(), 3);

    const QJsonObject first = report["sheets"].toArray()[0].toObject();
    EXPECT_EQ(first["number"].toInt(), 1);
    EXPECT_EQ(first["width"].toInt(), 7020);
    EXPECT_EQ(first["height"].toInt(), 4965);
    EXPECT_EQ(first["dpi"].toDouble(), 150.0);
    EXPECT_EQ(first["present"].toString(), "both");
    EXPECT_TRUE(first["changed"].toBool());
    const QJsonObject change = first["changes"].toArray()[0].toObject();
    EXPECT_EQ(change["number"].toInt(), 1);
    // box keeps the pixels; box_mm divides each value by the dpi and multiplies by 25.4, so 300
    // becomes 50.8 and 60 becomes 10.16.
    EXPECT_EQ(change["box"].toArray(), (QJsonArray{150, 300, 60, 30}));
    // 150 px at 150 dpi is one inch.
    EXPECT_EQ(change["box_mm"].toArray(), (QJsonArray{25.4, 50.8, 10.16, 5.08}));
    EXPECT_EQ(change["old_only"].toInt(), 100);
    EXPECT_EQ(change["new_only"].toInt(), 7);

    // Without a resolution there are no millimetres.
    const QJsonObject second = report["sheets"].toArray()[1].toObject();
    EXPECT_TRUE(second["dpi"].isNull());
    EXPECT_TRUE(second["changes"].toArray()[1].toObject()["box_mm"].isNull());
}

// The codes are 0 when nothing differs and 1 when anything differs. They are 2 when a drawing was
// read with an error or the result was not written, and 2 wins even with no changes.
TEST(ChangeReport, ExitStatusTellsSameChangedOrTrouble) {
    // edit alters a fresh twoSheets summary, and written is passed to exitCodeFor as whether the
    // result was written.
    struct Case {
        const char* name;
        void (*edit)(ComparisonSummary&);
        bool written;
        int expected;
    };
    // Most cases first clear sheet 2's two changes, so only the edit decides the outcome; "a
    // change" keeps them.
    const Case cases[] = {
        {"identical", [](ComparisonSummary& s) { s.sheets[1].changes.clear(); }, true, 0},
        {"a change", [](ComparisonSummary&) {}, true, 1},
        {"a sheet on one side only",
         [](ComparisonSummary& s) {
             s.sheets[1].changes.clear();
             // The added sheet has no regions, yet a sheet on one side only still counts as a
             // difference.
             s.sheets.push_back({3, 10, 10, std::nullopt, SheetPresence::NewOnly, {}});
         },
         true, 1},
        {"a sheet of two sizes",
         [](ComparisonSummary& s) {
             s.sheets[1].changes.clear();
             // Different page sizes on the two sides count as a difference with no region changed,
             // while equal sizes on both sides do not.
             s.sheets[1].oldSize = app::PageSize{300, 200};
             s.sheets[1].newSize = app::PageSize{300, 260};
         },
         true, 1},
        {"a sheet of one size on both sides",
         [](ComparisonSummary& s) {
             s.sheets[1].changes.clear();
             s.sheets[1].oldSize = s.sheets[1].newSize = app::PageSize{300, 200};
         },
         true, 0},
        {"a drawing read in part",
         [](ComparisonSummary& s) {
             s.sheets[1].changes.clear();
             s.oldDrawing.error = "Image read failed";
         },
         true, 2},
        {"the result not written", [](ComparisonSummary& s) { s.sheets[1].changes.clear(); }, false,
         2},
    };
    for (const Case& c : cases) {
        // A new copy per case keeps one case's edits from reaching the next.
        ComparisonSummary s = twoSheets();
        c.edit(s);
        EXPECT_EQ(app::exitCodeFor(s, c.written), c.expected) << c.name;
    }
}
