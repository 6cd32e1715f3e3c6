#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaline::view {

// A window onto interleaved 8-bit RGB pixels: `width` x `height` pixels, rows
// `stride` bytes apart.
struct RgbView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;

    const std::uint8_t* row(int y) const { return data + stride * static_cast<std::size_t>(y); }
};

struct MutableRgbView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;

    std::uint8_t* row(int y) const { return data + stride * static_cast<std::size_t>(y); }
    operator RgbView() const { return {data, width, height, stride}; }
};

enum class Filter {
    // The source pixel whose area holds the target pixel's centre.
    Nearest,
    // Three-lobed Lanczos. When reducing, the kernel is widened by the
    // reduction factor, so every source pixel contributes and thin lines fade
    // instead of vanishing.
    Lanczos,
};

// One resampling from a source size to a target size (all sides at least 1),
// worked out once and then run over any rows of the target.
class Resampling {
public:
    Resampling(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, Filter filter);
    ~Resampling();
    Resampling(Resampling&&) noexcept;
    Resampling& operator=(Resampling&&) noexcept;

    // Working memory for one thread running rows.
    struct Scratch {
        std::vector<std::int16_t> sums;
        std::vector<const std::uint8_t*> rows;
    };
    Scratch scratch() const;

    // Writes rows [begin, end) of `target` from the whole of `source`, whose
    // sizes must be the ones given above. Threads may run disjoint row ranges
    // at the same time, each with its own scratch. Does not throw.
    void run(const RgbView& source, const MutableRgbView& target, int begin, int end,
             Scratch& scratch) const;
    // Writes all rows of `target`, shared among up to one thread per scratch.
    void runAll(const RgbView& source, const MutableRgbView& target,
                std::vector<Scratch>& scratch) const;

    // How many threads suit a target of this size on this machine.
    static int threadsFor(int targetWidth, int targetHeight);

private:
    struct Plan;
    std::unique_ptr<Plan> m_plan;
};

// Resamples the whole of `source` onto the whole of `target` (both non-empty),
// sharing the rows among up to `threads` threads (0: as many as suit this
// machine). The two must not overlap.
void resample(const RgbView& source, const MutableRgbView& target, Filter filter, int threads = 0);

} // namespace tessaline::view
