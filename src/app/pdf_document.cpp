/*
 * Builds a PDF in memory with qpdf, starting from an empty document. addPage makes one image
 * XObject and a content stream that scales it over a new page. addCloud hangs a Square annotation
 * with a cloudy border and a drawn appearance on a page, and setBookmarks puts an outline tree on
 * the catalog. Pages are named by the index addPage returns, which State keeps beside the QPDF
 * object, so pages must be added before clouds or bookmarks refer to them. Image bytes are not
 * held: write streams the file through ToSink to the caller's sink, and ImageData asks each
 * image's callback for its bytes at that moment.
 */
#include "app/pdf_document.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <initializer_list>
#include <utility>

namespace tessaline::app {

namespace {

using Object = QPDFObjectHandle;

// A PDF real written with at most three decimals and trailing zeros dropped, so 0.1234 is written
// as 0.123.
Object real(double value) {
    return Object::newReal(value, 3, true);
}

// Rectangles, colours and border insets all become arrays of such reals.
Object realArray(std::initializer_list<double> values) {
    std::vector<Object> items;
    for (const double value : values)
        items.push_back(real(value));
    return Object::newArray(items);
}

// Numbers and operators of a content stream, each token as qpdf spells it.
class ContentText {
public:
    // Numbers go through real(), so content streams use the same three-decimal spelling as the
    // object reals; operators and names are unparsed by qpdf.
    ContentText& operator<<(double value) { return token(real(value).unparse()); }
    ContentText& operator<<(const char* op) { return token(Object::newOperator(op).unparse()); }
    ContentText& name(const char* value) { return token(Object::newName(value).unparse()); }
    std::string text() const { return m_text; }

private:
    // Each token is followed by a separator: a line break when the text's length modulo 72 is
    // above 60, else a space; at length 130 (58) a space follows, at 135 (63) a break.
    ContentText& token(const std::string& text) {
        m_text += text;
        m_text += m_text.size() % 72 > 60 ? '\n' : ' ';
        return *this;
    }
    std::string m_text;
};

// Hands qpdf an image's compressed bytes when it writes the stream.
class ImageData : public Object::StreamDataProvider {
public:
    explicit ImageData(std::function<void(const ByteSink&)> data) : m_data(std::move(data)) {}
    // qpdf calls this whenever it writes the stream: the callback pushes the compressed bytes into
    // the pipeline in as many pieces as it likes, then finish ends the stream's data.
    void provideStreamData(QPDFObjGen const& /*og*/, Pipeline* pipeline) override {
        m_data([pipeline](const unsigned char* bytes, std::size_t size) {
            pipeline->write(bytes, size);
        });
        pipeline->finish();
    }

private:
    std::function<void(const ByteSink&)> m_data;
};

// A qpdf Pipeline that hands every write to a ByteSink; it holds only a reference, so the sink
// must outlive it, as `out` does in write(); finish has nothing to flush.
class ToSink : public Pipeline {
public:
    explicit ToSink(const ByteSink& sink) : Pipeline("output", nullptr), m_sink(sink) {}
    void write(unsigned char const* data, size_t len) override { m_sink(data, len); }
    void finish() override {}

private:
    const ByteSink& m_sink;
};

} // namespace

// The document and its pages in the order added, so pages[i] is the page addPage returned i for.
struct PdfDocument::State {
    QPDF pdf;
    std::vector<Object> pages;
};

PdfDocument::PdfDocument() : m_state(std::make_unique<State>()) {
    // qpdf needs a document before objects and pages can be made; emptyPDF gives one with an empty
    // page tree.
    m_state->pdf.emptyPDF();
}

PdfDocument::~PdfDocument() = default;

std::size_t PdfDocument::addPage(double width, double height, Image image) {
    QPDF& pdf = m_state->pdf;
    Object stream = Object::newStream(&pdf);
    // The data is zlib-compressed already, so the stream declares /FlateDecode with no decode
    // parameters; the provider is asked for the bytes only when the file is written.
    stream.replaceStreamData(std::make_shared<ImageData>(std::move(image.flateData)),
                             Object::newName("/FlateDecode"), Object::newNull());
    Object colourSpace = Object::newName("/DeviceRGB");
    // With a palette the samples index it: /Indexed over RGB whose highest index is
    // palette.size()/3 - 1, so a 48-byte palette of 16 colours gives 15.
    if (!image.palette.empty())
        colourSpace = Object::newArray(
            {Object::newName("/Indexed"), Object::newName("/DeviceRGB"),
             Object::newInteger(static_cast<long long>(image.palette.size() / 3) - 1),
             Object::newString(image.palette)});
    Object dict = stream.getDict();
    dict.replaceKey("/Type", Object::newName("/XObject"));
    dict.replaceKey("/Subtype", Object::newName("/Image"));
    dict.replaceKey("/Width", Object::newInteger(image.width));
    dict.replaceKey("/Height", Object::newInteger(image.height));
    dict.replaceKey("/ColorSpace", colourSpace);
    dict.replaceKey("/BitsPerComponent", Object::newInteger(image.bits));

    ContentText content;
    // An image is drawn into the unit square, so the matrix width 0 0 height 0 0 stretches it over
    // the whole page; q and Q confine that matrix to the drawing.
    content << "q" << width << 0.0 << 0.0 << height << 0.0 << 0.0 << "cm";
    content.name("/Sheet") << "Do"
                           << "Q";
    // /Annots starts as an empty array so addCloud can append to it directly.
    Object page = pdf.makeIndirectObject(Object::newDictionary(
        {{"/Type", Object::newName("/Page")},
         {"/MediaBox", realArray({0.0, 0.0, width, height})},
         {"/Resources",
          Object::newDictionary({{"/XObject", Object::newDictionary({{"/Sheet", stream}})}})},
         {"/Contents", Object::newStream(&pdf, content.text())},
         {"/Annots", Object::newArray()}}));
    // false puts the page at the end of the page tree.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    // The page now last in the document is stored; its position in pages is the index returned,
    // and it matches the page's place in the file because addPage is the only place that adds
    // pages.
    m_state->pages.push_back(pdf.getAllPages().back());
    return m_state->pages.size() - 1;
}

void PdfDocument::addCloud(std::size_t pageIndex, const Cloud& cloud) {
    QPDF& pdf = m_state->pdf;
    // at() throws std::out_of_range for an index addPage never returned.
    Object page = m_state->pages.at(pageIndex);
    const auto [left, bottom, right, top] = cloud.rect;
    // Stroke colour, line width, round caps and joins (1 J, 1 j), then a move to the cloud's
    // start; each curve goes on from where the last ended, and S strokes the whole path.
    ContentText path;
    path << cloud.colour[0] << cloud.colour[1] << cloud.colour[2] << "RG" << cloud.lineWidth << "w"
         << 1.0 << "J" << 1.0 << "j" << cloud.start.first << cloud.start.second << "m";
    for (const Curve& c : cloud.curves)
        path << c.x1 << c.y1 << c.x2 << c.y2 << c.x3 << c.y3 << "c";
    path << "S";
    // The same path as a form XObject bounded by the annotation's rectangle serves as its normal
    // appearance (/AP /N).
    Object appearance = Object::newStream(&pdf, path.text());
    appearance.getDict().replaceKey("/Type", Object::newName("/XObject"));
    appearance.getDict().replaceKey("/Subtype", Object::newName("/Form"));
    appearance.getDict().replaceKey("/BBox", realArray({left, bottom, right, top}));
    // /BE with style /C and intensity 1 asks viewers that draw the border themselves for a cloudy
    // one, inset by `inset` on all four sides through /RD; /P ties the annotation to its page.
    Object annot = pdf.makeIndirectObject(Object::newDictionary(
        {{"/Type", Object::newName("/Annot")},
         {"/Subtype", Object::newName("/Square")},
         {"/Rect", realArray({left, bottom, right, top})},
         {"/RD", realArray({cloud.inset, cloud.inset, cloud.inset, cloud.inset})},
         {"/Contents", Object::newUnicodeString(cloud.contents)},
         {"/T", Object::newUnicodeString(cloud.title)},
         {"/NM", Object::newUnicodeString(cloud.name)},
         {"/C", realArray({cloud.colour[0], cloud.colour[1], cloud.colour[2]})},
         {"/BS", Object::newDictionary({{"/W", real(cloud.lineWidth)}})},
         {"/BE",
          Object::newDictionary({{"/S", Object::newName("/C")}, {"/I", Object::newInteger(1)}})},
         {"/F", Object::newInteger(4)},
         {"/P", page},
         {"/AP", Object::newDictionary({{"/N", appearance}})}}));
    // The annotation joins the page's list, which addPage created empty.
    page.getKey("/Annots").appendItem(annot);
}

void PdfDocument::setBookmarks(const std::vector<Bookmark>& bookmarks) {
    QPDF& pdf = m_state->pdf;
    // Declared before it is assigned so the lambda can call itself for a bookmark's children.
    std::function<void(Object, const std::vector<Bookmark>&)> addBeneath;
    addBeneath = [&](Object parent, const std::vector<Bookmark>& list) {
        std::vector<Object> items;
        for (const Bookmark& bookmark : list) {
            // at() throws for a bookmark on a page that was never added.
            Object page = m_state->pages.at(bookmark.page);
            // /XYZ with left, top and a null zoom keeps the viewer's zoom; without a point, /Fit
            // shows the whole page.
            Object destination =
                bookmark.at
                    ? Object::newArray({page, Object::newName("/XYZ"), real(bookmark.at->first),
                                        real(bookmark.at->second), Object::newNull()})
                    : Object::newArray({page, Object::newName("/Fit")});
            Object item = pdf.makeIndirectObject(
                Object::newDictionary({{"/Title", Object::newUnicodeString(bookmark.title)},
                                       {"/Dest", destination},
                                       {"/Parent", parent}}));
            // Children are linked beneath the item first, with the item as their /Parent; three
            // children then give it a /Count of -3, the negative marking it closed.
            addBeneath(item, bookmark.children);
            // Closed: a bookmark's children show when it is opened.
            if (!bookmark.children.empty())
                item.replaceKey("/Count", Object::newInteger(
                                              -static_cast<long long>(bookmark.children.size())));
            items.push_back(item);
        }
        // Siblings are chained both ways with /Prev and /Next; the first has no /Prev and the last
        // no /Next.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                items[i].replaceKey("/Prev", items[i - 1]);
            if (i + 1 < items.size())
                items[i].replaceKey("/Next", items[i + 1]);
        }
        // An empty list leaves the parent with no /First and /Last.
        if (!items.empty()) {
            parent.replaceKey("/First", items.front());
            parent.replaceKey("/Last", items.back());
        }
    };
    Object outlines =
        pdf.makeIndirectObject(Object::newDictionary({{"/Type", Object::newName("/Outlines")}}));
    addBeneath(outlines, bookmarks);
    // The root's /Count is the number of top-level bookmarks, which show because no closed item
    // holds them.
    outlines.replaceKey("/Count", Object::newInteger(static_cast<long long>(bookmarks.size())));
    Object root = pdf.getRoot();
    root.replaceKey("/Outlines", outlines);
    // Viewers open with the bookmarks panel showing.
    root.replaceKey("/PageMode", Object::newName("/UseOutlines"));
}

void PdfDocument::write(const ByteSink& out) {
    ToSink output(out);
    QPDFWriter writer(m_state->pdf);
    // Output goes through ToSink to `out`, not to a file.
    writer.setOutputPipeline(&output);
    writer.setMinimumPDFVersion("1.7");
    // The identifier is derived from content, decode level none passes the compressed image
    // streams through untouched, and generated object streams pack the other objects compressed.
    writer.setDeterministicID(true);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
}

} // namespace tessaline::app
