// Deflate levels side by side on the strips of a result TIFF as the writer
// compresses them: every distinct strip once (a strip met before in the file
// is taken from what was compressed, as the writer does). For each level:
// the time to compress those strips on one thread, best of three, and the
// size of the pages' strip data in the file that level would write; last,
// ISA-L's level 1 (what `--compression fast` writes) measured the same way.
//
//   tessaline_deflate_levels RESULT.tif

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESULT.tif\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(argv[1], "r"), TIFFClose);
    if (!tif)
        return 1;
    // Each distinct strip once, and the strips of the file as indices into them.
    std::vector<std::string> distinct;
    std::vector<std::size_t> strips;
    std::map<std::string, std::size_t> seen;
    do {
        const tstrip_t count = TIFFNumberOfStrips(tif.get());
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFStripSize(tif.get())));
        for (tstrip_t strip = 0; strip < count; ++strip) {
            const tmsize_t got = TIFFReadEncodedStrip(tif.get(), strip, buffer.data(),
                                                      static_cast<tmsize_t>(buffer.size()));
            if (got < 0)
                return 1;
            std::string bytes(buffer.begin(), buffer.begin() + got);
            const auto [at, added] = seen.emplace(std::move(bytes), distinct.size());
            if (added)
                distinct.push_back(at->first);
            strips.push_back(at->second);
        }
    } while (TIFFReadDirectory(tif.get()));

    std::printf("%zu strips, %zu distinct\n", strips.size(), distinct.size());
    std::printf("%-6s %12s %14s\n", "level", "compress ms", "strip data MB");
    std::vector<std::uint8_t> out;
    for (int level = 1; level <= 9; ++level) {
        const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
            libdeflate_alloc_compressor(level), libdeflate_free_compressor);
        std::vector<std::size_t> sizes(distinct.size());
        double best = 1e300;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < distinct.size(); ++i) {
                const std::string& strip = distinct[i];
                out.resize(libdeflate_zlib_compress_bound(compressor.get(), strip.size()));
                sizes[i] = libdeflate_zlib_compress(compressor.get(), strip.data(), strip.size(),
                                                    out.data(), out.size());
            }
            best = std::min(best, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
        }
        std::size_t total = 0;
        for (const std::size_t index : strips)
            total += sizes[index];
        std::printf("%-6d %12.1f %14.3f\n", level, best, static_cast<double>(total) / 1e6);
    }
    std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    std::vector<std::size_t> sizes(distinct.size());
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            std::string& strip = distinct[i];
            out.resize(strip.size() + strip.size() / 1000 + 1024);
            isal_zstream stream;
            isal_deflate_stateless_init(&stream);
            stream.level = 1;
            stream.level_buf = levelBuffer.data();
            stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
            stream.gzip_flag = IGZIP_ZLIB;
            stream.end_of_stream = 1;
            stream.next_in = reinterpret_cast<std::uint8_t*>(strip.data());
            stream.avail_in = static_cast<std::uint32_t>(strip.size());
            stream.next_out = out.data();
            stream.avail_out = static_cast<std::uint32_t>(out.size());
            if (isal_deflate_stateless(&stream) != COMP_OK)
                return 1;
            sizes[i] = stream.total_out;
        }
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    std::size_t total = 0;
    for (const std::size_t index : strips)
        total += sizes[index];
    std::printf("%-6s %12.1f %14.3f\n", "ISA-L", best, static_cast<double>(total) / 1e6);
    return 0;
}
