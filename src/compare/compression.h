#pragma once

#include <optional>
#include <string_view>

namespace tessaline::compare {

// How a result's TIFF pages are compressed. Either way they are standard
// Deflate pages (compression code 8, zlib streams) that every TIFF reader
// takes, with the same pixels. Fast: ISA-L's level 1, made for compressing
// at memory speed, some ten times faster than Small for files about twice
// its size; the default. Small: libdeflate at kTiffDeflateLevel, for
// archives: the files as they were before Fast came.
enum class Compression { Fast, Small };

// The command line's and the stored option's word for a compression:
// "fast" or "small".
inline const char* compressionWord(Compression compression) {
    return compression == Compression::Small ? "small" : "fast";
}
// The compression a word names; nothing for any other word.
inline std::optional<Compression> compressionOfWord(std::string_view word) {
    if (word == "fast")
        return Compression::Fast;
    if (word == "small")
        return Compression::Small;
    return std::nullopt;
}

} // namespace tessaline::compare
