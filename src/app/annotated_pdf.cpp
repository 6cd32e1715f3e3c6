#include "app/annotated_pdf.h"

#include "app/change_texts.h"
#include "app/pdf_document.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_util.h"
#include "common/parallel.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace tessaline::app {

namespace {

// Uncompressed RGB bytes of one band of rows: large enough that a band's
// compression restarting costs nothing measurable, small enough that the
// bands of all cores stay in cache.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// The compressor's level: the composed sheets are mostly paper, whose runs
// every level finds; higher levels only take longer.
constexpr int kDeflateLevel = 6;

// The colour of the change clouds: the red of a reviewer's pen.
constexpr std::array<double, 3> kCloudColour{0.85, 0.0, 0.0};
// The cloud's line width and the radius of its arcs, in points.
constexpr double kCloudLine = 1.5;
constexpr double kCloudRadius = 4.0;

// A file without a name, gone with the process however it ends.
int unnamedTemporaryFile() {
    const std::string folder = QFile::encodeName(QDir::tempPath()).toStdString();
    int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system that cannot hold one: a named file, unlinked at once.
    std::string pattern = folder + "/tessaline-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

// One band of a sheet's image on its way to the file: its composed rows,
// then its pixels as the image stores them, then those compressed.
struct Band {
    int y0 = 0;
    int y1 = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint8_t> compressed;
    uLong adler = 0;
};

std::uint32_t colourAt(const std::uint8_t* pixel) {
    return std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
}

// The distinct colours of `band`'s pixels, up to `most` + 1 of them.
void collectColours(Band& band, std::size_t most) {
    band.colours.clear();
    std::uint32_t last = 0xffffffff;
    for (std::size_t at = 0; at < band.rgb.size(); at += 3) {
        const std::uint32_t colour = colourAt(&band.rgb[at]);
        if (colour == last)
            continue;
        last = colour;
        if (std::find(band.colours.begin(), band.colours.end(), colour) == band.colours.end()) {
            band.colours.push_back(colour);
            if (band.colours.size() > most)
                return;
        }
    }
}

// The band's samples: each row starts on a byte, `bits` (4 or 8) a pixel as
// the index of its colour in `palette`, or 24 the pixel itself.
void makeSamples(Band& band, int width, int bits, const std::vector<std::uint32_t>& palette) {
    const std::size_t rows = static_cast<std::size_t>(band.y1 - band.y0);
    const std::size_t w = static_cast<std::size_t>(width);
    if (bits == 24) {
        band.samples.swap(band.rgb);
        return;
    }
    const std::size_t rowBytes = bits == 4 ? (w + 1) / 2 : w;
    band.samples.assign(rowBytes * rows, 0);
    std::uint32_t last = 0xffffffff;
    std::uint8_t lastIndex = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* in = &band.rgb[3 * w * y];
        std::uint8_t* out = &band.samples[rowBytes * y];
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t colour = colourAt(in + 3 * x);
            if (colour != last) {
                last = colour;
                lastIndex = static_cast<std::uint8_t>(
                    std::find(palette.begin(), palette.end(), colour) - palette.begin());
            }
            if (bits == 8)
                out[x] = lastIndex;
            else
                out[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? lastIndex << 4 : lastIndex);
        }
    }
}

// The band's samples as raw Deflate blocks that the next band's continue:
// a band but the last ends in a sync flush (on a byte, not final), so that
// the bands compressed apart, one after the other, are one Deflate stream.
void compressBand(Band& band, bool last) {
    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    const uLong size = static_cast<uLong>(band.samples.size());
    band.compressed.resize(deflateBound(&stream, size) + 16);
    stream.next_in = band.samples.data();
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = band.compressed.data();
    stream.avail_out = static_cast<uInt>(band.compressed.size());
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const std::size_t written = band.compressed.size() - stream.avail_out;
    deflateEnd(&stream);
    if (status != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
        throw std::runtime_error("the image could not be compressed");
    band.compressed.resize(written);
    band.adler = adler32(adler32(0, nullptr, 0), band.samples.data(), static_cast<uInt>(size));
}

// Where a sheet's image lies in the temporary file and how to read it.
struct SheetImage {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    int bits = 8;
    // Empty: RGB.
    std::vector<std::uint32_t> palette;
};

// Hands an image's compressed bytes from the temporary file to `sink`, so
// that no image is ever held whole.
void readRange(int fd, std::uint64_t offset, std::uint64_t size, const ByteSink& sink) {
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error(got < 0 ? std::strerror(errno)
                                             : "the temporary file is shorter than written");
        sink(buffer.data(), static_cast<std::size_t>(got));
        done += static_cast<std::uint64_t>(got);
    }
}

// A page's bookmark with its changes' beneath it.
struct SheetPage {
    std::size_t page = 0;
    PdfDocument::Bookmark bookmark;
    // The clouds of its changes, in the order of the sheet's changes, made
    // into annotations when the file is written.
    std::vector<PdfDocument::Cloud> clouds;
};

} // namespace

struct AnnotatedPdf::State {
    explicit State(std::string target) : path(std::move(target)) {}
    ~State() {
        if (fd >= 0)
            ::close(fd);
    }

