// The list of changes shows every region of every sheet with its size in the
// unit the sheet allows, and choosing a row asks for exactly that change.

#include "ui/changes_window.h"

#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaline;
using ui::ChangesWindow;

TEST(ChangesWindow, ListsEveryRegionAndAsksForTheChosenOne) {
    ChangesWindow window(nullptr);
    // The first sheet has 150 in its second field, and its sizes come out in millimetres: 150 x 30
    // px gives 25.4 x 5.1 mm, and 15 x 15 px gives 2.5 x 2.5 mm; the sheets without it keep
    // pixels.
    window.setChanges({{0, 150.0, {{1, {0, 0, 150, 30}, 12, 3}, {2, {400, 10, 15, 15}, 0, 9}}},
                       {1, std::nullopt, {}},
                       {2, std::nullopt, {{1, {5, 5, 95, 40}, 7, 0}}}});
    QTableWidget* table = window.table();
    // Three rows because the sheet at index 1 has no regions and so adds no row.
    ASSERT_EQ(table->rowCount(), 3);
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->item(r, c)->text();
        return cells.join(QStringLiteral(" | ")).toStdString();
    };
    EXPECT_EQ(row(0), "1 | 1 | 25.4 x 5.1 mm | 12 | 3");
    EXPECT_EQ(row(1), "1 | 2 | 2.5 x 2.5 mm | 0 | 9");
    EXPECT_EQ(row(2), "3 | 1 | 95 x 40 px | 7 | 0");

    QSignalSpy chosen(&window, &ChangesWindow::changeChosen);
    window.show();
    // The click lands on row 2, shown as sheet 3, change 1, and the signal carries zero-based
    // sheet 2 and change 0.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(2, 2)).center());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);
    EXPECT_EQ(chosen.at(0).at(1).toInt(), 0);

    // Marking the change shown by other means asks for nothing.
    window.markCurrent(0, 1);
    // markCurrent moves the selection to the row of sheet 0, change 1, without emitting
    // changeChosen.
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(chosen.count(), 1);
}

TEST(ChangesWindow, SheetsViewGivesEachSheetItsStatusAndAsksForTheChosenSheet) {
    ChangesWindow window(nullptr);
    const compare::ChangeRegion region{1, {0, 0, 10, 10}, 4, 0};
    using app::SheetPresence;
    std::vector<ui::SheetChanges> sheets = {
        {0, std::nullopt, {}},
        {1, std::nullopt, {region}},
        {2, std::nullopt, {region, region}},
        {3, std::nullopt, {region}, SheetPresence::Both, {}, false, 2},
        {4, std::nullopt, {}, SheetPresence::Both, {}, false, 0, true},
        {5, std::nullopt, {}, SheetPresence::NewOnly},
        {6, std::nullopt, {}, SheetPresence::OldOnly},
        {7, std::nullopt, {}, SheetPresence::Both, QStringLiteral("A-7 \u2194 A-7 (moved)"), true},
    };
    window.setChanges(sheets);
    QTableWidget* table = window.sheetsTable();
    QStringList statuses;
    for (int r = 0; r < table->rowCount(); ++r)
        statuses << table->item(r, 0)->text() + " " + table->item(r, 2)->text();
    // Sheet 4's count is its one region plus the seventh field, 1 + 2 = 3; the eighth field set
    // true gives "sizes differ" in place of a count.
    EXPECT_EQ(statuses.join(QStringLiteral("; ")).toStdString(),
              "1 unchanged; 2 changed (1 change); 3 changed (2 changes); "
              "4 changed (3 changes); 5 changed (sizes differ); 6 added; 7 removed; "
              "8 moved, unchanged");
    // Names show only when some sheet has one (sets matched).
    EXPECT_FALSE(table->isColumnHidden(1));
    // Dropping sheet 7, the only one with a name, leaves the name column hidden.
    sheets.pop_back();
    window.setChanges(sheets);
    EXPECT_TRUE(table->isColumnHidden(1));

    QSignalSpy chosen(&window, &ChangesWindow::sheetChosen);
    // Each sheet has one row here, so row 5 is sheet index 5.
    table->setCurrentCell(5, 2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 5);
    // markSheet selects quietly, so the signal count stays at one.
    window.markSheet(2);
    EXPECT_EQ(table->currentRow(), 2);
    EXPECT_EQ(chosen.count(), 1);
}
