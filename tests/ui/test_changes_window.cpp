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
    window.setChanges({{0, 150.0, {{1, {0, 0, 150, 30}, 12, 3}, {2, {400, 10, 15, 15}, 0, 9}}},
                       {1, std::nullopt, {}},
                       {2, std::nullopt, {{1, {5, 5, 95, 40}, 7, 0}}}});
    QTableWidget* table = window.table();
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
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(2, 2)).center());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);
    EXPECT_EQ(chosen.at(0).at(1).toInt(), 0);

    // Marking the change shown by other means asks for nothing.
    window.markCurrent(0, 1);
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(chosen.count(), 1);
}
