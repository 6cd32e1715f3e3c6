// Times the phases of a batch comparison of two PDF drawings, the way the
// batch run does them: Ghostscript, reading its TIFFs, then composing and
// writing sheet by sheet, each composed sheet released once written. Prints
// each phase's wall time and share, and the peak memory.
//
//   tessaline_pipeline GS OLD.pdf NEW.pdf RESOLUTION OUT.tif [LEVEL...]
//
// Given Deflate levels, it composes every sheet first, then writes them once
// at each level and once with libtiff's own encoder on one thread, and prints
// each file's size and writing time instead.

#include "compare/drawing_reader.h"
#include "compare/overlay.h"
#include "compare/result_writer.h"
#include "pdf/ghostscript.h"
#include "pdf/process_runner.h"
#include "straightforward_tiff.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace tessaline;
using Clock = std::chrono::steady_clock;

namespace {

// Wall time on the steady clock, so a change of the system clock during a run cannot shorten or
// lengthen a phase.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of all threads so far: on a shared machine a steadier
// measure of work than wall time.
double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds joined into one figure: tv_sec 2 with tv_nsec 250000000 gives 2.25.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The largest resident set of the whole process so far, across every phase. On Linux ru_maxrss is
// in kilobytes, so dividing by 1024 gives megabytes: 2097152 becomes 2048 MB.
double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Sheet i of the comparison. When one drawing has fewer sheets, its side is null past its end, so
// those sheets are composed from one drawing only.
compare::ComposedSheet compose(const std::vector<compare::GraySheet>& oldSheets,
                               const std::vector<compare::GraySheet>& newSheets, std::size_t i) {
    return compare::image_op_blur(i < oldSheets.size() ? &oldSheets[i] : nullptr,
                                  i < newSheets.size() ? &newSheets[i] : nullptr, true,
                                  {0, 0, 255, 255}, {255, 0, 0, 255}, {0, 0, 0, 255},
                                  {255, 250, 0, 255}, 10);
}

// Composes and holds every sheet before any writing, so the times below cover writing alone. Each
// writer then overwrites `out` in turn, and `report` gives the size of that writer's file.
void compareLevels(const std::vector<compare::GraySheet>& oldSheets,
                   const std::vector<compare::GraySheet>& newSheets, const std::string& out,
                   const std::vector<int>& levels) {
    std::vector<compare::ComposedSheet> composed;
    // One composed sheet for each sheet of the longer drawing, as in main.
    for (std::size_t i = 0; i < std::max(oldSheets.size(), newSheets.size()); ++i)
        composed.push_back(compose(oldSheets, newSheets, i));
    std::printf("%-28s %10s %10s %14s\n", "writer", "MB", "wall s", "processor s");
    // Reads the file size of `out`, so it must come after the writer has finished. The processor
    // time counts every thread, so a threaded writer can show more processor seconds than wall
    // seconds.
    auto report = [&](const std::string& name, Clock::time_point start, double processor) {
        std::printf("%-28s %10.2f %10.3f %14.3f\n", name.c_str(),
                    static_cast<double>(std::filesystem::file_size(out)) / 1e6, secondsSince(start),
                    processorSeconds() - processor);
    };
    for (int level : levels) {
        const auto start = Clock::now();
        const double processor = processorSeconds();
        // The same pages at each Deflate level, through the writer's Compression::Small mode.
        compare::MultiPageTiffWriter writer(out, composed.size(), compare::Compression::Small,
                                            level);
        for (const compare::ComposedSheet& sheet : composed)
            writer.addPage(sheet);
        writer.commit();
        report("level " + std::to_string(level), start, processor);
    }
    const auto start = Clock::now();
    const double processor = processorSeconds();
    // The one-thread libtiff encoder on the same pages, as a yardstick for the levels above.
    bench::writeTiffWithLibtiff(out, composed);
    report("libtiff encoder, 1 thread", start, processor);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Fewer than five arguments after the program name prints the usage and exits with 2.
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s GS OLD.pdf NEW.pdf RESOLUTION OUT.tif [LEVEL...]\n",
                     argv[0]);
        return 2;
    }
    const std::string gs = argv[1], oldPdf = argv[2], newPdf = argv[3], out = argv[5];
    const int resolution = std::stoi(argv[4]);
    std::vector<int> levels;
    for (int i = 6; i < argc; ++i)
        levels.push_back(std::stoi(argv[i]));
    // The two TIFFs live in a temporary folder that is removed when `folder` goes out of scope at
    // return.
    QTemporaryDir folder;
    const std::string oldTiff = folder.filePath("old.tif").toStdString();
    const std::string newTiff = folder.filePath("new.tif").toStdString();

    auto start = Clock::now();
    // Both drawings are rasterised one after the other, and the Ghostscript phase is their sum.
    pdf::runExternal(pdf::ghostscriptArguments(gs, oldPdf, resolution, oldTiff), 600);
    pdf::runExternal(pdf::ghostscriptArguments(gs, newPdf, resolution, newTiff), 600);
    const double ghostscript = secondsSince(start);

    start = Clock::now();
    std::vector<compare::GraySheet> oldSheets, newSheets;
    compare::readRasterDrawing(oldTiff, oldSheets);
    compare::readRasterDrawing(newTiff, newSheets);
    const double reading = secondsSince(start);

    // With Deflate levels given, only the writer table is printed and the phase report is skipped.
    if (!levels.empty()) {
        compareLevels(oldSheets, newSheets, out, levels);
        return 0;
    }

    double composing = 0, writing = 0;
    const std::size_t count = std::max(oldSheets.size(), newSheets.size());
    int width = 0, height = 0;
    start = Clock::now();
    // Opening the writer counts towards the writing phase.
    compare::MultiPageTiffWriter writer(out, count);
    writing += secondsSince(start);
    for (std::size_t i = 0; i < count; ++i) {
        start = Clock::now();
        // `sheet` is local to the loop, so each composed sheet is released once it is written.
        // Width and height keep the last sheet's size for the report.
        const compare::ComposedSheet sheet = compose(oldSheets, newSheets, i);
        composing += secondsSince(start);
        width = sheet.width();
        height = sheet.height();
        start = Clock::now();
        writer.addPage(sheet);
        writing += secondsSince(start);
    }
    start = Clock::now();
    writer.commit();
    writing += secondsSince(start);

    // The sum of the four phases, so the shares printed against it add up to 100 %.
    const double total = ghostscript + reading + composing + writing;
    std::printf("sheets %zu, %d x %d pixels each\n", count, width, height);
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
    // What a batch run may hold at most: the gray sheets of both drawings and
    // three composed sheets.
    double grayBytes = 0, largestComposed = 0;
    for (const auto* side : {&oldSheets, &newSheets})
        for (const compare::GraySheet& sheet : *side)
            grayBytes += static_cast<double>(sheet.byteCount());
    for (std::size_t i = 0; i < count; ++i) {
        const compare::GraySheet* o = i < oldSheets.size() ? &oldSheets[i] : nullptr;
        const compare::GraySheet* n = i < newSheets.size() ? &newSheets[i] : nullptr;
        // A composed sheet has the smaller size of the two sheets, or the one sheet's size when a
        // side is missing. At 3 bytes a pixel, 7020 x 4965 gives 104,562,900 bytes, about 99.7 MB,
        // so the three-sheet bound is about 299 MB.
        const int w = o && n ? std::min(o->width(), n->width()) : (o ? o : n)->width();
        const int h = o && n ? std::min(o->height(), n->height()) : (o ? o : n)->height();
        largestComposed = std::max(largestComposed, 3.0 * w * h);
    }
    std::printf("peak memory  %8.0f MB (bound: gray sheets %.0f MB + 3 composed sheets %.0f MB)\n",
                peakMegabytes(), grayBytes / 1048576.0, 3 * largestComposed / 1048576.0);
    return 0;
}
