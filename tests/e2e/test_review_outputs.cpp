// The outputs that reviewers forward (--pdf, --web-report) and --report-only,
// through the real executable: the PDF is checked by qpdf, read back with
// libqpdf (its annotations against the report's changes, its bookmarks) and
// rendered by Ghostscript to the pixels of the TIFF result.

#include "run_tessaline.h"
#include "support/tiff_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using tessaline::test::Outcome;
using tessaline::test::TiffPage;

constexpr int kDpi = 150;

// A page of 8-bit gray at kDpi, white, with the given boxes of ink (value
// `ink` each): x, y, width, height.
struct InkBox {
    int x, y, width, height;
    std::uint8_t ink = 0;
};
TiffPage grayPage(int width, int height, const std::vector<InkBox>& boxes) {
    TiffPage page;
    page.width = width;
    page.height = height;
    page.dotsPerInch = kDpi;
    page.data.assign(static_cast<std::size_t>(width) * height, 255);
    for (const InkBox& box : boxes)
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                page.data[static_cast<std::size_t>(y) * width + x] = box.ink;
    return page;
}

// A page whose ink is a gradient of every gray value, across or down: two
// such sheets compose to more colours than an index of 256 has room for.
TiffPage gradientPage(int width, int height, bool down) {
    TiffPage page = grayPage(width, height, {});
    for (int y = 40; y < 296; ++y)
        for (int x = 0; x < 512 && x < width; ++x)
            page.data[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(down ? y - 40 : x / 2);
    return page;
}

QJsonObject readJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::vector<QImage> tiffPages(const QString& path) {
    QImageReader reader(path);
    std::vector<QImage> pages;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        pages.push_back(reader.read().convertToFormat(QImage::Format_RGB888));
        reader.jumpToNextImage();
    }
    return pages;
}

// Each page of the PDF rendered by Ghostscript at `dpi`, annotations left
// out, as RGB images.
std::vector<QImage> renderedPages(const QString& pdf, int dpi, const QString& folder) {
    QProcess gs;
    gs.start(QStringLiteral("gs"),
             {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dShowAnnots=false",
              "-sDEVICE=ppmraw", QStringLiteral("-r%1").arg(dpi),
              "-sOutputFile=" + QDir(folder).filePath("page%03d.ppm"), pdf});
    EXPECT_TRUE(gs.waitForFinished(60000));
    EXPECT_EQ(gs.exitCode(), 0) << gs.readAllStandardError().toStdString();
    std::vector<QImage> pages;
    for (int i = 1;; ++i) {
        const QString name = QDir(folder).filePath(QStringLiteral("page%1.ppm").arg(i, 3, 10, QChar('0')));
        if (!QFile::exists(name))
            break;
        pages.push_back(QImage(name).convertToFormat(QImage::Format_RGB888));
    }
    return pages;
}

// Pixels where two images of one size differ.
long long differingPixels(const QImage& a, const QImage& b) {
    long long count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            count += std::memcmp(p + 3 * x, q + 3 * x, 3) != 0 ? 1 : 0;
    }
    return count;
}

std::string textOf(QPDFObjectHandle string) {
    return string.isString() ? string.getUTF8Value() : std::string();
}

class ReviewOutputs : public tessaline::test::RunFolders {
protected:
    void SetUp() override {
        RunFolders::SetUp();
        // Sheet 1: a box moved and one added; sheet 2: a box gone; sheet 3:
        // gradients that compose to hundreds of colours.
        ASSERT_TRUE(tessaline::test::writeTiff(
            file("old.tif"), {grayPage(600, 400, {{50, 50, 100, 40}, {400, 300, 60, 60, 128}}),
                              grayPage(600, 400, {{200, 100, 80, 80}}), gradientPage(600, 400, true)}));
        ASSERT_TRUE(tessaline::test::writeTiff(
            file("new.tif"),
            {grayPage(600, 400, {{60, 50, 100, 40}, {400, 300, 60, 60, 128}, {300, 200, 20, 20}}),
             grayPage(600, 400, {}), gradientPage(600, 400, false)}));
    }
};

