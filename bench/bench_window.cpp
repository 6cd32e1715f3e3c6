// Times what the user of the window waits for, in one process started as the
// program is started with two drawings named on its command line:
//
//   launch   from the start of main() until the first sheet is on screen;
//   gs       the wall time of the Ghostscript children within the launch,
//            which run through a wrapper that notes when each starts and ends;
//   click    a click on a display option until the first sheet of the new
//            run is on screen, from a settled window (median of CLICKS);
//   colour   a colour picked in General Settings (the old drawing's) until
//            the first sheet of the new run is on screen, from a settled
//            window, the drawings' files unchanged (median of CLICKS);
//   page     Page Down until the next sheet is on screen, from a settled
//            window (median of up to CLICKS steps);
//   reload   "Reload Images" until the first sheet is on screen;
//   save     with SAVE named, File > Save of all sheets into that file (the
//            display mode is the default's again), until the file is written;
//   rss      resident memory with the pair open and the window settled after
//            the launch, again at the end (after the clicks, pages and
//            reload), and the peak (VmHWM) over the whole process.
//
//   QT_QPA_PLATFORM=offscreen tessaline_window_bench OLD NEW [CLICKS [SAVE]]
//
// Prints one line of name=value pairs. bench/window.sh runs it several times
// beside the same file built on a reference commit and prints the medians.
// Only the application's and the window's public members are used, so that
// the file builds on older commits too.

#include "app/application.h"
#include "app/command_line.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "view/canvas_image.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tessaline;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// VmRSS or VmHWM of this process, in MiB.
long statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                       .trimmed()
                       .split(' ')[0]
                       .toLong() /
                   1024;
    return -1;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lets the event loop run for `ms` milliseconds.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds; false after a minute without. The
// loop sleeps until an event comes (a tick looks again now and then): a loop
// that spun would take a core from the work it waits for.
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

// The sheet the view shows, by its pyramid; none while the view is empty. The
// view holds that pyramid until it opens the next, so no other sheet's can be
// made in its place meanwhile.
const view::Pyramid* sheetOnShow(const ui::MainWindow& window) {
    return window.controls().view->transform() ? &window.controls().view->pyramid() : nullptr;
}

// Until the window has opened a sheet other than `before`, then painted: the
// sheet is on screen.
bool untilNewSheetShown(ui::MainWindow& window, const view::Pyramid* before) {
    const bool shown = runUntil([&] {
        const view::Pyramid* now = sheetOnShow(window);
        return now != nullptr && now != before;
    });
    window.repaint();
    return shown;
}

// Until the comparison run has said it is done, and the window has had time
// to make the neighbouring sheets ready.
void settle(app::Application& application) {
    runUntil([&] { return application.statusText().rfind("Done Processing", 0) == 0; });
    runFor(1500);
}

// A Ghostscript that runs `gs` and appends its start and end times (seconds
// since the epoch) to `log`, one line a run.
bool writeTimingWrapper(const QString& wrapper, const QString& log, const std::string& gs) {
    QFile file(wrapper);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\nstart=$(date +%s.%N)\n\"" + QByteArray::fromStdString(gs) +
               "\" \"$@\"\nstatus=$?\necho \"$start $(date +%s.%N)\" >> \"" +
               QFile::encodeName(log) + "\"\nexit $status\n");
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
}

// The wall time of the runs in the wrapper's log, added up.
double ghostscriptSeconds(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    double total = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> times = line.split(' ');
        if (times.size() == 2)
            total += times[1].toDouble() - times[0].toDouble();
    }
    return total;
}

// The system's dialogs, but the colour chooser answers at once with the
// next of a few colours, as a user who picked it would.
class PickingDialogs : public ui::QtDialogs {
public:
    std::optional<QColor> chooseColor(QWidget*, const QColor&) override {
        ++m_picks;
        return QColor(20 * (m_picks % 10), 100, 200);
    }

private:
    int m_picks = 0;
};

} // namespace

