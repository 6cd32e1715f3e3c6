#pragma once

// libtiff at the program's boundary, for the reader and the writer alike.
// Every handle gets an error handler of its own that collects libtiff's texts
// instead of printing them, warnings are dropped, and the collected texts
// become tessaline::Error where the caller gives up. Handles, open options
// and the client-file callbacks (a file in memory to read, a descriptor to
// write) are owned here. Within compare/ only: it exposes libtiff's types.

#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace tessaline::compare {

// What libtiff reported as errors on one handle, in order.
struct TiffMessages {
    struct Message {
        std::string module;
        std::string text;
    };
    std::vector<Message> errors;
};

// Throws tessaline::Error: "<what>: " and the first error's text (`fallback`
// when libtiff said nothing), then one line per error, "module: text", for
// the debug trace.
[[noreturn]] void throwTiffError(const std::string& what, const TiffMessages& messages,
                                 const char* fallback);

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

struct TiffOpenOptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TiffOpenOptionsHandle = std::unique_ptr<TIFFOpenOptions, TiffOpenOptionsFree>;

// Open options whose error handler appends to `messages`, which must outlive
// every handle opened with them, and whose warning handler drops the
// warning. Throws std::bad_alloc.
TiffOpenOptionsHandle collectingOptions(TiffMessages& messages);

// A file held in memory. libtiff reads it in place through the map
// procedure, which its RGBA reader also needs for uncompressed tiles.
struct MemorySource {
    const char* data = nullptr;
    toff_t size = 0;
    toff_t position = 0;
};

// Opens `source`, which must outlive the handle, for reading; `name` is the
// file's, for libtiff's messages. Null when libtiff refuses it; the options'
// messages say why.
TiffHandle openMemoryTiff(const std::string& name, MemorySource& source, TIFFOpenOptions* options);

// A descriptor that libtiff writes through, so that the system's reason for
// a failed write reaches the user, and so that the descriptor stays the
// caller's to sync and close. `lastError` is the errno of the last failed
// call, 0 while none failed.
struct DescriptorSink {
    int fd = -1;
    int lastError = 0;
};

// Opens a TIFF on `sink`, which must outlive the handle, in `mode` ("w",
// "wl"...); `name` is the file's, for libtiff's messages. Null when libtiff
// refuses; writeFailure says why.
TiffHandle openDescriptorTiff(const std::string& name, const char* mode, DescriptorSink& sink,
                              TIFFOpenOptions* options);

// Why writing through `sink` failed: the system's reason, else libtiff's first
// error, else "TIFF encoding failed".
std::string writeFailure(const DescriptorSink& sink, const TiffMessages& messages);

} // namespace tessaline::compare
