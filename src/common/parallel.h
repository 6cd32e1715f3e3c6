#pragma once

#include <functional>

namespace tessaline {

// The program's one threading layer: work is shared on OpenCV's thread pool,
// whose size cv::setNumThreads() sets (one thread per core unless told
// otherwise). The calling thread always takes part. A call made while another
// is running, from inside one of its bodies or from another thread, runs on
// its caller's thread alone.

// How many threads work is shared among: the pool's size, at least 1.
int workerThreads();

// Runs body(i) for every i in [0, count) on the pool, in no particular order;
// returns when all are done. The first exception that a body throws is
// rethrown here once the others have finished.
void parallelFor(int count, const std::function<void(int)>& body);

// Calls work(worker, begin, end) over consecutive slices of the rows
// [0, rows) until all are done, on up to `workers` threads. A `worker` index
// (0 to workers - 1) is held by one thread at a time, so that each can use
// scratch memory of its own. Slices are handed out as threads come free, so a
// thread that the system does not schedule in time leaves its share to the
// others instead of holding everything up. Returns when every row is done;
// the first exception thrown is rethrown here once the others have finished.
void forEachRowSlice(int rows, int workers,
                     const std::function<void(int worker, int begin, int end)>& work);

} // namespace tessaline
