/*
 * Tests the parsing and reading of a PDF's text layer through Ghostscript. The parse tests feed
 * hand-made text-device markup and a PAGESIZE prologue to parseTextLayer directly. The reading
 * tests first build small PDFs with makePdf, then check readTextLayer against the rasterised
 * sheets from drawingFromPdf. They also check that drawingAndTextFromPdf gives the same pages and
 * words in one run, and that it falls back when the text pass or the whole run fails.
 */
#include "common/error.h"
#include "pdf/ghostscript.h"
#include "pdf/text_layer.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tessaline;
using pdf::TextPage;
using pdf::TextWord;

namespace {

// Flattens a page's words to their texts in order, so a whole page can be compared with a single
// EXPECT_EQ.
std::vector<std::string> texts(const TextPage& page) {
    std::vector<std::string> out;
    for (const TextWord& w : page.words)
        out.push_back(w.text);
    return out;
}

// A PDF made by Ghostscript from `postscript` (run after the page size is set).
bool makePdf(const QString& path, const QString& postscript) {
    QProcess gs;
    gs.start(QString::fromLatin1(test::ghostscript()),
             {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
              "-sOutputFile=" + QString(path).replace('%', QStringLiteral("%%")), "-c",
              postscript});
    // Closing stdin up front means Ghostscript cannot sit waiting for input after the -c commands.
    gs.closeWriteChannel();
    // A run still going after 60 seconds counts as a failure, the same as a nonzero exit.
    return gs.waitForFinished(60000) && gs.exitCode() == 0;
}

} // namespace

TEST(TextLayerParse, WordsBoxesAndOrder) {
    // Two spans as Ghostscript writes them, the lower one first, at 144 dpi
    // (2 pixels a point); the page's size printed by the prologue.
    const std::string text = R"(<page>
<span bbox="100 300 160 300" font="Helvetica" size="10.0000">
<char bbox="100 300 110 300" c="B"/>
<char bbox="110 300 120 300" c="&lt;"/>
<char bbox="120 300 130 300" c=" "/>
<char bbox="130 300 145 300" c="&#xc9;"/>
<char bbox="145 300 160 300" c="&amp;"/>
</span>
<span bbox="50 100 80 100" font="a" size="99" size="5">
<char bbox="50 100 65 100" c="T"/>
<char bbox="65 100 80 100" c="o"/>
</span>
</page>
<page>
<span bbox="40 200 40 140" font="Helvetica" size="10">
<char bbox="40 200 40 140" c="U"/>
<char bbox="40 200 40 140" c="P"/>
</span>
</page>
)";
    // The first PAGESIZE line sets page 1's size and the second sets page 2's; lines of any other
    // kind are ignored. At 144 dpi, 612 by 792 points become 1224 by 1584 pixels.
    const auto pages = pdf::parseTextLayer(text, "junk\nPAGESIZE 612 792 \nPAGESIZE 100 50\n", 144);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].width, 1224);
    EXPECT_EQ(pages[0].height, 1584);
    // The span at y=100 is above the one at y=300, so "To" comes first even though it is written
    // second. The space glyph at 120 to 130 splits the first span into two words.
    EXPECT_EQ(texts(pages[0]), (std::vector<std::string>{"To", "B<", "\xc3\x89&"}));
    const TextWord& b = pages[0].words[1];
    // Sizes are scaled from points to pixels, so 10 becomes 20, while the bbox numbers are kept as
    // given.
    EXPECT_EQ(b.size, 20.0);
    // The box spans B and < (x 100 to 120). Vertically it runs from 16 above the baseline 300 to 4
    // below it, so its height is 20, the word's size.
    EXPECT_EQ(b.box, (pdf::TextBox{100, 284, 120, 304}));
    // A font name may say anything; the size is the last one.
    EXPECT_EQ(pages[0].words[0].size, 10.0);
    // Turned text: the glyphs share the run; "up" is to the left.
    ASSERT_EQ(texts(pages[1]), std::vector<std::string>{"UP"});
    // Every glyph of this span has the same bbox, a vertical run from 200 up to 140. The word is
    // therefore flagged as not upright.
    EXPECT_FALSE(pages[1].words[0].upright);
    // For turned text the size is laid across x instead: 16 to the left of 40 and 4 to the right,
    // giving 24 to 44. The run itself gives 140 to 200 on the other axis.
    EXPECT_EQ(pages[1].words[0].box, (pdf::TextBox{24, 140, 44, 200}));
    // The second PAGESIZE line, 100 by 50 points, gives this page a width of 200 at 2 pixels a
    // point.
    EXPECT_EQ(pages[1].width, 200);
}

