// Times the phases of a batch comparison of two PDF drawings, the way the
// batch run does them: Ghostscript, reading its TIFFs, composing every sheet,
// writing the result. Prints each phase's wall time and share.
//
//   tessaline_pipeline GS OLD.pdf NEW.pdf RESOLUTION OUT.tif

#include "compare/drawing_reader.h"
#include "compare/overlay.h"
#include "compare/result_writer.h"
#include "pdf/ghostscript.h"
#include "pdf/process_runner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace tessaline;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s GS OLD.pdf NEW.pdf RESOLUTION OUT.tif\n", argv[0]);
        return 2;
    }
    const std::string gs = argv[1], oldPdf = argv[2], newPdf = argv[3], out = argv[5];
    const int resolution = std::stoi(argv[4]);
    QTemporaryDir folder;
    const std::string oldTiff = folder.filePath("old.tif").toStdString();
    const std::string newTiff = folder.filePath("new.tif").toStdString();

    auto start = Clock::now();
    pdf::run_external(pdf::ghostscriptArguments(gs, oldPdf, resolution, oldTiff), 600);
    pdf::run_external(pdf::ghostscriptArguments(gs, newPdf, resolution, newTiff), 600);
    const double ghostscript = secondsSince(start);

    start = Clock::now();
    std::vector<compare::GraySheet> oldSheets, newSheets;
    compare::readRasterDrawing(oldTiff, oldSheets);
    compare::readRasterDrawing(newTiff, newSheets);
    const double reading = secondsSince(start);

    start = Clock::now();
    std::vector<compare::ComposedSheet> composed;
    const std::size_t count = std::max(oldSheets.size(), newSheets.size());
    for (std::size_t i = 0; i < count; ++i)
        composed.push_back(compare::image_op_blur(i < oldSheets.size() ? &oldSheets[i] : nullptr,
                                                  i < newSheets.size() ? &newSheets[i] : nullptr,
                                                  true, {0, 0, 255, 255}, {255, 0, 0, 255},
                                                  {0, 0, 0, 255}, {255, 250, 0, 255}, 10));
    const double composing = secondsSince(start);

    start = Clock::now();
    compare::writeResult(out, composed);
    const double writing = secondsSince(start);

    const double total = ghostscript + reading + composing + writing;
    std::printf("sheets %zu, %d x %d pixels each\n", count, count ? composed[0].width() : 0,
                count ? composed[0].height() : 0);
    const struct {
        const char* name;
        double seconds;
    } phases[] = {{"ghostscript", ghostscript},
                  {"reading", reading},
                  {"composing", composing},
                  {"writing", writing},
                  {"total", total}};
    for (const auto& p : phases)
        std::printf("%-12s %8.3f s  %5.1f %%\n", p.name, p.seconds, 100.0 * p.seconds / total);
    return 0;
}