    std::string path;
    int fd = -1;
    std::uint64_t written = 0;
    PdfDocument pdf;
    std::vector<SheetPage> sheets;
    // The page added last: its height in points and points per pixel.
    double pageHeight = 0;
    double pointsPerPixel = 1;
    std::optional<double> dpi;

    // Encodes the sheet with `bits` a pixel (24: RGB); false when its
    // colours do not fit an index of that many bits, and then the file
    // holds nothing more of it.
    bool encode(int width, int height, const SheetRowSource& rows, int bits, SheetImage& image);
    void appendToFile(const std::vector<std::uint8_t>& bytes);
};

void AnnotatedPdf::State::appendToFile(const std::vector<std::uint8_t>& bytes) {
    if (!writeAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size()))
        AtomicFile::fail(path, std::string("temporary file: ") + std::strerror(errno));
    written += bytes.size();
}

bool AnnotatedPdf::State::encode(int width, int height, const SheetRowSource& rows, int bits,
                                 SheetImage& image) {
    const std::size_t most = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    image = SheetImage{written, 0, bits, {}};
    if (::ftruncate(fd, static_cast<off_t>(written)) != 0 ||
        ::lseek(fd, static_cast<off_t>(written), SEEK_SET) < 0)
        AtomicFile::fail(path, std::string("temporary file: ") + std::strerror(errno));
    const std::size_t stride = 3 * static_cast<std::size_t>(width);
    const int bandRows = static_cast<int>(
        std::clamp<std::size_t>(kBandBytes / stride, 1, static_cast<std::size_t>(height)));
    const int bandCount = (height + bandRows - 1) / bandRows;
    // Two bands a thread at a time: enough to keep every core busy, few
    // enough that memory holds a few megabytes of rows.
    const int group = 2 * workerThreads();
    const std::array<std::uint8_t, 2> header{0x78, 0x9c};
    appendToFile({header.begin(), header.end()});
    uLong adler = adler32(0, nullptr, 0);
    std::vector<Band> bands(static_cast<std::size_t>(group));
    for (int first = 0; first < bandCount; first += group) {
        const int count = std::min(group, bandCount - first);
        parallelFor(count, [&](int i) {
            Band& band = bands[static_cast<std::size_t>(i)];
            band.y0 = (first + i) * bandRows;
            band.y1 = std::min(height, band.y0 + bandRows);
            band.rgb.resize(stride * static_cast<std::size_t>(band.y1 - band.y0));
            rows(band.y0, band.y1, band.rgb.data());
            if (most > 0)
                collectColours(band, most);
        });
        for (int i = 0; i < count && most > 0; ++i)
            for (const std::uint32_t colour : bands[static_cast<std::size_t>(i)].colours)
                if (std::find(image.palette.begin(), image.palette.end(), colour) ==
                    image.palette.end()) {
                    if (image.palette.size() == most)
                        return false;
                    image.palette.push_back(colour);
                }
        parallelFor(count, [&](int i) {
            Band& band = bands[static_cast<std::size_t>(i)];
            makeSamples(band, width, bits, image.palette);
            compressBand(band, first + i == bandCount - 1);
        });
        for (int i = 0; i < count; ++i) {
            const Band& band = bands[static_cast<std::size_t>(i)];
            appendToFile(band.compressed);
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.samples.size()));
        }
    }
    const std::array<std::uint8_t, 4> trailer{
        static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
        static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    appendToFile({trailer.begin(), trailer.end()});
    image.size = written - image.offset;
    return true;
}

AnnotatedPdf::AnnotatedPdf(std::string path) : m_state(std::make_unique<State>(std::move(path))) {
    m_state->fd = unnamedTemporaryFile();
    if (m_state->fd < 0)
        AtomicFile::fail(m_state->path, std::string("temporary file: ") + std::strerror(errno));
}

AnnotatedPdf::~AnnotatedPdf() = default;

void AnnotatedPdf::addSheet(int width, int height, double dpi, const SheetRowSource& rows,
                            const std::string& title) {
    State& s = *m_state;
    if (width <= 0 || height <= 0)
        AtomicFile::fail(s.path, title + " is empty");
    SheetImage image;
    try {
        // Composed sheets hold a handful of colours, so four bits a pixel
        // almost always do; a sheet that holds more is encoded again.
        const std::uint64_t start = s.written;
        for (const int bits : {4, 8, 24}) {
            s.written = start;
            if (s.encode(width, height, rows, bits, image))
                break;
        }
    } catch (const std::bad_alloc&) {
        AtomicFile::fail(s.path, "out of memory");
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        AtomicFile::fail(s.path, e.what());
    }

    PdfDocument::Image pageImage;
    pageImage.width = width;
    pageImage.height = height;
    pageImage.bits = image.bits == 24 ? 8 : image.bits;
    for (const std::uint32_t colour : image.palette) {
        pageImage.palette += static_cast<char>(colour >> 16);
        pageImage.palette += static_cast<char>((colour >> 8) & 0xff);
        pageImage.palette += static_cast<char>(colour & 0xff);
    }
    pageImage.flateData = [fd = s.fd, offset = image.offset,
                           size = image.size](const ByteSink& sink) {
        readRange(fd, offset, size, sink);
    };
    // The page is the sheet at its physical size.
    s.pointsPerPixel = 72.0 / dpi;
    s.dpi = dpi;
    s.pageHeight = height * s.pointsPerPixel;
    const std::size_t page =
        s.pdf.addPage(width * s.pointsPerPixel, s.pageHeight, std::move(pageImage));
    s.sheets.push_back({page, {title, page, std::nullopt, {}}, {}});
}

