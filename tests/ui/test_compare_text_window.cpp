// With Compare text on, the window reads the example PDFs' words and shows
// them: the List of Changes has what changed in words for each change, the
// guide says it for the change on show, and the exported report is the
// batch run's with --compare-text. The choice is kept for the next start.

#include "e2e/run_tessaline.h"
#include "ui/changes_window.h"
#include "ui/comparison_options_window.h"
#include "ui/view_guide.h"
#include "ui/window_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QTableWidget>

using namespace tessaline;

namespace {

const QString examples = QStringLiteral(TESSALINE_SOURCE_DIR "/examples/");

class CompareTextWindow : public test::MainWindowTest {
protected:
    QAction* fileEntry(const QString& text) const {
        for (QAction* entry : window->controls().fileMenu->actions())
            if (entry->text() == text)
                return entry;
        ADD_FAILURE() << "no File entry " << text.toStdString();
        return nullptr;
    }
    void open(const QString& entry, const QString& path) {
        dialogs.openAnswers = {path};
        fileEntry(entry)->trigger();
        settle();
    }
    void clickCompareText() {
        ui::ComparisonOptionsWindow* options =
            ui::ComparisonOptionsWindow::open(*app, window.get());
        options->controls().compareTextCheck->click();
        options->close();
        settle();
    }
    QByteArray contents(const QString& path) const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    // The Words column of the list of changes, "sheet.change: words".
    QStringList wordsColumn() const {
        QTableWidget* table = window->changesWindow()->table();
        QStringList rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QTableWidgetItem* words = table->item(r, 5);
            rows << table->item(r, 0)->text() + "." + table->item(r, 1)->text() + ": " +
                        (words ? words->text() : QString());
        }
        return rows;
    }
};

} // namespace

TEST_F(CompareTextWindow, TheListAndTheGuideShowTheWordsAndTheReportIsTheBatchRuns) {
    open(QStringLiteral("Open Old Image File"), examples + "rev_b.pdf");
    open(QStringLiteral("Open New Image File"), examples + "rev_c.pdf");
    window->showChangesList();
    QTableWidget* table = window->changesWindow()->table();
    EXPECT_EQ(table->columnCount(), 5);

    // Turned on, the PDFs are read again with their words.
    clickCompareText();
    EXPECT_TRUE(app->compareText());
    EXPECT_TRUE(ui::loadCompareText(ui::comparisonOptionsPath(dir.path().toStdString())));
    ASSERT_EQ(table->columnCount(), 6);
    const QStringList rows = wordsColumn();
    int material = -1;
    for (int r = 0; r < rows.size(); ++r)
        if (rows[r].endsWith(QStringLiteral("S235 \u2192 S355")))
            material = r;
    ASSERT_GE(material, 0) << rows.join('\n').toStdString();
    EXPECT_TRUE(table->item(material, 5)->toolTip().startsWith("Old: S235\nNew: S355"))
        << table->item(material, 5)->toolTip().toStdString();

    // Chosen, the change shows, and the guide says what its words did.
    table->setCurrentCell(material, 0);
    settle();
    EXPECT_TRUE(ui::guideLines(window->guide()->content())
                    .contains(QStringLiteral("Words: S235 \u2192 S355")))
        << ui::guideLines(window->guide()->content()).join('\n').toStdString();

    const QString report = dir.filePath(QStringLiteral("window.json"));
    dialogs.saveAnswers = {report};
    fileEntry(QStringLiteral("Export Change Report\u2026"))->trigger();
    const test::Outcome batch =
        test::runTessaline({"-t", "--compare-text", "-1", examples + "rev_b.pdf", "-2",
                            examples + "rev_c.pdf", "-o", "batch.tif", "--report", "batch.json"},
                           dir.path(), dir.path());
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_EQ(contents(report), contents(dir.filePath(QStringLiteral("batch.json"))));

    // Off: the words go, without reading the drawings again.
    const int before = comparisons;
    clickCompareText();
    EXPECT_FALSE(app->compareText());
    EXPECT_EQ(table->columnCount(), 5);
    EXPECT_EQ(comparisons, before + 1);
}
