// The Comparison Options window: its choices become the comparison filters
// at once and compare again, are kept apart from the settings file, and a
// value that does not read changes nothing.

#include "ui/comparison_options_window.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

using namespace tessaline;

namespace {

class ComparisonOptionsWindowTest : public test::MainWindowTest {
protected:
    ui::ComparisonOptionsWindow* openFromMenu() {
        for (QAction* top : window->menuBar()->actions())
            if (top->text() == QStringLiteral("Settings"))
                for (QAction* action : top->menu()->actions())
                    if (action->text() == QStringLiteral("Comparison Options\u2026"))
                        action->trigger();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* options = qobject_cast<ui::ComparisonOptionsWindow*>(widget))
                return options;
        return nullptr;
    }
    QString storePath() const { return ui::comparisonOptionsPath(dir.path().toStdString()); }
};

} // namespace

TEST_F(ComparisonOptionsWindowTest, ChoicesTakeAtOnceAndAreKeptApartFromTheSettingsFile) {
    pages(1, 1);
    const int before = comparisons;
    ui::ComparisonOptionsWindow* options = openFromMenu();
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(options->Align_Check->isChecked());

    options->Align_Check->setChecked(true);
    settle();
    EXPECT_TRUE(app->comparisonFilters.align);
    EXPECT_EQ(comparisons, before + 1);

    options->MinArea_Entry->setText(QStringLiteral("4px"));
    options->MinArea_Check->setChecked(true);
    settle();
    options->Ignore_Entry->setText(QStringLiteral("10,20,30,40  2:1,2,3,4px"));
    options->apply();
    settle();
    compare::ComparisonFilters expected;
    expected.align = true;
    expected.minArea = compare::Measure{4, true};
    expected.ignored = {{0, 10, 20, 30, 40, false}, {2, 1, 2, 3, 4, true}};
    EXPECT_EQ(app->comparisonFilters, expected);
    EXPECT_EQ(comparisons, before + 3);
    EXPECT_TRUE(options->Problem_Label->text().isEmpty());
    // Kept in the configuration folder, read back whole; no settings file.
    EXPECT_EQ(ui::loadComparisonOptions(storePath()), expected);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Tessaline.txt"))));

    // A value that does not read is named and changes nothing.
    options->Tolerance_Entry->setText(QStringLiteral("near"));
    options->Tolerance_Check->setChecked(true);
    settle();
    EXPECT_TRUE(options->Problem_Label->text().contains(QStringLiteral("\"near\"")))
        << options->Problem_Label->text().toStdString();
    EXPECT_EQ(app->comparisonFilters, expected);
    EXPECT_EQ(comparisons, before + 3);
    EXPECT_EQ(ui::loadComparisonOptions(storePath()), expected);

    // All off again: the plain comparison, stored as such.
    options->Tolerance_Check->setChecked(false);
    options->MinArea_Check->setChecked(false);
    options->Align_Check->setChecked(false);
    options->Ignore_Entry->clear();
    options->apply();
    settle();
    EXPECT_FALSE(app->comparisonFilters.any());
    EXPECT_FALSE(ui::loadComparisonOptions(storePath()).any());
    options->close();
}

TEST_F(ComparisonOptionsWindowTest, OpensShowingTheFiltersInEffect) {
    app->comparisonFilters.inkTolerance = compare::Measure{2, true};
    app->comparisonFilters.ignored = {{1, 5, 5, 10, 10, false}};
    ui::ComparisonOptionsWindow* options = openFromMenu();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->Tolerance_Check->isChecked());
    EXPECT_EQ(options->Tolerance_Entry->text(), QStringLiteral("2px"));
    EXPECT_FALSE(options->MinArea_Check->isChecked());
    EXPECT_EQ(options->Ignore_Entry->text(), QStringLiteral("1:5,5,10,10mm"));
    // Nothing stored until something changes.
    EXPECT_FALSE(QFile::exists(storePath()));
    options->close();
}

// The minimum area reads as its label says (square millimetres, "1"), and a
// reason that takes two lines shows whole.
TEST_F(ComparisonOptionsWindowTest, TheAreaReadsInItsUnitAndALongReasonShowsWhole) {
    ui::ComparisonOptionsWindow* options = openFromMenu();
    ASSERT_NE(options, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(options->MinArea_Entry->text(), QStringLiteral("1"));
    options->MinArea_Check->setChecked(true);
    EXPECT_EQ(app->comparisonFilters.minArea, (compare::Measure{1, false}));
    EXPECT_TRUE(options->Problem_Label->text().isEmpty());

    options->MinArea_Entry->setText(QStringLiteral("lots"));
    options->apply();
    QApplication::processEvents();
    QLabel* problem = options->Problem_Label;
    ASSERT_FALSE(problem->text().isEmpty());
    const int needed = problem->heightForWidth(problem->width());
    EXPECT_GE(needed, 2 * problem->fontMetrics().height()) << "the reason takes two lines";
    EXPECT_GE(problem->height(), needed);
    EXPECT_TRUE(options->rect().contains(problem->geometry()));
    options->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Reopened with an area in millimetres stored: the number alone.
    app->comparisonFilters.minArea = compare::Measure{2.5, false};
    options = openFromMenu();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->MinArea_Entry->text(), QStringLiteral("2.5"));
    options->close();
}