void AnnotatedPdf::addChanges(const std::vector<compare::ChangeRegion>& changes) {
    State& s = *m_state;
    if (s.sheets.empty())
        return;
    SheetPage& sheet = s.sheets.back();
    const double k = s.pointsPerPixel;
    for (const compare::ChangeRegion& change : changes) {
        const compare::SheetBox& box = change.box;
        // The box in points, widened by the cloud's arcs and line, so that
        // the cloud goes around the change and covers none of it.
        const double margin = kCloudRadius + kCloudLine;
        PdfDocument::Cloud cloud;
        const double left = std::floor(box.x * k - margin);
        const double bottom = std::floor(s.pageHeight - (box.y + box.height) * k - margin);
        const double right = std::ceil((box.x + box.width) * k + margin);
        const double top = std::ceil(s.pageHeight - box.y * k + margin);
        cloud.rect = {left, bottom, right, top};
        cloud.inset = margin;
        cloud.title = "Change " + std::to_string(change.number);
        cloud.name = sheet.bookmark.title + ", change " + std::to_string(change.number);
        cloud.contents = changeDescription(change, s.dpi);
        cloud.colour = kCloudColour;
        cloud.lineWidth = kCloudLine;

        // Viewers that draw the border effect themselves draw it; the same
        // cloud is the annotation's appearance for those that draw only
        // that: arcs along the square inside the rectangle, bulging out.
        const double inset = kCloudLine / 2 + kCloudRadius;
        const std::array<std::array<double, 2>, 5> corners{{{left + inset, bottom + inset},
                                                            {right - inset, bottom + inset},
                                                            {right - inset, top - inset},
                                                            {left + inset, top - inset},
                                                            {left + inset, bottom + inset}}};
        cloud.start = {corners[0][0], corners[0][1]};
        for (std::size_t edge = 0; edge < 4; ++edge) {
            const double ax = corners[edge][0];
            const double ay = corners[edge][1];
            const double dx = corners[edge + 1][0] - ax;
            const double dy = corners[edge + 1][1] - ay;
            const double length = std::hypot(dx, dy);
            const int arcs =
                std::max(1, static_cast<int>(std::lround(length / (2 * kCloudRadius))));
            // The edges go anticlockwise, so outward is to their right.
            const double nx = length > 0 ? dy / length : 0;
            const double ny = length > 0 ? -dx / length : 0;
            // A half circle as one cubic: control points 4/3 of the radius
            // out from its ends.
            const double bulge = 4.0 / 3.0 * (length / arcs / 2);
            for (int i = 0; i < arcs; ++i) {
                const double px = ax + dx * i / arcs;
                const double py = ay + dy * i / arcs;
                const double qx = ax + dx * (i + 1) / arcs;
                const double qy = ay + dy * (i + 1) / arcs;
                cloud.curves.push_back(
                    {px + nx * bulge, py + ny * bulge, qx + nx * bulge, qy + ny * bulge, qx, qy});
            }
        }
        sheet.bookmark.children.push_back(
            {cloud.contents, sheet.page, std::make_pair(left, top), {}});
        sheet.clouds.push_back(std::move(cloud));
    }
}

void AnnotatedPdf::commit(const ComparisonSummary& summary) {
    State& s = *m_state;
    try {
        for (std::size_t index = 0; index < s.sheets.size(); ++index) {
            SheetPage& sheet = s.sheets[index];
            const std::optional<text::SheetWords>* words =
                index < summary.sheets.size() ? &summary.sheets[index].words : nullptr;
            for (std::size_t c = 0; c < sheet.clouds.size(); ++c) {
                PdfDocument::Cloud& cloud = sheet.clouds[c];
                if (words && *words && c < (*words)->regions.size()) {
                    const text::RegionWords& said = (*words)->regions[c];
                    const std::string line = changeWordsLine(said.change, said.movedOnly);
                    if (!line.empty())
                        cloud.contents += "\n" + line;
                }
                s.pdf.addCloud(sheet.page, cloud);
            }
        }
        // A sheet's bookmark opens its page, a change's its box.
        std::vector<PdfDocument::Bookmark> bookmarks;
        for (const SheetPage& sheet : s.sheets)
            bookmarks.push_back(sheet.bookmark);
        s.pdf.setBookmarks(bookmarks);
        AtomicFile file(s.path);
        s.pdf.write(
            [&file](const unsigned char* data, std::size_t size) { file.write(data, size); });
        file.commit();
    } catch (const std::bad_alloc&) {
        AtomicFile::fail(s.path, "out of memory");
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        AtomicFile::fail(s.path, e.what());
    }
}

} // namespace tessaline::app
