#include "app/annotated_pdf.h"

#include "app/change_texts.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_util.h"
#include "common/parallel.h"

#include <QDir>
#include <QFile>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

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

using Object = QPDFObjectHandle;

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

// Hands qpdf an image's compressed bytes from the temporary file when it
// writes the stream, so that no image is ever held whole.
class FileRange : public Object::StreamDataProvider {
public:
    FileRange(int fd, std::uint64_t offset, std::uint64_t size)
        : m_fd(fd), m_offset(offset), m_size(size) {}
    void provideStreamData(QPDFObjGen const& /*og*/, Pipeline* pipeline) override {
        std::vector<unsigned char> buffer(std::size_t{1} << 16);
        std::uint64_t done = 0;
        while (done < m_size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_size - done));
            const ssize_t got =
                ::pread(m_fd, buffer.data(), want, static_cast<off_t>(m_offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw std::runtime_error(got < 0 ? std::strerror(errno)
                                                 : "the temporary file is shorter than written");
            pipeline->write(buffer.data(), static_cast<std::size_t>(got));
            done += static_cast<std::uint64_t>(got);
        }
        pipeline->finish();
    }

private:
    int m_fd;
    std::uint64_t m_offset;
    std::uint64_t m_size;
};

// What qpdf writes goes into the file that appears whole at commit.
class ToAtomicFile : public Pipeline {
public:
    explicit ToAtomicFile(AtomicFile& file) : Pipeline("output", nullptr), m_file(file) {}
    void write(unsigned char const* data, size_t len) override { m_file.write(data, len); }
    void finish() override {}

private:
    AtomicFile& m_file;
};

// Numbers and operators of a content stream, each token as qpdf spells it.
class ContentText {
public:
    ContentText& operator<<(double value) {
        return token(Object::newReal(value, 3, true).unparse());
    }
    ContentText& operator<<(const char* op) { return token(Object::newOperator(op).unparse()); }
    ContentText& name(const char* value) { return token(Object::newName(value).unparse()); }
    std::string text() const { return m_text; }

private:
    ContentText& token(const std::string& text) {
        m_text += text;
        m_text += m_text.size() % 72 > 60 ? '\n' : ' ';
        return *this;
    }
    std::string m_text;
};

Object realArray(std::initializer_list<double> values) {
    std::vector<Object> items;
    for (const double value : values)
        items.push_back(Object::newReal(value, 3, true));
    return Object::newArray(items);
}

// A change bookmark: its title and where on its page it points, in points.
struct ChangeMark {
    std::string title;
    double left = 0;
    double top = 0;
};

struct SheetPage {
    Object page;
    std::string title;
    std::vector<ChangeMark> changes;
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
    QPDF pdf;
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
    const int bandRows = static_cast<int>(std::clamp<std::size_t>(
        kBandBytes / stride, 1, static_cast<std::size_t>(height)));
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
    m_state->pdf.emptyPDF();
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

    QPDF& pdf = s.pdf;
    Object stream = Object::newStream(&pdf);
    stream.replaceStreamData(std::make_shared<FileRange>(s.fd, image.offset, image.size),
                             Object::newName("/FlateDecode"), Object::newNull());
    Object colourSpace = Object::newName("/DeviceRGB");
    if (!image.palette.empty()) {
        std::string table;
        for (const std::uint32_t colour : image.palette) {
            table += static_cast<char>(colour >> 16);
            table += static_cast<char>((colour >> 8) & 0xff);
            table += static_cast<char>(colour & 0xff);
        }
        colourSpace = Object::newArray(
            {Object::newName("/Indexed"), Object::newName("/DeviceRGB"),
             Object::newInteger(static_cast<long long>(image.palette.size()) - 1),
             Object::newString(table)});
    }
    Object dict = stream.getDict();
    dict.replaceKey("/Type", Object::newName("/XObject"));
    dict.replaceKey("/Subtype", Object::newName("/Image"));
    dict.replaceKey("/Width", Object::newInteger(width));
    dict.replaceKey("/Height", Object::newInteger(height));
    dict.replaceKey("/ColorSpace", colourSpace);
    dict.replaceKey("/BitsPerComponent", Object::newInteger(image.bits == 24 ? 8 : image.bits));

