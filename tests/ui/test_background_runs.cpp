// Comparison runs in the window go on in the background: what the user sees
// while they do, and that a run replaced by a newer one never shows anything.

#include "compare/overlay.h"
#include "compare/result_writer.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

using namespace tessaline;
using Step = ui::SheetStore::WorkerStep;

namespace {

using test::Gate;

class BackgroundRuns : public test::MainWindowTest {
protected:
    // `count` pages a side, old ones blank and 60 + i pixels wide, new ones
    // all ink: sheet i is 60 + i wide and its pixels tell the display mode.
    void pagesWithoutRunning(int count) {
        std::vector<compare::DrawingSheet> oldPages, newPages;
        for (int i = 0; i < count; ++i) {
            oldPages.emplace_back(test::filledSheet(60 + i, 40, 255));
            newPages.emplace_back(test::filledSheet(80, 40, 0));
        }
        app->setPages(std::move(oldPages), std::move(newPages));
    }
    // The first pixel of the sheet on show.
    std::vector<int> shownPixel() const {
        return test::pixelAt(window->controls().view->pyramid().at(0), 0, 0);
    }
    bool busyCursor() const {
        return QGuiApplication::overrideCursor() &&
               QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
    }

    Gate gate;
};

const std::vector<int> red{255, 0, 0};
const std::vector<int> white{255, 255, 255};

TEST_F(BackgroundRuns, TheFirstSheetIsShownAndTheWindowAnswersWhileTheOthersCompose) {
    window->sheets().setWorkerHook([this](Step step, std::uint64_t, std::size_t index) {
        if (step == Step::Composing && index == 4)
            gate.wait();
    });
    pagesWithoutRunning(5);
    bool timerRan = false;
    QTimer::singleShot(0, window.get(), [&] { timerRan = true; });
    app->compareDrawings();

    // The worker is held before the last sheet: the run is not over.
    runUntil([&] { return app->statusText() == "Processing Sheet 5 of 5"; });
    EXPECT_TRUE(timerRan) << "the event loop ran while the run composed";
    EXPECT_TRUE(window->controls().view->hasSheet());
    EXPECT_EQ(window->controls().view->sheetWidth(), 60) << "sheet 1";
    EXPECT_EQ(sheetMenu().size(), 5);
    EXPECT_EQ(app->shownSheet(), 0u);
    EXPECT_EQ(window->statusKind(), app::StatusKind::Working);
    EXPECT_TRUE(busyCursor());
    EXPECT_EQ(app->sheetSummaries().size(), 4u) << "what the sheets composed so far found";

    gate.open();
    settle();
    EXPECT_EQ(app->statusText(), "Done Processing 5 Sheets");
    ASSERT_EQ(app->sheetSummaries().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(app->sheetSummaries()[i].number, i + 1);
        EXPECT_EQ(app->sheetSummaries()[i].width, 60 + i);
    }
    EXPECT_EQ(window->statusKind(), app::StatusKind::Plain);
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

// The race that matters: the first run's sheet is ready and waits in the event
// queue when a second run starts. It must be dropped, not shown.
TEST_F(BackgroundRuns, ARunReplacedByANewerOneNeverShowsItsSheets) {
    std::atomic<std::uint64_t> replaced{0};
    std::atomic<bool> handedOver{false};
    window->sheets().setWorkerHook([&](Step step, std::uint64_t run, std::size_t) {
        if (step == Step::HandedOver && run == replaced)
            handedOver = true;
        // Hold the newer run, so that the older run's sheet is seen first.
        if (step == Step::Composing && replaced != 0 && run > replaced)
            gate.wait();
    });
    pages(2, 2);
    ASSERT_EQ(shownPixel(), red) << "both: new ink in red";

    replaced = window->sheets().latestRun() + 1;
    window->controls().showOldRadio->click(); // new ink white
    // Without running the event loop, so that the sheet stays in its queue.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!handedOver && std::chrono::steady_clock::now() < giveUp)
        QThread::yieldCurrentThread();
    ASSERT_TRUE(handedOver);
    window->controls().showNewRadio->click();
    // Handles the older run's sheet and everything else that is pending.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(shownPixel(), red) << "the older run's sheet was shown";
    EXPECT_EQ(app->comparison().composition().newColor, (compare::Rgba{255, 0, 0, 255}))
        << "the older run was handed to the application";

    gate.open();
    settle();
    EXPECT_EQ(shownPixel(), red);
    EXPECT_EQ(app->comparison().composition().oldColor, (compare::Rgba{255, 255, 255, 255}));
    EXPECT_EQ(app->statusText(), "Done Processing 2 Sheets");
}

// A run without sheets (Clear) replaces a run still going as any run does.
TEST_F(BackgroundRuns, ClearingDuringARunDropsTheRun) {
    window->sheets().setWorkerHook([this](Step step, std::uint64_t, std::size_t) {
        if (step == Step::Composing)
            gate.wait();
    });
    pagesWithoutRunning(3);
    app->compareDrawings();
    QTest::mouseClick(window->controls().clearButton, Qt::LeftButton);
    gate.open();
    settle();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(window->controls().view->hasSheet());
    EXPECT_TRUE(app->comparison().empty());
    EXPECT_TRUE(sheetMenu().isEmpty());
    EXPECT_EQ(app->statusText(), "Done Processing 0 Sheet");
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

// Only the sheet on show and its neighbours are held composed; a sheet farther
// off is composed when it is chosen, and a neighbour is on show at once.
TEST_F(BackgroundRuns, HoldsTheSheetOnShowAndItsNeighbours) {
    pagesWithoutRunning(6);
    app->compareDrawings();
    settle();
    window->controls().sheetMenu->actions()[4]->trigger();
    settle();
    EXPECT_EQ(window->controls().view->sheetWidth(), 64);
    runUntil([&] { return window->sheets().heldSheets().size() == 3; });
    EXPECT_EQ(window->sheets().heldSheets(), (std::vector<std::size_t>{3, 4, 5}));

    window->showPreviousSheet();
    EXPECT_EQ(window->controls().view->sheetWidth(), 63) << "shown without waiting";
    EXPECT_FALSE(window->sheets().busy());
}

// Saving composes every sheet again; the file is the one the gray pages give.
TEST_F(BackgroundRuns, SavingWritesTheSheetsTheGrayPagesCompose) {
    std::vector<compare::GraySheet> oldGray, newGray;
    std::vector<compare::DrawingSheet> oldPages, newPages;
    for (int i = 0; i < 3; ++i) {
        compare::GraySheet old = test::filledSheet(90, 70, 255);
        compare::GraySheet now = test::filledSheet(90 - i, 70, 255);
        for (int y = 10; y < 60; ++y) {
            old.row(y)[20] = 0;
            now.row(y)[20 + i] = 0;
        }
        if (i == 1)
            now.row(5)[5] = 128; // a gray page, not packed
        oldGray.push_back(old.clone());
        newGray.push_back(now.clone());
        oldPages.emplace_back(std::move(old));
        newPages.emplace_back(std::move(now));
    }
    app->setPages(std::move(oldPages), std::move(newPages));
    ASSERT_TRUE(app->oldPages()[0].packed());
    ASSERT_FALSE(app->newPages()[1].packed());
    app->compareDrawings();
    settle();

    const QString saved = dir.filePath(QStringLiteral("saved.tif"));
    dialogs.saveAnswers = {saved};
    QAction* save = nullptr;
    for (QAction* entry : window->menuBar()->actions()[0]->menu()->actions())
        if (entry->text() == QStringLiteral("Save"))
            save = entry;
    ASSERT_TRUE(save);
    save->trigger();
    EXPECT_EQ(app->statusText(), "File Saved: " + saved.toStdString());

    std::vector<compare::ComposedSheet> composed;
    for (int i = 0; i < 3; ++i)
        composed.push_back(compare::image_op_blur(
            &oldGray[i], &newGray[i], true, app->settings().oldColor, app->settings().newColor,
            app->settings().bothColor, app->settings().highlightColor, 10));
    const QString expected = dir.filePath(QStringLiteral("expected.tif"));
    compare::writeMultiPageTiff(expected.toStdString(), composed);
    QFile a(saved), b(expected);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
}

} // namespace
