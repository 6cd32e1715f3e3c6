// The Comparison Options window: its choices become the comparison filters
// at once and compare again, are kept apart from the settings file, and a
// value that does not read changes nothing.

#include "ui/comparison_options_window.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    EXPECT_FALSE(options->controls().alignCheck->isChecked());

    options->controls().alignCheck->setChecked(true);
    settle();
    EXPECT_TRUE(app->comparisonFilters().align);
    EXPECT_EQ(comparisons, before + 1);

    options->controls().minAreaField->setText(QStringLiteral("4px"));
    options->controls().minAreaCheck->setChecked(true);
    settle();
    options->controls().ignoreField->setText(QStringLiteral("10,20,30,40  2:1,2,3,4px"));
    options->apply();
    settle();
    compare::ComparisonFilters expected;
    expected.align = true;
    expected.minArea = compare::Measure{4, true};
    expected.ignored = {{0, 10, 20, 30, 40, false}, {2, 1, 2, 3, 4, true}};
    EXPECT_EQ(app->comparisonFilters(), expected);
    EXPECT_EQ(comparisons, before + 3);
    EXPECT_TRUE(options->controls().problemLabel->text().isEmpty());
    // Kept in the configuration folder, read back whole; no settings file.
    EXPECT_EQ(ui::loadComparisonOptions(storePath()), expected);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Tessaline.txt"))));

    // A value that does not read is named and changes nothing.
    options->controls().toleranceField->setText(QStringLiteral("near"));
    options->controls().toleranceCheck->setChecked(true);
    settle();
    EXPECT_TRUE(options->controls().problemLabel->text().contains(QStringLiteral("\"near\"")))
        << options->controls().problemLabel->text().toStdString();
    EXPECT_EQ(app->comparisonFilters(), expected);
    EXPECT_EQ(comparisons, before + 3);
    EXPECT_EQ(ui::loadComparisonOptions(storePath()), expected);

    // All off again: the plain comparison, stored as such.
    options->controls().toleranceCheck->setChecked(false);
    options->controls().minAreaCheck->setChecked(false);
    options->controls().alignCheck->setChecked(false);
    options->controls().ignoreField->clear();
    options->apply();
    settle();
    EXPECT_FALSE(app->comparisonFilters().any());
    EXPECT_FALSE(ui::loadComparisonOptions(storePath()).any());
    options->close();
}

TEST_F(ComparisonOptionsWindowTest, OpensShowingTheFiltersInEffect) {
    compare::ComparisonFilters filters;
    filters.inkTolerance = compare::Measure{2, true};
    filters.ignored = {{1, 5, 5, 10, 10, false}};
    app->setComparisonFilters(filters);
    ui::ComparisonOptionsWindow* options = openFromMenu();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->controls().toleranceCheck->isChecked());
    EXPECT_EQ(options->controls().toleranceField->text(), QStringLiteral("2px"));
    EXPECT_FALSE(options->controls().minAreaCheck->isChecked());
    EXPECT_EQ(options->controls().ignoreField->text(), QStringLiteral("1:5,5,10,10mm"));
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
    EXPECT_EQ(options->controls().minAreaField->text(), QStringLiteral("1"));
    options->controls().minAreaCheck->setChecked(true);
    EXPECT_EQ(app->comparisonFilters().minArea, (compare::Measure{1, false}));
    EXPECT_TRUE(options->controls().problemLabel->text().isEmpty());

    options->controls().minAreaField->setText(QStringLiteral("lots"));
    options->apply();
    QApplication::processEvents();
    QLabel* problem = options->controls().problemLabel;
    ASSERT_FALSE(problem->text().isEmpty());
    const int needed = problem->heightForWidth(problem->width());
    EXPECT_GE(needed, 2 * problem->fontMetrics().height()) << "the reason takes two lines";
    EXPECT_GE(problem->height(), needed);
    EXPECT_TRUE(options->rect().contains(problem->geometry()));
    options->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Reopened with an area in millimetres stored: the number alone.
    compare::ComparisonFilters stored = app->comparisonFilters();
    stored.minArea = compare::Measure{2.5, false};
    app->setComparisonFilters(stored);
    options = openFromMenu();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->controls().minAreaField->text(), QStringLiteral("2.5"));
    options->close();
}

