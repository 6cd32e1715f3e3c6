// Times Next Change in the window on A0 sheets at 150 dpi (7020 x 4965), from
// the call that N makes until the view has been painted, beside yardsticks
// measured in the same process on the same sheets:
//
//   n_within   N to the next change of the sheet on show (zoom onto its box);
//   fit        F5's fit of the sheet on show (a redraw of the whole sheet);
//   n_sheet    N to the first change of the next sheet, which is selected
//              as the Sheet menu selects it;
//   page       Page Down to the next sheet, from a settled window.
//
// The drawings are made here: three sheets of a grid of thin lines, each new
// sheet with four small changes far apart, so that every change is a region
// of its own.
//
//   QT_QPA_PLATFORM=offscreen tessaline_navigation_bench [ROUNDS]
//
// Prints one line of name=value pairs (seconds, medians).

#include "app/application.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/sheet_store.h"
#include "view/canvas_image.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

using namespace tessaline;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 7020;
constexpr int kHeight = 4965;
constexpr int kSheets = 3;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done>
bool runUntil(const Done& done) {
    QTimer tick;
    tick.start(5);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A drawing sheet: a grid of one-pixel lines every 150 pixels, and on the
// new side four 40 x 40 squares more.
compare::GraySheet drawingSheet(bool withChanges, int sheet) {
    compare::GraySheet page(kWidth, kHeight);
    std::memset(page.data(), 255, page.byteCount());
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = page.row(y);
        if (y % 150 == 0)
            std::memset(row, 0, static_cast<std::size_t>(kWidth));
        for (int x = 0; x < kWidth; x += 150)
            row[x] = 0;
    }
    if (withChanges)
        for (int i = 0; i < 4; ++i) {
            const int x0 = 600 + i * 1500 + sheet * 100;
            const int y0 = 700 + i * 1000;
            for (int y = y0; y < y0 + 40; ++y)
                std::memset(page.row(y) + x0, 0, 40);
        }
    return page;
}

} // namespace

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    app::Application application(QDir::homePath().toStdString());
    std::ostringstream console;
    application.setConsoleStreams(&console, &console);
    ui::QtDialogs dialogs;
    ui::MainWindow window(application, dialogs);
    window.resize(1600, 1000);
    window.show();
    QWidget* canvas = window.controls().view->canvas();

    auto settle = [&] {
        runUntil([&] { return !window.sheets().busy(); });
        runFor(1000);
    };
    // The sheet the view shows, by its pyramid; none while the view is empty.
    // The view holds that pyramid until it opens the next, so no other
    // sheet's can be made in its place meanwhile.
    auto sheetOnShow = [&]() -> const view::Pyramid* {
        return window.controls().view->transform() ? &window.controls().view->pyramid() : nullptr;
    };
    auto shownAfter = [&](const view::Pyramid* before) {
        const bool shown = runUntil([&] {
            const view::Pyramid* now = sheetOnShow();
            return now != nullptr && now != before;
        });
        canvas->repaint();
        return shown;
    };

    std::vector<double> within, fit, nextSheet, page;
    for (int round = 0; round < rounds; ++round) {
        std::vector<compare::DrawingSheet> oldPages, newPages;
        for (int i = 0; i < kSheets; ++i) {
            oldPages.emplace_back(drawingSheet(false, i));
            newPages.emplace_back(drawingSheet(true, i));
        }
        application.setPages(std::move(oldPages), std::move(newPages));
        application.compareDrawings();
        if (!shownAfter(nullptr))
            return 1;
        settle();
        if (application.sheetSummaries().size() != kSheets ||
            application.sheetSummaries()[0].changes.size() != 4) {
            std::fprintf(stderr, "unexpected regions\n");
            return 1;
        }
        for (int sheet = 0; sheet + 1 < kSheets; ++sheet) {
            // The sheet's four changes; the first N comes from the fit.
            for (int change = 0; change < 4; ++change) {
                auto start = Clock::now();
                window.refreshView();
                canvas->repaint();
                fit.push_back(secondsSince(start));
                if (change > 0) {
                    // From the previous change, as N steps through a sheet.
                    window.showChange(app::ChangePosition{sheet, change - 1});
                    canvas->repaint();
                }
                start = Clock::now();
                window.showNextChange();
                canvas->repaint();
                within.push_back(secondsSince(start));
            }
            settle();
            const view::Pyramid* before = sheetOnShow();
            const auto start = Clock::now();
            window.showNextChange();
            if (!shownAfter(before))
                return 1;
            nextSheet.push_back(secondsSince(start));
            if (window.currentChange() != app::ChangePosition{sheet + 1, 0})
                return 1;
            settle();
        }
        // Page Down over the same sheets, from the first.
        window.showPreviousSheet();
        window.showPreviousSheet();
        settle();
        for (int sheet = 0; sheet + 1 < kSheets; ++sheet) {
            const view::Pyramid* before = sheetOnShow();
            const auto start = Clock::now();
            window.showNextSheet();
            if (!shownAfter(before))
                return 1;
            page.push_back(secondsSince(start));
            settle();
        }
    }
    std::printf("n_within=%.4f fit=%.4f n_sheet=%.4f page=%.4f within_over_fit=%.2f "
                "sheet_over_page=%.2f\n",
                median(within), median(fit), median(nextSheet), median(page),
                median(within) / median(fit), median(nextSheet) / median(page));
    return 0;
}
