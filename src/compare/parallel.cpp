#include "compare/parallel.h"

#include <exception>
#include <mutex>
#include <opencv2/core/utility.hpp>

namespace tessaline::compare {

void parallelFor(int count, const std::function<void(int)>& body) {
    std::exception_ptr failure;
    std::mutex failureLock;
    // One stripe per item: items are few and of uneven cost, so the pool hands
    // them out one by one.
    cv::parallel_for_(
        cv::Range(0, count),
        [&](const cv::Range& range) {
            try {
                for (int i = range.start; i < range.end; ++i)
                    body(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
            }
        },
        count);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tessaline::compare
