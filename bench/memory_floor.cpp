// The least a batch run over a drawing pair must do, as a yardstick for the
// whole run: for each sheet, read both gray sheets and write every byte of the
// RGB result into memory that is already mapped, with next to no work per
// pixel, on all cores in bands of rows, as the composition shares its work.
// Prints the seconds that `sheets` such passes take together (the median of
// five tries).
//
//   tessaline_memory_floor WIDTH HEIGHT SHEETS

#include "common/parallel.h"
#include "compare/sheet.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tessaline;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT SHEETS\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int sheets = std::atoi(argv[3]);
    if (width < 8 || height < 1 || sheets < 1) {
        std::fprintf(stderr, "WIDTH must be 8 or more, HEIGHT and SHEETS 1 or more\n");
        return 2;
    }
    compare::GraySheet oldSheet(width, height), newSheet(width, height);
    compare::ComposedSheet result(width, height);
    // Every page mapped before the clock starts.
    std::memset(oldSheet.data(), 255, oldSheet.byteCount());
    std::memset(newSheet.data(), 255, newSheet.byteCount());
    std::memset(result.data(), 0, result.byteCount());

    constexpr int kBandRows = 128;
    const auto pass = [&] {
        parallelFor((height + kBandRows - 1) / kBandRows, [&](int band) {
            for (int y = band * kBandRows; y < std::min(height, (band + 1) * kBandRows); ++y) {
                const std::uint8_t* a = oldSheet.row(y);
                const std::uint8_t* b = newSheet.row(y);
                std::uint64_t all = ~std::uint64_t{0};
                for (int x = 0; x + 8 <= width; x += 8) {
                    std::uint64_t u, v;
                    std::memcpy(&u, a + x, 8);
                    std::memcpy(&v, b + x, 8);
                    all &= u & v;
                }
                std::memset(result.row(y), static_cast<std::uint8_t>(all), result.stride());
            }
        });
    };
    std::vector<double> tries;
    for (int t = 0; t < 5; ++t) {
        const auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < sheets; ++s)
            pass();
        tries.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(tries.begin(), tries.end());
    std::printf("%.4f\n", tries[tries.size() / 2]);
    return 0;
}