    // The page is the sheet at its physical size.
    s.pointsPerPixel = 72.0 / dpi;
    s.dpi = dpi;
    const double pageWidth = width * s.pointsPerPixel;
    s.pageHeight = height * s.pointsPerPixel;
    ContentText content;
    content << "q" << pageWidth << 0.0 << 0.0 << s.pageHeight << 0.0 << 0.0 << "cm";
    content.name("/Sheet") << "Do" << "Q";
    Object page = pdf.makeIndirectObject(Object::newDictionary(
        {{"/Type", Object::newName("/Page")},
         {"/MediaBox", realArray({0.0, 0.0, pageWidth, s.pageHeight})},
         {"/Resources",
          Object::newDictionary({{"/XObject", Object::newDictionary({{"/Sheet", stream}})}})},
         {"/Contents", Object::newStream(&pdf, content.text())},
         {"/Annots", Object::newArray()}}));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    s.sheets.push_back({pdf.getAllPages().back(), title, {}});
}

void AnnotatedPdf::addChanges(const std::vector<compare::ChangeRegion>& changes) {
    State& s = *m_state;
    if (s.sheets.empty())
        return;
    SheetPage& sheet = s.sheets.back();
    QPDF& pdf = s.pdf;
    const double k = s.pointsPerPixel;
    Object annots = sheet.page.getKey("/Annots");
    for (const compare::ChangeRegion& change : changes) {
        const compare::SheetBox& box = change.box;
        // The box in points, widened by the cloud's arcs and line, so that
        // the cloud goes around the change and covers none of it.
        const double margin = kCloudRadius + kCloudLine;
        const double x0 = box.x * k;
        const double x1 = (box.x + box.width) * k;
        const double y0 = s.pageHeight - (box.y + box.height) * k;
        const double y1 = s.pageHeight - box.y * k;
        const double left = std::floor(x0 - margin);
        const double bottom = std::floor(y0 - margin);
        const double right = std::ceil(x1 + margin);
        const double top = std::ceil(y1 + margin);

        // Viewers that draw the border effect themselves draw it; the
        // appearance stream below is the same cloud for those that draw
        // only what an annotation's appearance says.
        ContentText cloud;
        cloud << kCloudColour[0] << kCloudColour[1] << kCloudColour[2] << "RG" << kCloudLine
              << "w" << 1.0 << "J" << 1.0 << "j";
        const double inset = kCloudLine / 2 + kCloudRadius;
        const std::array<std::array<double, 2>, 5> corners{{{left + inset, bottom + inset},
                                                             {right - inset, bottom + inset},
                                                             {right - inset, top - inset},
                                                             {left + inset, top - inset},
                                                             {left + inset, bottom + inset}}};
        cloud << corners[0][0] << corners[0][1] << "m";
        for (std::size_t edge = 0; edge < 4; ++edge) {
            const double ax = corners[edge][0];
            const double ay = corners[edge][1];
            const double dx = corners[edge + 1][0] - ax;
            const double dy = corners[edge + 1][1] - ay;
            const double length = std::hypot(dx, dy);
            const int arcs = std::max(1, static_cast<int>(std::lround(length / (2 * kCloudRadius))));
            // Outward: the edges go anticlockwise, so outward is to the right.
            const double nx = length > 0 ? dy / length : 0;
            const double ny = length > 0 ? -dx / length : 0;
            const double bulge = 4.0 / 3.0 * (length / arcs / 2);
            for (int i = 0; i < arcs; ++i) {
                const double px = ax + dx * i / arcs;
                const double py = ay + dy * i / arcs;
                const double qx = ax + dx * (i + 1) / arcs;
                const double qy = ay + dy * (i + 1) / arcs;
                cloud << px + nx * bulge << py + ny * bulge << qx + nx * bulge << qy + ny * bulge
                      << qx << qy << "c";
            }
        }
        cloud << "S";
        Object appearance = Object::newStream(&pdf, cloud.text());
        appearance.getDict().replaceKey("/Type", Object::newName("/XObject"));
        appearance.getDict().replaceKey("/Subtype", Object::newName("/Form"));
        appearance.getDict().replaceKey("/BBox", realArray({left, bottom, right, top}));

        const std::string text = changeDescription(change, s.dpi);
        const double rd = margin;
        Object annot = pdf.makeIndirectObject(Object::newDictionary(
            {{"/Type", Object::newName("/Annot")},
             {"/Subtype", Object::newName("/Square")},
             {"/Rect", realArray({left, bottom, right, top})},
             {"/RD", realArray({rd, rd, rd, rd})},
             {"/Contents", Object::newUnicodeString(text)},
             {"/T", Object::newUnicodeString("Change " + std::to_string(change.number))},
             {"/NM", Object::newUnicodeString(sheet.title + ", change " +
                                              std::to_string(change.number))},
             {"/C", realArray({kCloudColour[0], kCloudColour[1], kCloudColour[2]})},
             {"/BS", Object::newDictionary({{"/W", Object::newReal(kCloudLine, 2, true)}})},
             {"/BE", Object::newDictionary(
                         {{"/S", Object::newName("/C")}, {"/I", Object::newInteger(1)}})},
             {"/F", Object::newInteger(4)},
             {"/P", sheet.page},
             {"/AP", Object::newDictionary({{"/N", appearance}})}}));
        annots.appendItem(annot);
        sheet.changes.push_back({text, left, top});
    }
}

