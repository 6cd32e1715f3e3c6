// The costs of drawing sets beside the comparison they serve, in one run:
// a sheet's signature (from gray rows, from packed rows, from a drawing
// page) against composing the same A0 sheet, on a sparse sheet
// (a0_drawing.ps) and a dense one (a0_dense.ps) at 150 dpi; a page held
// compact (DrawingSheet::compacted), made and unpacked, and the Deflate
// levels it could use; matching two sets of 500 sheets; and a PDF's text
// layer against rasterising it, alone or in the same Ghostscript run.
#include "compare/comparison.h"
#include "pdf/ghostscript.h"
#include "pdf/text_layer.h"
#include "sets/sheet_matching.h"
#include "sets/sheet_signature.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <random>
#include <stdexcept>

using namespace tessaline;

namespace {

// Every Ghostscript run in this file uses this fixed path.
const char* const kGhostscript = "/usr/bin/gs";

// One temporary folder for the whole run, made on the first call, so each PDF is made once and
// then shared by all benchmarks.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// The PDF of revision `rev` of a benchmark drawing (its first sheet only).
std::string pdfOf(const char* ps, int rev) {
    // Named after the PostScript file and the revision, for example a0_drawing.ps-2.pdf.
    const QString pdf = folder().filePath(QStringLiteral("%1-%2.pdf").arg(ps).arg(rev));
    // An existing PDF is reused, so Ghostscript runs at most once per drawing and revision.
    if (!QFile::exists(pdf)) {
        QProcess gs;
        // The -c code defines rev and sheets before the PostScript file runs, so one file yields
        // each revision. -dLastPage=1 keeps only the first page.
        gs.start(kGhostscript,
                 {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dLastPage=1",
                  "-sOutputFile=" + pdf, "-c", QStringLiteral("/rev %1 def /sheets 1 def").arg(rev),
                  "-f", QStringLiteral(TESSALINE_BENCH_DIR "/%1").arg(ps)});
        // Waits up to two minutes. A nonzero exit code throws out of the benchmark that asked for
        // the PDF.
        gs.waitForFinished(120000);
        if (gs.exitCode() != 0)
            throw std::runtime_error("Ghostscript failed on " + std::string(ps));
    }
    return pdf.toStdString();
}

// A one-sheet comparison of revisions 2 and 3, and the old sheet as gray rows for the signatures.
struct Pair {
    compare::Comparison comparison;
    compare::GraySheet gray;
};

// Cached by name in a static map, so each drawing is rasterised once. References into a std::map
// stay valid when later pairs are inserted.
const Pair& pairOf(const char* ps) {
    static std::map<std::string, Pair> pairs;
    auto found = pairs.find(ps);
    if (found == pairs.end()) {
        auto oldPages = pdf::drawingFromPdf(kGhostscript, pdfOf(ps, 2), "150");
        auto newPages = pdf::drawingFromPdf(kGhostscript, pdfOf(ps, 3), "150");
        Pair pair;
        pair.gray = oldPages.at(0).toGray();
        compare::Composition colours{
            {0, 0, 255, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 0, 255}, true, 10};
        pair.comparison = compare::Comparison({oldPages.at(0)}, {newPages.at(0)}, colours);
        found = pairs.emplace(ps, std::move(pair)).first;
    }
    return found->second;
}

// One bit a pixel, with the first pixel of each byte in its high bit. A bit is set only for a gray
// value of exactly 0, so every other gray counts as blank. For example, x = 10 sets 0x80 >> 2,
// which is 0x20, in byte 1.
compare::GraySheet packed(const compare::GraySheet& page) {
    compare::GraySheet rows(static_cast<int>(compare::DrawingSheet::packedRowBytes(page.width())),
                            page.height());
    for (int y = 0; y < page.height(); ++y) {
        std::uint8_t* out = rows.row(y);
        // Cleared first because the bits are OR'd in.
        std::fill(out, out + rows.width(), 0);
        for (int x = 0; x < page.width(); ++x)
            if (page.row(y)[x] == 0)
                out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | 0x80u >> (x % 8));
    }
    return rows;
}

// The composition, with its change regions, that the signatures are weighed against. `result`,
// `scratch` and `regions` are reused across iterations, so allocation is outside the figure.
void compose(benchmark::State& state, const char* ps) {
    const Pair& pair = pairOf(ps);
    compare::ComposedSheet result;
    compare::Comparison::Scratch scratch;
    std::vector<compare::ChangeRegion> regions;
    for (auto _ : state) {
        pair.comparison.compose(0, result, scratch, &regions);
        benchmark::DoNotOptimize(result.data());
    }
}

void grayRows(benchmark::State& state, const char* ps) {
    const Pair& pair = pairOf(ps);
    for (auto _ : state)
        benchmark::DoNotOptimize(sets::sheetSignature(pair.gray));
}

void packedRows(benchmark::State& state, const char* ps) {
    const Pair& pair = pairOf(ps);
    // The packed rows are built outside the loop, so only the signature is timed.
    const compare::GraySheet rows = packed(pair.gray);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sets::packedSheetSignature(pair.gray.width(), pair.gray.height(), rows));
}

