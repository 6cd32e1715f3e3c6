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
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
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
    gs.start(QStringLiteral("gs"), {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dShowAnnots=false",
                                    "-sDEVICE=ppmraw", QStringLiteral("-r%1").arg(dpi),
                                    "-sOutputFile=" + QDir(folder).filePath("page%03d.ppm"), pdf});
    EXPECT_TRUE(gs.waitForFinished(60000));
    EXPECT_EQ(gs.exitCode(), 0) << gs.readAllStandardError().toStdString();
    std::vector<QImage> pages;
    for (int i = 1;; ++i) {
        const QString name =
            QDir(folder).filePath(QStringLiteral("page%1.ppm").arg(i, 3, 10, QChar('0')));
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
            file("old.tif"),
            {grayPage(600, 400, {{50, 50, 100, 40}, {400, 300, 60, 60, 128}}),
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

TEST_F(ReviewOutputs, ReportOnlyWritesWhatItNamesAndNoResult) {
    const Outcome outcome = run({"-t", "-1", "old.tif", "-2", "new.tif", "--report-only",
                                 "--report", "report.json", "--exit-code"});
    // Changes found, and nothing went wrong.
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    EXPECT_EQ(QDir(work).entryList(QDir::Files),
              QStringList({"new.tif", "old.tif", "report.json"}));
    const QJsonObject report = readJson(file("report.json"));
    EXPECT_TRUE(report["options"].toObject()["report_only"].toBool());
    EXPECT_EQ(report["sheets"].toArray().size(), 3);
    EXPECT_GT(report["changes"].toInt(), 0);
}

TEST_F(ReviewOutputs, RefusesWhatCannotBeDone) {
    struct Case {
        QStringList arguments;
        QString said;
    };
    const std::vector<Case> cases = {
        {{"--report-only", "-1", "old.tif", "--report", "r.json"}, "--report-only needs -t"},
        {{"-t", "-1", "old.tif", "-2", "new.tif", "--report-only"},
         "--report-only needs --report, --pdf or --web-report"},
        {{"-t", "-1", "old.tif", "-2", "new.tif", "--pdf", "old.tif"},
         "Unable to write old.tif: it would replace the old drawing old.tif"},
        {{"-t", "-1", "old.tif", "-2", "new.tif", "--pdf", "same", "--web-report", "same"},
         "Unable to write same: it would replace the PDF same"},
        {{"-t", "-1", "old.tif", "-2", "new.tif", "-o", "out.tif", "--web-report", "out.tif"},
         "Unable to write out.tif: it would replace the result out.tif"},
        {{"--plan", "plan.jsonl", "-1", "old.tif", "-2", "new.tif", "--pdf", "x.pdf"},
         "--pdf, --web-report and --report-only do not go with --plan, --pair or --merge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome outcome = run(c.arguments + QStringList{"--exit-code"});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE((outcome.out + outcome.err).contains(c.said))
            << (outcome.out + outcome.err).toStdString();
        EXPECT_EQ(QDir(work).entryList(QDir::Files), QStringList({"new.tif", "old.tif"}));
    }
}

// Headless Chromium, when it is installed, renders `page` to a PNG of
// `width` x `height`; a null image when it is not installed. The browser
// runs in a process group of its own with a profile in `folder`, and the
// group is killed afterwards, so nothing of it is left running.
QImage browserScreenshot(const QString& page, const QString& folder, int width, int height) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        return {};
    const QString shot = QDir(folder).filePath("shot.png");
    QProcess browser;
    browser.setChildProcessModifier([] { ::setsid(); });
    browser.start(chromium,
                  {"--headless", "--no-sandbox", "--disable-gpu", "--force-device-scale-factor=1",
                   "--hide-scrollbars", "--user-data-dir=" + QDir(folder).filePath("profile"),
                   "--screenshot=" + shot,
                   QStringLiteral("--window-size=%1,%2").arg(width).arg(height), "file://" + page});
    const bool finished = browser.waitForFinished(60000);
    if (browser.processId() > 0)
        ::kill(-static_cast<pid_t>(browser.processId()), SIGKILL);
    if (!finished) {
        browser.kill();
        browser.waitForFinished();
    }
    EXPECT_TRUE(finished);
    return QImage(shot);
}

TEST_F(ReviewOutputs, WebReportShowsAThumbnailRowPerChange) {
    const Outcome outcome = run({"-t", "-1", "old.tif", "-2", "new.tif", "--report-only",
                                 "--web-report", "page.html", "--report", "report.json"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QJsonObject report = readJson(file("report.json"));
    EXPECT_EQ(report["options"].toObject()["web_report"].toString(), "page.html");
    QFile page(file("page.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    // Self-contained: its images are inside it, and nothing is fetched or
    // run.
    EXPECT_FALSE(html.contains("http"));
    EXPECT_FALSE(html.contains("<script"));
    EXPECT_EQ(html.count("src=\"data:image/png;base64,"), 3 * report["changes"].toInt());

    const QImage shot = browserScreenshot(file("page.html"), dir.path(), 1280, 4000);
    if (shot.isNull())
        GTEST_SKIP() << "no chromium to look at the page with";
    // Every composition thumbnail shows its change's halo in the highlight
    // colour (255, 250, 0 by default); the rows of the screenshot that hold any come in one
    // run a change, the thumbnails being one above the other.
    int runs = 0;
    bool inRun = false;
    const QImage rgb = shot.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* row = rgb.constScanLine(y);
        bool halo = false;
        for (int x = 0; x < rgb.width() && !halo; ++x)
            halo = row[3 * x] == 255 && row[3 * x + 1] == 250 && row[3 * x + 2] == 0;
        runs += halo && !inRun ? 1 : 0;
        inRun = halo;
    }
    EXPECT_EQ(runs, report["changes"].toInt());
}

} // namespace