void AnnotatedPdf::commit() {
    State& s = *m_state;
    QPDF& pdf = s.pdf;
    try {
        // The bookmarks: a sheet's opens its page, a change's its box.
        Object outlines = pdf.makeIndirectObject(
            Object::newDictionary({{"/Type", Object::newName("/Outlines")}}));
        const auto link = [&pdf](Object parent, std::vector<Object>& items) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                items[i].replaceKey("/Parent", parent);
                if (i > 0)
                    items[i].replaceKey("/Prev", items[i - 1]);
                if (i + 1 < items.size())
                    items[i].replaceKey("/Next", items[i + 1]);
            }
            if (!items.empty()) {
                parent.replaceKey("/First", items.front());
                parent.replaceKey("/Last", items.back());
            }
            (void)pdf;
        };
        std::vector<Object> sheetItems;
        for (const SheetPage& sheet : s.sheets) {
            Object item = pdf.makeIndirectObject(Object::newDictionary(
                {{"/Title", Object::newUnicodeString(sheet.title)},
                 {"/Dest", Object::newArray({sheet.page, Object::newName("/Fit")})}}));
            std::vector<Object> changeItems;
            for (const ChangeMark& change : sheet.changes)
                changeItems.push_back(pdf.makeIndirectObject(Object::newDictionary(
                    {{"/Title", Object::newUnicodeString(change.title)},
                     {"/Dest", Object::newArray({sheet.page, Object::newName("/XYZ"),
                                                 Object::newReal(change.left, 3, true),
                                                 Object::newReal(change.top, 3, true),
                                                 Object::newNull()})}})));
            link(item, changeItems);
            // Closed: a sheet's changes show when it is opened.
            if (!changeItems.empty())
                item.replaceKey("/Count",
                                Object::newInteger(-static_cast<long long>(changeItems.size())));
            sheetItems.push_back(item);
        }
        link(outlines, sheetItems);
        outlines.replaceKey("/Count",
                            Object::newInteger(static_cast<long long>(sheetItems.size())));
        Object root = pdf.getRoot();
        root.replaceKey("/Outlines", outlines);
        root.replaceKey("/PageMode", Object::newName("/UseOutlines"));

        AtomicFile file(s.path);
        ToAtomicFile output(file);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&output);
        writer.setMinimumPDFVersion("1.7");
        // The same comparison gives the same file.
        writer.setDeterministicID(true);
        // The images are compressed already; their bytes go through as they
        // are.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.write();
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