// Outside input: whatever it holds, the parser keeps to text and bounds.
TEST(TextLayerParse, HostileInput) {
    // Each case pairs markup with the words expected from all its pages together. An empty list
    // means nothing may be read.
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"nothing", "", {}},
        {"cut short",
         "<page>\n<span bbox=\"1 2 3 2\" size=\"10\">\n<char bbox=\"1 2 3 2\" c=\"A",
         {}},
        {"no page",
         "<span bbox=\"1 2 3 2\" size=\"1\"><char bbox=\"1 2 3 2\" c=\"A\"/></span>",
         {}},
        {"bad numbers",
         "<page><span bbox=\"nan 2 inf\" size=\"x\"><char bbox=\"1e999 2 3 2\" c=\"A\"/>"
         "<char bbox=\"1 2 3 2\" c=\"B\"/></span></page>",
         {"B"}},
        {"odd bytes and references",
         "<page><span bbox=\"0 9 9 9\" size=\"1\"><char bbox=\"0 9 1 9\" c=\"\xff\x01\"/>"
         "<char bbox=\"1 9 2 9\" c=\"&#0;&#xd800;&#x110000;&bogus;&\"/>"
         "<char bbox=\"2 9 3 9\" c=\"\xe2\x82\"/></span></page>",
         {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd&"
          "\xef\xbf\xbd\xef\xbf\xbd"}},
    };
    // Every case shares one prologue: a negative width and a huge height, then a PAGESIZE with no
    // numbers. Neither line may give a page a size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pages = pdf::parseTextLayer(c.text, "PAGESIZE -5 1e300\nPAGESIZE", 72);
        std::vector<std::string> words;
        for (const auto& page : pages) {
            // No page may take a size from the broken prologue, so its width stays 0.
            EXPECT_EQ(page.width, 0);
            for (const auto& w : page.words)
                words.push_back(w.text);
        }
        // A char with an unreadable bbox is dropped without losing the chars after it. That is why
        // "bad numbers" still yields B.
        EXPECT_EQ(words, c.words);
    }
    // One span of 1000 identical glyphs with no space between them, so the parser sees them all as
    // one word.
    std::string longWord = "<page><span bbox=\"0 9 9 9\" size=\"1\">";
    for (int k = 0; k < 1000; ++k)
        longWord += "<char bbox=\"0 9 1 9\" c=\"&#xe9;\"/>";
    // An empty prologue must not stop the page from being read.
    const auto pages = pdf::parseTextLayer(longWord, "", 72);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].words.size(), 1u);
    // The word is cut at kLongestWord bytes rather than growing with the input.
    EXPECT_EQ(pages[0].words[0].text.size(), pdf::kLongestWord);
}

