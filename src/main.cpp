#include "app/application.h"
#include "app/command_line.h"
#include "common/cleanup.h"
#include "common/file_util.h"
#include "common/memory_budget.h"
#include "ui/comparison_options_window.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

using namespace tessaline;

int main(int argc, char** argv) {
    // Before anything can start a child, create a temporary folder or open a
    // partial file: an interrupted run takes all of them with it.
    installInterruptHandling();
    // Qt's image readers are held to the memory budget by the drawing reader
    // (QImageReader::setAllocationLimit); this variable would override that
    // for the whole process, so the budget is the one setting.
    qunsetenv("QT_IMAGEIO_MAXALLOC");
    // The memory budget is most of what the machine has free now, before this
    // run has taken any of it.
    runMemoryBudget();

    std::vector<std::string> words(argv + 1, argv + argc);
    const app::CommandLine commandLine = app::parseCommandLine(words);

    // Only an interactive start needs a display; help, the version, option
    // errors and batch runs work on a machine without one.
    const bool interactive =
        commandLine.ok && !commandLine.batch() && !commandLine.has('h') && !commandLine.has('v');
    std::unique_ptr<QCoreApplication> qtApp;
    if (interactive)
        qtApp = std::make_unique<QApplication>(argc, argv);
    else
        qtApp = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kelvane.Tessaline"));

    app::Application application(homeFolder());
    std::error_code noCurrentFolder;
    application.searchSettingsFile(std::filesystem::current_path(noCurrentFolder).string());
    if (std::optional<int> exitStatus = application.runCommandLine(commandLine))
        return *exitStatus;

    // The window's comparison options, unless the command line gave some.
    if (!application.comparisonFilters().any())
        application.setComparisonFilters(ui::loadComparisonOptions(
            ui::comparisonOptionsPath(application.homeFolder()),
            [&](const std::string& line) { application.printMessage(line); }));
    if (!application.matchSheets())
        application.setMatchSheets(
            ui::loadMatchSheets(ui::comparisonOptionsPath(application.homeFolder())));
    if (!application.compareText())
        application.setCompareText(
            ui::loadCompareText(ui::comparisonOptionsPath(application.homeFolder())));
    ui::QtDialogs dialogs;
    ui::MainWindow window(application, dialogs);
    window.show();
    try {
        application.readCommandLineDrawings();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    return qtApp->exec();
}
