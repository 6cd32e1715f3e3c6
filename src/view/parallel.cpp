#include "view/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace tessaline::view {

void forEachRowBand(int rows, int bands, const std::function<void(int, int, int)>& work) {
    bands = std::clamp(bands, 1, std::max(rows, 1));
    auto begin = [&](int band) {
        return static_cast<int>(static_cast<long long>(rows) * band / bands);
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(bands - 1);
    for (int band = 1; band < bands; ++band)
        helpers.emplace_back([&, band] { work(band, begin(band), begin(band + 1)); });
    work(0, 0, begin(1));
}

} // namespace tessaline::view