void drawingPage(benchmark::State& state, const char* ps) {
    const Pair& pair = pairOf(ps);
    compare::GraySheet scratch;
    // The signature straight from the drawing page, unpacking into a scratch sheet that is reused
    // on each pass.
    for (auto _ : state)
        benchmark::DoNotOptimize(sets::sheetSignature(*pair.comparison.oldPage(0), scratch));
}

void compact(benchmark::State& state, const char* ps) {
    const compare::DrawingSheet& page = *pairOf(ps).comparison.oldPage(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(page.compacted());
    // The compact form's size beside the packed page's own bytes.
    state.counters["KB"] = static_cast<double>(page.compacted().byteCount()) / 1024;
    state.counters["packed KB"] = static_cast<double>(page.byteCount()) / 1024;
}

// Unpacking a compact page against unpacking its packed rows.
void unpack(benchmark::State& state, const char* ps, bool compacted) {
    const compare::DrawingSheet& packedPage = *pairOf(ps).comparison.oldPage(0);
    // Either a copy of the packed page or its compact form. Only the unpacking to gray is timed.
    const compare::DrawingSheet page = compacted ? packedPage.compacted() : packedPage;
    compare::GraySheet scratch;
    for (auto _ : state)
        benchmark::DoNotOptimize(page.gray(scratch).data());
}

// The dense page's packed rows deflated in bands of 256 KB on one thread at
// Deflate level state.range(0): what choosing the compact form's level
// weighs.
void deflateLevel(benchmark::State& state) {
    const compare::GraySheet rows = packed(pairOf("a0_dense.ps").gray);
    const int level = static_cast<int>(state.range(0));
    // One compressor per benchmark. `out` holds the worst case for a full band, which also covers
    // the shorter last band.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    const std::size_t band = 256 * 1024;
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(compressor, band));
    std::size_t total = 0;
    for (auto _ : state) {
        // Reset on each pass, so the KB counter reports the compressed size of one pass.
        total = 0;
        for (std::size_t at = 0; at < rows.byteCount(); at += band)
            total += libdeflate_deflate_compress(compressor, rows.data() + at,
                                                 std::min(band, rows.byteCount() - at), out.data(),
                                                 out.size());
    }
    libdeflate_free_compressor(compressor);
    state.counters["KB"] = static_cast<double>(total) / 1024;
}

void rasterise(benchmark::State& state, const char* ps) {
    const std::string pdf = pdfOf(ps, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(pdf::drawingFromPdf(kGhostscript, pdf, "150"));
}

void textLayer(benchmark::State& state, const char* ps) {
    const std::string pdf = pdfOf(ps, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(pdf::readTextLayer(kGhostscript, pdf, "150"));
}

void rasteriseWithText(benchmark::State& state, const char* ps) {
    const std::string pdf = pdfOf(ps, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(pdf::drawingAndTextFromPdf(kGhostscript, pdf, "150"));
}

// Two sets of `n` distinct sheets on one frame, the second the first's
// revision with a tenth of its sheets removed, inserted or moved.
void matching(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 random(1);
    // Each sheet's random source is seeded with its id, so the same id gives the same signature in
    // both sets. Every 1st to 8th cell gets one of 16 ink levels. The first `columns` cells are
    // then set to 0.5 on every sheet, the frame that all sheets share.
    const auto sheet = [&](int id) {
        sets::SheetIdentity s;
        std::mt19937 own(static_cast<unsigned>(id));
        for (int k = 0; k < sets::SheetSignature::cells; k += 1 + static_cast<int>(own() % 8))
            s.signature.ink[static_cast<std::size_t>(k)] = static_cast<float>(own() % 16) / 16;
        for (int k = 0; k < sets::SheetSignature::columns; ++k)
            s.signature.ink[static_cast<std::size_t>(k)] = 0.5f;
        return s;
    };
    std::vector<sets::SheetIdentity> oldSet, newSet;
    for (int k = 0; k < n; ++k)
        oldSet.push_back(sheet(k));
    for (int k = 0; k < n; ++k) {
        // Out of 30: 0 removes the sheet, 1 puts in a sheet whose id is absent from the old set, 2
        // puts in the old sheet (k * 7) % n, and any other roll keeps the sheet. So 3 in 30, a
        // tenth, are changed. The fixed seed gives the same sets on each run.
        const unsigned roll = random() % 30;
        if (roll == 0)
            continue; // removed
        newSet.push_back(sheet(roll == 1 ? n + k : roll == 2 ? (k * 7) % n : k));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(sets::matchSheets(oldSet, newSet));
}

} // namespace

BENCHMARK_CAPTURE(compose, sparse, "a0_drawing.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grayRows, sparse, "a0_drawing.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(packedRows, sparse, "a0_drawing.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(drawingPage, sparse, "a0_drawing.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compose, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grayRows, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(packedRows, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(drawingPage, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compact, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, packedDense, "a0_dense.ps", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, compactDense, "a0_dense.ps", true)->Unit(benchmark::kMillisecond);
// Deflate levels 1 through 12, one benchmark each.
BENCHMARK(deflateLevel)->DenseRange(1, 12, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(matching)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rasterise, sparse, "a0_drawing.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(textLayer, sparse, "a0_drawing.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rasterise, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(textLayer, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rasteriseWithText, sparse, "a0_drawing.ps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rasteriseWithText, dense, "a0_dense.ps")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // A Qt application object exists for the whole run, before any benchmark starts Ghostscript
    // through QProcess.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
