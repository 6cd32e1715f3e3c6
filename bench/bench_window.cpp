// Times the window's answer to a display-mode click: every sheet composed
// again, then the first one fitted into the view and painted.
//
//   QT_QPA_PLATFORM=offscreen tessaline_window_bench OLD NEW [RUNS]

#include "app/application.h"
#include "common/file_util.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

using namespace tessaline;

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OLD NEW [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    app::Application application(homeFolder());
    std::ostringstream console;
    application.setConsoleStreams(&console, &console);
    ui::QtDialogs dialogs;
    ui::MainWindow window(application, dialogs);
    window.resize(1600, 1000);
    window.show();
    QApplication::processEvents();

    application.Read_image_file_old(argv[1]);
    application.Read_image_file_new(argv[2]);
    application.menu_File_Compare_Images();
    QApplication::processEvents();
    std::printf("%zu sheets of %d x %d\n", application.im.size(),
                application.im.empty() ? 0 : application.im[0].width(),
                application.im.empty() ? 0 : application.im[0].height());

    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QRadioButton* option = i % 2 ? window.Radio_Image_Comb : window.Radio_Image_Old;
        const auto start = std::chrono::steady_clock::now();
        option->click();
        window.repaint();
        QApplication::processEvents();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("display-mode click to first sheet on screen: median %.3f s (min %.3f, max %.3f, "
                "%d runs)\n",
                seconds[seconds.size() / 2], seconds.front(), seconds.back(), runs);
    return 0;
}