// From a real PDF: the words in reading order, each box over the ink the
// rasterised sheet has there, the page's size that of the sheet, turned
// pages included.
TEST(TextLayer, ReadsWordsWhereTheInkIs) {
    // The directory and the PDF inside it are deleted when dir goes out of scope.
    QTemporaryDir dir;
    const QString pdf = dir.filePath("text.pdf");
    // Page 1 is 300 by 200 points and holds two lines of text plus "UP" turned by 90 degrees. Page
    // 2 is 200 by 300 points and is empty.
    ASSERT_TRUE(makePdf(pdf, "<< /PageSize [300 200] >> setpagedevice "
                             "/Helvetica findfont 12 scalefont setfont "
                             "200 20 moveto (A-101 SHEET) show 20 150 moveto (FIRST LINE) show "
                             "gsave 100 50 translate 90 rotate 0 0 moveto (UP) show grestore "
                             "showpage << /PageSize [200 300] >> setpagedevice showpage"));
    // The resolution is passed as a string, as it would be on Ghostscript's command line.
    const auto pages = pdf::readTextLayer(test::ghostscript(), pdf.toStdString(), "100");
    const auto sheets = pdf::drawingFromPdf(test::ghostscript(), pdf.toStdString(), "100");
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(sheets.size(), 2u);
    const compare::GraySheet first = sheets[0].toGray();
    for (std::size_t p = 0; p < 2; ++p) {
        // A text page must be the same size as the raster sheet, so a word box can index that
        // sheet's pixels directly.
        EXPECT_EQ(pages[p].width, sheets[p].width());
        EXPECT_EQ(pages[p].height, sheets[p].height());
    }
    // Reading order goes from the top of the page down: FIRST LINE at y=150, then UP at y=50, then
    // A-101 SHEET at y=20.
    EXPECT_EQ(texts(pages[0]), (std::vector<std::string>{"FIRST", "LINE", "UP", "A-101", "SHEET"}));
    EXPECT_TRUE(pages[1].words.empty());
    for (const TextWord& w : pages[0].words) {
        SCOPED_TRACE(w.text);
        int ink = 0;
        // The box edges are truncated to whole pixels, and the loops cover the rows and columns
        // inside the box.
        for (int y = static_cast<int>(w.box.top); y < static_cast<int>(w.box.bottom); ++y)
            for (int x = static_cast<int>(w.box.left); x < static_cast<int>(w.box.right); ++x)
                ink += first.row(y)[x] == 0;
        const double area = (w.box.right - w.box.left) * (w.box.bottom - w.box.top);
        // At least a tenth of the box must be black, showing the box lies over the glyphs and not
        // beside them.
        EXPECT_GT(ink, area / 10);
        // 12 points at 100 dpi is 12 × 100 / 72 ≈ 16.67 pixels.
        EXPECT_NEAR(w.size, 12 * 100 / 72.0, 0.01);
    }
}

// One Ghostscript run gives the pages as rasterising alone does, and the
// text layer as the text device alone does, to within the text device's
// own resolution of a point; the private folder, whose path goes into the
// run's PostScript, may have parentheses, a backslash and a '%' in it.
TEST(TextLayer, ReadWithThePagesInOneRunItIsTheTextLayerReadAlone) {
    QTemporaryDir dir;
    // The folder name holds parentheses, a '%' and a backslash, all of which are special in a
    // PostScript string or in Ghostscript's output path.
    const QString temporary = dir.filePath("tmp (50%) \\");
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QByteArray previous = qgetenv("TMPDIR");
    // Pointing TMPDIR at that folder sends the run's own temporary files into it.
    qputenv("TMPDIR", QFile::encodeName(temporary));
    const QString pdf = dir.filePath("text.pdf");
    ASSERT_TRUE(makePdf(pdf, "<< /PageSize [300 200] >> setpagedevice "
                             "/Helvetica findfont 12 scalefont setfont "
                             "200 20 moveto (A-101 SHEET) show 20 150 moveto (FIRST LINE) show "
                             "gsave 100 50 translate 90 rotate 0 0 moveto (UP) show grestore "
                             "showpage << /PageSize [200 300] >> setpagedevice showpage"));
    const std::string path = pdf.toStdString();
    const auto alone = pdf::readTextLayer(test::ghostscript(), path, "100");
    const auto sheets = pdf::drawingFromPdf(test::ghostscript(), path, "100");
    const pdf::PdfWithText both = pdf::drawingAndTextFromPdf(test::ghostscript(), path, "100");
    ASSERT_EQ(both.pages.size(), sheets.size());
    for (std::size_t p = 0; p < sheets.size(); ++p) {
        const compare::GraySheet a = sheets[p].toGray();
        const compare::GraySheet b = both.pages[p].toGray();
        ASSERT_EQ(a.byteCount(), b.byteCount());
        // The pages from the combined run must match the plain rasterising byte for byte.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.byteCount()), 0) << "page " << p;
    }
    ASSERT_TRUE(both.textLayer.has_value());
    ASSERT_EQ(both.textLayer->size(), alone.size());
    // One point in pixels at 100 dpi. The boxes may drift by up to two points from the text
    // device's own output.
    const double point = 100 / 72.0;
    for (std::size_t p = 0; p < alone.size(); ++p) {
        const TextPage& got = (*both.textLayer)[p];
        EXPECT_EQ(got.width, alone[p].width);
        EXPECT_EQ(got.height, alone[p].height);
        ASSERT_EQ(texts(got), texts(alone[p]));
        for (std::size_t w = 0; w < got.words.size(); ++w) {
            SCOPED_TRACE(got.words[w].text);
            EXPECT_NEAR(got.words[w].box.left, alone[p].words[w].box.left, 2 * point);
            EXPECT_NEAR(got.words[w].box.top, alone[p].words[w].box.top, 2 * point);
            EXPECT_NEAR(got.words[w].box.right, alone[p].words[w].box.right, 2 * point);
            EXPECT_NEAR(got.words[w].box.bottom, alone[p].words[w].box.bottom, 2 * point);
            EXPECT_EQ(got.words[w].upright, alone[p].words[w].upright);
        }
    }
    // The combined run must remove its temporary files, even from a folder with this name.
    EXPECT_TRUE(QDir(temporary).isEmpty());
    // TMPDIR is set back to its old value so later tests use the usual folder.
    qputenv("TMPDIR", previous);
}

