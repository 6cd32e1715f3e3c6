#pragma once

#include <functional>

namespace tessaline::view {

// Calls work(worker, begin, end) over consecutive slices of the rows
// [0, rows) until all are done, on the calling thread and up to `workers - 1`
// threads of a pool kept for the purpose; `worker` (0 to workers - 1) tells
// the callers apart, so that each can use scratch memory of its own. Slices
// are handed out as workers come free, so a pool thread that the system does
// not schedule in time leaves its share to the others instead of holding
// everything up. Returns when every row is done. `work` must not throw.
void forEachRowSlice(int rows, int workers,
                     const std::function<void(int worker, int begin, int end)>& work);

} // namespace tessaline::view
