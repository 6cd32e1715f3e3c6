#pragma once

#include <functional>

namespace tessaline::view {

// Calls work(band, begin, end) for `bands` consecutive, nearly equal slices of
// the rows [0, rows), each band on a thread of its own (the first on the
// calling thread), and returns when all are done. `work` must not throw.
void forEachRowBand(int rows, int bands, const std::function<void(int band, int begin, int end)>& work);

} // namespace tessaline::view