TEST_F(ReviewOutputs, PdfShowsTheResultWithAnAnnotationForEveryChange) {
    // Streamed, read whole (a filter), and as drawing sets: the three ways
    // a batch run writes its sheets.
    const std::vector<QStringList> extras = {{}, {"--ink-tolerance", "0"}, {"--match-sheets"}};
    for (const QStringList& extra : extras) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        const QString folder = dir.filePath("render" + QString::number(&extra - extras.data()));
        QDir().mkpath(folder);
        QFile::remove(file("out.pdf"));
        const Outcome outcome =
            run(QStringList{"-t", "-1", "old.tif", "-2", "new.tif", "-o", "out.tif", "--pdf",
                            "out.pdf", "--report", "report.json"} +
                extra);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

        QProcess check;
        check.start(QStringLiteral("qpdf"), {"--check", file("out.pdf")});
        ASSERT_TRUE(check.waitForFinished(30000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();

        const QJsonObject report = readJson(file("report.json"));
        EXPECT_EQ(report["options"].toObject()["pdf"].toString(), "out.pdf");
        const QJsonArray sheets = report["sheets"].toArray();
        QPDF pdf;
        pdf.processFile(QFile::encodeName(file("out.pdf")).constData());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        ASSERT_EQ(pages.size(), static_cast<std::size_t>(sheets.size()));
        int annotations = 0;
        std::set<std::string> colourSpaces;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            for (auto [name, image] : pages[i].getImages()) {
                QPDFObjectHandle space = image.getDict().getKey("/ColorSpace");
                colourSpaces.insert(space.isArray() ? space.getArrayItem(0).getName()
                                                    : space.getName());
            }
            const QJsonObject sheet = sheets[static_cast<qsizetype>(i)].toObject();
            const QPDFObjectHandle::Rectangle media = pages[i].getMediaBox().getArrayAsRectangle();
            // The page is the sheet at its size.
            EXPECT_NEAR(media.urx, sheet["width"].toInt() * 72.0 / kDpi, 0.01);
            EXPECT_NEAR(media.ury, sheet["height"].toInt() * 72.0 / kDpi, 0.01);
            const QJsonArray changes = sheet["changes"].toArray();
            std::vector<QPDFAnnotationObjectHelper> annots = pages[i].getAnnotations();
            ASSERT_EQ(annots.size(), static_cast<std::size_t>(changes.size()));
            for (std::size_t c = 0; c < annots.size(); ++c) {
                const QJsonObject change = changes[static_cast<qsizetype>(c)].toObject();
                QPDFObjectHandle annot = annots[c].getObjectHandle();
                EXPECT_EQ(annots[c].getSubtype(), "/Square");
                EXPECT_EQ(annot.getKey("/BE").getKey("/S").getName(), "/C");
                const std::string number = std::to_string(change["number"].toInt());
                EXPECT_EQ(textOf(annot.getKey("/T")), "Change " + number);
                EXPECT_EQ(textOf(annot.getKey("/Contents")).rfind("Change " + number + ": ", 0),
                          0u);
                // The rectangle covers the change's box, in points from the
                // page's lower left corner.
                const QJsonArray box = change["box"].toArray();
                const double k = 72.0 / kDpi;
                const QPDFObjectHandle::Rectangle rect = annots[c].getRect();
                EXPECT_LE(rect.llx, box[0].toInt() * k);
                EXPECT_GE(rect.urx, (box[0].toInt() + box[2].toInt()) * k);
                EXPECT_LE(rect.lly, media.ury - (box[1].toInt() + box[3].toInt()) * k);
                EXPECT_GE(rect.ury, media.ury - box[1].toInt() * k);
            }
            annotations += static_cast<int>(annots.size());
        }
        EXPECT_EQ(annotations, report["changes"].toInt());
        // The few colours of a drawing's sheets go in an index; the sheet
        // of gradients in RGB (matched as sets, the two gradients are too
        // unlike to pair, and each stands alone).
        if (!extra.contains("--match-sheets")) {
            EXPECT_EQ(colourSpaces, (std::set<std::string>{"/Indexed", "/DeviceRGB"}));
        }
        EXPECT_GT(annotations, 0);

        // A bookmark names every sheet, and each of its changes beneath it.
        std::vector<QPDFOutlineObjectHelper> outlines =
            QPDFOutlineDocumentHelper(pdf).getTopLevelOutlines();
        ASSERT_EQ(outlines.size(), pages.size());
        for (std::size_t i = 0; i < outlines.size(); ++i) {
            EXPECT_EQ(outlines[i].getTitle().rfind("Sheet " + std::to_string(i + 1), 0), 0u);
            EXPECT_EQ(outlines[i].getKids().size(),
                      static_cast<std::size_t>(
                          sheets[static_cast<qsizetype>(i)]["changes"].toArray().size()));
        }

        // Ghostscript at the sheets' resolution gives the result's pixels:
        // a page of N / dpi inches has N pixels, and each image pixel covers
        // one device pixel, so nothing is resampled and the pixels match
        // exactly.
        const std::vector<QImage> rendered = renderedPages(file("out.pdf"), kDpi, folder);
        const std::vector<QImage> result = tiffPages(file("out.tif"));
        ASSERT_EQ(rendered.size(), result.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            ASSERT_EQ(rendered[i].size(), result[i].size());
            EXPECT_EQ(differingPixels(rendered[i], result[i]), 0);
        }
    }
}

} // namespace