// What the window stores is what the next start reads, whatever the numbers'
// size; numbers no sheet calls for are refused where they are typed.
TEST_F(ComparisonOptionsWindowTest, StoredChoicesReadBackAtTheNextStart) {
    ui::ComparisonOptionsWindow* options = openFromMenu();
    ASSERT_NE(options, nullptr);
    const struct {
        const char* tolerance;
        const char* minArea;
        const char* ignored;
    } cases[] = {
        {"0.00001", "0.00001px", "0.00001,0,0.5,0.25"},
        {"0.3", "1000000000", "2:0,1000000000,1000000000,1px"},
        {"100px", "0.30000000000000004", "0.1,0.2,0.30000000000000004,7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance + std::string(" ") + c.minArea + " " + c.ignored);
        options->controls().toleranceCheck->setChecked(true);
        options->controls().minAreaCheck->setChecked(true);
        options->controls().toleranceField->setText(QString::fromLatin1(c.tolerance));
        options->controls().minAreaField->setText(QString::fromLatin1(c.minArea));
        options->controls().ignoreField->setText(QString::fromLatin1(c.ignored));
        options->apply();
        settle();
        EXPECT_EQ(options->controls().problemLabel->text(), QString());
        ASSERT_TRUE(app->comparisonFilters().inkTolerance && app->comparisonFilters().minArea);
        ASSERT_EQ(app->comparisonFilters().ignored.size(), 1u);
        EXPECT_EQ(ui::loadComparisonOptions(storePath()), app->comparisonFilters());
    }

    const compare::ComparisonFilters kept = app->comparisonFilters();
    options->controls().minAreaField->setText(QStringLiteral("100000000000000000000"));
    options->apply();
    EXPECT_EQ(options->controls().problemLabel->text(),
              QStringLiteral("Minimum change area: \"100000000000000000000\" has a number over "
                             "1000000000, more than any sheet calls for"));
    EXPECT_EQ(app->comparisonFilters(), kept);
    EXPECT_EQ(ui::loadComparisonOptions(storePath()), kept);
    options->close();
}

// A named pipe where the choices are kept: QSettings would wait in open() for
// a writer, and storing would put a regular file in its place. It is neither
// read nor replaced, and a line says so.
TEST_F(ComparisonOptionsWindowTest, ANamedPipeInPlaceOfTheStoreIsNeverOpenedNorReplaced) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(storePath()).path()));
    const QByteArray pipe = QFile::encodeName(storePath());
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    auto isPipe = [&] {
        struct stat info {};
        return ::lstat(pipe.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    };

    // On a thread, so that a call waiting on the pipe fails the test instead
    // of hanging it; a writer opened and closed then lets it go on.
    std::vector<std::string> said;
    auto calls = std::async(std::launch::async, [&] {
        compare::ComparisonFilters aligned;
        aligned.align = true;
        auto note = [&](const std::string& line) {
            said.push_back(line);
        };
        ui::saveComparisonOptions(storePath(), aligned, note);
        return ui::loadComparisonOptions(storePath(), note);
    });
    const bool ended = calls.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    while (calls.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK); writer >= 0)
            ::close(writer);
    ASSERT_TRUE(ended) << "waited on the named pipe";
    EXPECT_FALSE(calls.get().any());
    const std::string where = storePath().toStdString();
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Comparison options not stored: " + where +
                            " is not a regular file that can be read, which is left as it is",
                        "Comparison options not read: " + where +
                            " is not a regular file that can be read; all are off"}));
    EXPECT_TRUE(isPipe());

    // From the window: the choice takes for this session all the same.
    ui::ComparisonOptionsWindow* options = openFromMenu();
    ASSERT_NE(options, nullptr);
    options->controls().alignCheck->setChecked(true);
    settle();
    EXPECT_TRUE(app->comparisonFilters().align);
    EXPECT_EQ(out.str(), said.front() + "\n");
    EXPECT_TRUE(isPipe());
    options->close();
}

// Smaller result files: Save compresses harder, into other bytes that hold
// the same pixels; the choice is kept and read back at the next start.
TEST_F(ComparisonOptionsWindowTest, SmallerResultFilesChangeTheBytesOfSaveNotItsPixels) {
    pages(2, 1);
    ui::ComparisonOptionsWindow* options = openFromMenu();
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(options->controls().smallFilesCheck->isChecked());
    EXPECT_EQ(ui::loadCompression(storePath()), compare::Compression::Fast);
    const QString fast = dir.filePath(QStringLiteral("fast.tif"));
    const QString small = dir.filePath(QStringLiteral("small.tif"));
    app->saveResult(fast.toStdString());

    options->controls().smallFilesCheck->click();
    EXPECT_EQ(app->compression(), compare::Compression::Small);
    EXPECT_EQ(ui::loadCompression(storePath()), compare::Compression::Small);
    app->saveResult(small.toStdString());
    QFile fastFile(fast), smallFile(small);
    ASSERT_TRUE(fastFile.open(QIODevice::ReadOnly) && smallFile.open(QIODevice::ReadOnly));
    EXPECT_NE(fastFile.readAll(), smallFile.readAll());
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        QImageReader fastPages(fast), smallPages(small);
        ASSERT_TRUE(fastPages.jumpToImage(page) && smallPages.jumpToImage(page));
        const QImage fastImage = fastPages.read(), smallImage = smallPages.read();
        ASSERT_FALSE(fastImage.isNull());
        EXPECT_EQ(fastImage, smallImage);
    }

    options->controls().smallFilesCheck->click();
    EXPECT_EQ(app->compression(), compare::Compression::Fast);
    EXPECT_EQ(ui::loadCompression(storePath()), compare::Compression::Fast);
    options->close();
}
