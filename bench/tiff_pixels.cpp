// What a TIFF holds apart from how it is compressed: for every page its
// size, samples, resolution, page number and name, and a checksum of its
// pixels as libtiff decodes them, one line a page. Two result files whose
// lines are the same show the same sheets, whatever their bytes.
//
//   tessaline_tiff_pixels FILE.tif

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// FNV-1a, 64 bits.
std::uint64_t mixed(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.tif\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<TIFF, TiffClose> tiff(TIFFOpen(argv[1], "r"));
    if (!tiff)
        return 1;
    int page = 0;
    do {
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 0, samples = 0, number = 0, count = 0, unit = 0;
        float x = 0, y = 0;
        char* name = nullptr;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tiff.get(), TIFFTAG_PAGENUMBER, &number, &count);
        TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x);
        TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y);
        TIFFGetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(tiff.get(), TIFFTAG_PAGENAME, &name);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff.get())));
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (std::uint32_t line = 0; line < height; ++line) {
            if (TIFFReadScanline(tiff.get(), row.data(), line, 0) != 1)
                return 1;
            hash = mixed(hash, row.data(), row.size());
        }
        std::printf("page %d: %ux%u, %u x %u bits, number %u of %u, %g x %g unit %u, name \"%s\", "
                    "pixels %016llx\n",
                    ++page, width, height, samples, bits, number, count, static_cast<double>(x),
                    static_cast<double>(y), unit, name ? name : "",
                    static_cast<unsigned long long>(hash));
    } while (TIFFReadDirectory(tiff.get()));
    return 0;
}