// Whatever becomes of the text pass, the pages are read: a run that ends
// after rasterising gives no text layer, and a run that fails as a whole is
// left for rasterising alone.
TEST(TextLayer, ReadWithThePagesItNeverFailsThem) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("sheet.pdf");
    ASSERT_TRUE(makePdf(pdf, "<< /PageSize [300 200] >> setpagedevice "
                             "/Helvetica findfont 12 scalefont setfont "
                             "200 20 moveto (A-101) show showpage"));
    // Rasterising alone gives the reference pages that every fake must reproduce.
    const auto sheets = pdf::drawingFromPdf(test::ghostscript(), pdf.toStdString(), "100");
    const std::string real = test::ghostscript();
    const struct {
        const char* what;
        std::string script;
    } fakes[] = {
        {"the text pass never runs",
         "args=(); for a in \"$@\"; do args+=(\"$a\"); [[ $a != -* ]] && break; done\n"
         "\"" +
             real + "\" \"${args[@]}\"; exit 1\n"},
        {"a run with a text pass fails",
         "for a in \"$@\"; do [[ $a == --permit-file-write=* ]] && exit 1; done\n"
         "exec \"" +
             real + "\" \"$@\"\n"},
    };
    for (const auto& fake : fakes) {
        SCOPED_TRACE(fake.what);
        // The same script file is overwritten for each fake. Truncate clears what the previous
        // fake wrote.
        const QString script = dir.filePath("gs.sh");
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("#!/bin/bash\n" + fake.script).c_str());
        file.close();
        // The script is made executable so it can stand in for the Ghostscript binary.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const pdf::PdfWithText both =
            pdf::drawingAndTextFromPdf(script.toStdString(), pdf.toStdString(), "100");
        // In both cases no text layer is reported, but the pages still match plain rasterising.
        EXPECT_FALSE(both.textLayer.has_value());
        ASSERT_EQ(both.pages.size(), sheets.size());
        const compare::GraySheet a = sheets[0].toGray();
        const compare::GraySheet b = both.pages[0].toGray();
        ASSERT_EQ(a.byteCount(), b.byteCount());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.byteCount()), 0);
    }
}

TEST(TextLayer, FailsAsRasterisingDoes) {
    QTemporaryDir dir;
    // A temporary folder of this test's own, to see that nothing is left in it.
    QTemporaryDir temp;
    const QByteArray previous = qgetenv("TMPDIR");
    // TMPDIR points at a folder of this test's own, so leftover files can be found afterwards.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const QString notPdf = dir.filePath("note.pdf");
    QFile f(notPdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file has a .pdf name but holds PostScript, which must be rejected rather than run.
    f.write("%!PS\n(hello) print\n");
    f.close();
    try {
        pdf::readTextLayer(test::ghostscript(), notPdf.toStdString(), "100");
        FAIL() << "read a PostScript file";
    } catch (const Error& e) {
        // rfind at position 0 tests that the message begins with "Not a PDF file".
        EXPECT_EQ(std::string(e.what()).rfind("Not a PDF file", 0), 0u) << e.what();
    }
    // A Ghostscript path that does not exist must throw Error.
    EXPECT_THROW(
        pdf::readTextLayer(dir.filePath("no-gs").toStdString(), notPdf.toStdString(), "100"),
        Error);
    // A resolution string that is not a plain number must also throw Error.
    EXPECT_THROW(pdf::readTextLayer(test::ghostscript(), notPdf.toStdString(), "1x"), Error);
    // None of the three failures may leave temporary files behind.
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
    qputenv("TMPDIR", previous);
}
