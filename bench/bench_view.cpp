// The sheet view's costs on an A0-sized sheet at 150 dpi: building the pyramid
// when a sheet is opened, and one redraw of a full-HD window at the fitted
// zoom, at zoom 1 and at the largest zoom. The plain double-precision
// resampler of the tests is timed on the fitted tile as the yardstick.

#include "compare/overlay.h"
#include "sparse_pair.h"
#include "view/canvas_image.h"
#include "view/reference_resample.h"

#include <QApplication>
#include <QGridLayout>
#include <QScrollBar>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace tessaline;

namespace {

constexpr int kWidth = 6600;
constexpr int kHeight = 5100;
constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;

const compare::ComposedSheet& sheet() {
    static const compare::ComposedSheet composed = [] {
        auto [oldSheet, newSheet] = bench::sparsePair(kWidth, kHeight, 0.015);
        return compare::image_op_blur(&oldSheet, &newSheet, true, {0, 0, 255, 255},
                                      {255, 0, 0, 255}, {0, 0, 0, 255}, {255, 250, 0, 255}, 10);
    }();
    return composed;
}

// A view whose canvas is exactly kWindowWidth x kWindowHeight, showing the sheet.
struct ShownSheet {
    QWidget host;
    view::CanvasImage image{&host};

    ShownSheet() {
        auto* layout = new QGridLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&image, 0, 0);
        image.setConfiguredSize(QSize(kWindowWidth, kWindowHeight));
        host.resize(kWindowWidth + image.verticalScrollBar()->sizeHint().width(),
                    kWindowHeight + image.horizontalScrollBar()->sizeHint().height());
        host.show();
        QApplication::processEvents();
        if (image.canvas()->size() != QSize(kWindowWidth, kWindowHeight))
            std::fprintf(stderr, "canvas is %d x %d\n", image.canvas()->width(),
                         image.canvas()->height());
        image.openSheet(sheet());
    }

    // Fits the sheet, zooms about the canvas origin unless `zoom` is 0 and puts
    // the window in the sheet's middle.
    void zoomInMiddle(double zoom) {
        image.fitSheet();
        if (zoom > 0.0)
            image.zoomTo(zoom);
        image.scroll(view::Axis::Horizontal, view::ScrollCommand::moveTo(0.4));
        image.scroll(view::Axis::Vertical, view::ScrollCommand::moveTo(0.4));
    }
};

// Made on first use and gone before the application object.
std::unique_ptr<ShownSheet> shownSheet;

ShownSheet& shown() {
    if (!shownSheet)
        shownSheet = std::make_unique<ShownSheet>();
    return *shownSheet;
}

// A view that has never held a sheet: the pyramid's memory is fresh, page
// faults and all. Its canvas is not shown, so the fit draws only a small tile.
void BM_open_sheet_fresh_view(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto host = std::make_unique<QWidget>();
        auto image = std::make_unique<view::CanvasImage>(host.get());
        image->setConfiguredSize(QSize(kWindowWidth, kWindowHeight));
        state.ResumeTiming();
        image->openSheet(sheet());
        state.PauseTiming();
        image.reset();
        host.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_open_sheet_fresh_view)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same view opening sheets of one size again, as it does when the user steps
// through the sheets of a drawing: the pyramid's memory is reused. Includes the
// fit's redraw of the full-HD window.
void BM_open_sheet_again(benchmark::State& state) {
    ShownSheet& view = shown();
    for (auto _ : state)
        view.image.openSheet(sheet());
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_open_sheet_again)->Unit(benchmark::kMillisecond)->UseRealTime();

void redraw(benchmark::State& state, double zoom) {
    ShownSheet& view = shown();
    view.zoomInMiddle(zoom);
    const QSize tile = view.image.tileSize();
    for (auto _ : state)
        view.image.redraw();
    state.SetLabel(std::to_string(tile.width()) + " x " + std::to_string(tile.height()) +
                   " tile from level " + std::to_string(view.image.level().level()));
}

void BM_redraw_fitted(benchmark::State& state) {
    redraw(state, 0.0);
}
BENCHMARK(BM_redraw_fitted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_redraw_zoom_1(benchmark::State& state) {
    redraw(state, 1.0);
}
BENCHMARK(BM_redraw_zoom_1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_redraw_max_zoom(benchmark::State& state) {
    redraw(state, shown().image.maxZoom());
}
BENCHMARK(BM_redraw_max_zoom)->Unit(benchmark::kMillisecond)->UseRealTime();

// Painting the canvas with the fitted tile, as each redraw is followed by.
void BM_paint_fitted(benchmark::State& state) {
    ShownSheet& view = shown();
    view.zoomInMiddle(0.0);
    for (auto _ : state) {
        QPixmap painted = view.image.canvas()->grab();
        benchmark::DoNotOptimize(painted);
    }
}
BENCHMARK(BM_paint_fitted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resampling of the fitted tile alone, fast and plain.
struct FittedTile {
    const compare::ComposedSheet& level;
    compare::ComposedSheet tile;
};

FittedTile fittedTile() {
    ShownSheet& view = shown();
    view.zoomInMiddle(0.0);
    const auto& level = view.image.pyramid()[static_cast<std::size_t>(view.image.level().level())];
    const QSize size = view.image.tileSize();
    return {level, compare::ComposedSheet(size.width(), size.height())};
}

void BM_resample_fitted_tile(benchmark::State& state) {
    FittedTile fitted = fittedTile();
    for (auto _ : state)
        view::resample(view::viewOf(fitted.level), view::viewOf(fitted.tile),
                       view::Filter::Lanczos);
}
BENCHMARK(BM_resample_fitted_tile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_reference_resample_fitted_tile(benchmark::State& state) {
    FittedTile fitted = fittedTile();
    for (auto _ : state)
        test::referenceResample(view::viewOf(fitted.level), view::viewOf(fitted.tile));
}
BENCHMARK(BM_reference_resample_fitted_tile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    sheet();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shownSheet.reset();
    return 0;
}
