#pragma once

#include <functional>

namespace tessaline::compare {

// Runs body(i) for every i in [0, count) on the machine's cores, the calling
// thread included, in no particular order; returns when all are done. The
// first exception that a body throws is rethrown here once the others have
// finished. A call made from inside a body runs on that body's thread alone.
void parallelFor(int count, const std::function<void(int)>& body);

} // namespace tessaline::compare