int main(int argc, char** argv) {
    const auto processStart = Clock::now();
    QApplication qtApp(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OLD NEW [CLICKS [SAVE]]\n", argv[0]);
        return 2;
    }
    const int clicks = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string oldPath = argv[1];
    const std::string newPath = argv[2];

    app::Application application(QDir::homePath().toStdString());
    std::ostringstream console;
    application.setConsoleStreams(&console, &console);
    QTemporaryDir folder;
    const QString wrapper = folder.filePath(QStringLiteral("gs"));
    const QString gsLog = folder.filePath(QStringLiteral("gs.log"));
    if (!writeTimingWrapper(wrapper, gsLog, application.settings().ghostscriptPath.get()))
        return 1;
    application.settings().ghostscriptPath.set(QFile::encodeName(wrapper).toStdString());
    if (application.runCommandLine(app::parseCommandLine({"-1", oldPath, "-2", newPath})))
        return 1;
    PickingDialogs dialogs;
    ui::MainWindow window(application, dialogs);
    window.resize(1600, 1000);
    window.show();
    application.readCommandLineDrawings();
    if (!untilNewSheetShown(window, nullptr)) {
        std::fprintf(stderr, "no sheet shown: %s\n", console.str().c_str());
        return 1;
    }
    const double launch = secondsSince(processStart);
    const double gs = ghostscriptSeconds(gsLog);
    settle(application);
    const long rss = statusMiB("VmRSS:");
    const std::size_t sheets = application.comparison().size();

    std::vector<double> clickTimes;
    for (int i = 0; i < clicks; ++i) {
        QRadioButton* option =
            i % 2 ? window.controls().showBothRadio : window.controls().showOldRadio;
        const view::Pyramid* before = sheetOnShow(window);
        const auto start = Clock::now();
        option->click();
        if (!untilNewSheetShown(window, before))
            return 1;
        clickTimes.push_back(secondsSince(start));
        settle(application);
    }

    std::vector<double> colourTimes;
    window.openSettingsWindow();
    for (int i = 0; i < clicks; ++i) {
        const view::Pyramid* before = sheetOnShow(window);
        const auto start = Clock::now();
        window.settingsWindow()->chooseOldColor();
        if (!untilNewSheetShown(window, before))
            return 1;
        colourTimes.push_back(secondsSince(start));
        settle(application);
    }
    window.settingsWindow()->close();

    std::vector<double> pageTimes;
    for (int i = 0; i < clicks && i + 1 < static_cast<int>(sheets); ++i) {
        const view::Pyramid* before = sheetOnShow(window);
        const auto start = Clock::now();
        window.showNextSheet();
        if (!untilNewSheetShown(window, before))
            return 1;
        pageTimes.push_back(secondsSince(start));
        runFor(1500);
    }

    const view::Pyramid* before = sheetOnShow(window);
    const auto reloadStart = Clock::now();
    window.controls().reloadButton->click();
    if (!untilNewSheetShown(window, before))
        return 1;
    const double reload = secondsSince(reloadStart);
    settle(application);

    const long rssAtEnd = statusMiB("VmRSS:");

    double save = -1;
    if (argc > 4) {
        // The same run as every build makes at start-up: both sides, highlight
        // on, both drawings shown.
        window.controls().showBothRadio->click();
        settle(application);
        const auto saveStart = Clock::now();
        application.saveResult(std::string(argv[4]));
        save = secondsSince(saveStart);
    }
    std::printf("sheets=%zu launch=%.3f gs=%.3f click=%.3f colour=%.3f page=%.3f reload=%.3f "
                "save=%.3f rss=%ld rss_end=%ld peak=%ld\n",
                sheets, launch, gs, median(clickTimes), median(colourTimes), median(pageTimes),
                reload, save, rss, rssAtEnd, statusMiB("VmHWM:"));
    return 0;
}
