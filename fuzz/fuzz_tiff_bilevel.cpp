// The 1-bit TIFF reader: the path by which Ghostscript's pages and scanned
// drawings come in. An input that starts like a TIFF file is that file;
// anything else is a page layout and its strip data (tiff_bytes.h), so the
// fuzzer can vary sizes, strips and codecs without first having to find a
// valid directory.
//
// The bytes are read twice, from a file (as Ghostscript's output is read) and
// from memory: both must end the same way, with the same sheets; and page by
// page with row maps, as the streamed batch reads them, each page the same.

#include "common/error.h"
#include "compare/drawing_reader.h"
#include "fuzz_check.h"
#include "row_map_check.h"
#include "tiff_bytes.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using tessaline::compare::GraySheet;
using tessaline::fuzz::check;

namespace {

struct Outcome {
    bool read = false;
    std::vector<GraySheet> sheets;
};

template <typename Source>
Outcome readDrawing(const Source& source) {
    Outcome outcome;
    try {
        tessaline::compare::readRasterDrawing(source, outcome.sheets);
        outcome.read = true;
    } catch (const tessaline::Error& error) {
        check(error.what()[0] != '\0', "a read failure has a reason");
    }
    return outcome;
}

bool sameSheets(const std::vector<GraySheet>& a, const std::vector<GraySheet>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].width() != b[i].width() || a[i].height() != b[i].height() ||
            std::memcmp(a[i].data(), b[i].data(), a[i].byteCount()) != 0)
            return false;
    return true;
}

bool startsLikeTiff(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                         std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0);
}

// One file per fuzzing process, rewritten for every input.
class ScratchFile {
public:
    ScratchFile() {
        const char* folder = std::getenv("TMPDIR");
        m_path = std::string(folder && *folder ? folder : "/tmp") + "/tessaline-fuzz-XXXXXX";
        m_fd = ::mkstemp(m_path.data());
        check(m_fd >= 0, "a scratch file can be made");
    }
    ~ScratchFile() {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& write(const std::vector<std::uint8_t>& bytes) {
        check(::ftruncate(m_fd, 0) == 0, "the scratch file can be emptied");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            check(n > 0, "the scratch file can be written");
            done += static_cast<std::size_t>(n);
        }
        return m_path;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> tiff;
    if (startsLikeTiff(data, size))
        tiff.assign(data, data + size);
    else if (size >= tessaline::fuzz::kLayoutBytes)
        tiff = tessaline::fuzz::bilevelTiff(data, size);
    else
        return -1; // neither: not worth keeping in the corpus

    static ScratchFile scratch;
    const Outcome fromFile = readDrawing(scratch.write(tiff));
    const Outcome fromMemory = readDrawing(QByteArray::fromRawData(
        reinterpret_cast<const char*>(tiff.data()), static_cast<qsizetype>(tiff.size())));

    check(fromFile.read == fromMemory.read, "a file and its bytes in memory read alike");
    check(sameSheets(fromFile.sheets, fromMemory.sheets),
          "a file and its bytes in memory give the same sheets");
    for (const GraySheet& sheet : fromFile.sheets)
        check(sheet.width() > 0 && sheet.height() > 0, "every sheet has pixels");
    tessaline::fuzz::checkPagesThroughRowMaps(
        QByteArray::fromRawData(reinterpret_cast<const char*>(tiff.data()),
                                static_cast<qsizetype>(tiff.size())),
        fromMemory.sheets);
    return 0;
}
