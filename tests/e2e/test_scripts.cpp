// What a script sees of a batch run: the exit status with --exit-code, and the
// JSON change report, through the real executable.

#include "run_tessaline.h"
#include "support/pdf_maker.h"
#include "support/tiff_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>

using tessaline::test::Outcome;
using tessaline::test::runTessaline;

namespace {

class ScriptRun : public tessaline::test::RunFolders {
protected:
    // A 200 x 150 drawing with black boxes (x, y, w, h).
    QString drawing(const QString& name, const std::vector<QRect>& boxes) {
        QImage image(200, 150, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (const QRect& box : boxes)
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    image.setPixel(x, y, qRgb(0, 0, 0));
        EXPECT_TRUE(image.save(file(name)));
        return name;
    }
};

} // namespace

TEST_F(ScriptRun, ExitCodeSaysSameChangedOrTrouble) {
    drawing(QStringLiteral("a.png"), {{20, 20, 30, 10}});
    drawing(QStringLiteral("b.png"), {{20, 20, 30, 10}, {150, 100, 8, 8}});
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("one.pdf")), 1));
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("two.pdf")), 2));
    QFile broken(file(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n garbage");
    broken.close();
    // A folder where the result should go cannot be replaced by a file.
    QDir(work).mkpath(QStringLiteral("taken.tif"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALINE_SOURCE_DIR "/examples/rev_b.tif"),
                            file(QStringLiteral("x.tif"))));

    struct Case {
        const char* what;
        QStringList arguments;
        int withExitCode, without;
    };
    const Case cases[] = {
        {"identical", {"-1", "a.png", "-2", "a.png", "-o", "r.tif"}, 0, 0},
        {"changed", {"-1", "a.png", "-2", "b.png", "-o", "r.tif"}, 1, 0},
        {"a sheet on one side only", {"-1", "one.pdf", "-2", "two.pdf", "-o", "r.tif"}, 1, 0},
        {"a missing drawing", {"-1", "a.png", "-2", "missing.png", "-o", "r.tif"}, 2, 0},
        {"an unreadable drawing", {"-1", "broken.png", "-2", "a.png", "-o", "r.tif"}, 2, 0},
        {"an option error", {"-1", "a.png", "--bogus"}, 2, 0},
        {"an unwritable result", {"-1", "a.png", "-2", "b.png", "-o", "taken.tif"}, 2, 1},
        {"a result over a drawing", {"-1", "x.tif", "-2", "b.png", "-o", "x.tif"}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome with = run(QStringList{"-t", "--exit-code"} + c.arguments);
        EXPECT_EQ(with.exitCode, c.withExitCode)
            << with.out.toStdString() << with.err.toStdString();
        EXPECT_EQ(run(QStringList{"-t"} + c.arguments).exitCode, c.without);
    }
}

TEST_F(ScriptRun, ReportListsTheRegionsAndIsStandardOutputAlone) {
    // Two far changes on the sheet: a box removed and a box added.
    drawing(QStringLiteral("old.png"), {{10, 10, 20, 5}, {100, 60, 4, 4}});
    drawing(QStringLiteral("new.png"), {{100, 60, 4, 4}, {160, 120, 6, 3}});
    const Outcome r = run({"-t", "--report", "-", "-1", "old.png", "-2", "new.png", "-o", "r.tif"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonParseError error{};
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    EXPECT_EQ(report["format"].toString(), "tessaline-report");
    EXPECT_EQ(report["old"].toObject()["path"].toString(), "old.png");
    EXPECT_EQ(report["changed_sheets"].toInt(), 1);
    const QJsonObject sheet = report["sheets"].toArray()[0].toObject();
    EXPECT_EQ(sheet["present"].toString(), "both");
    EXPECT_EQ(sheet["width"].toInt(), 200);
    const QJsonArray changes = sheet["changes"].toArray();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].toObject()["box"].toArray(), (QJsonArray{10, 10, 20, 5}));
    EXPECT_EQ(changes[0].toObject()["old_only"].toInt(), 100);
    EXPECT_EQ(changes[0].toObject()["new_only"].toInt(), 0);
    EXPECT_EQ(changes[1].toObject()["box"].toArray(), (QJsonArray{160, 120, 6, 3}));
    EXPECT_EQ(changes[1].toObject()["new_only"].toInt(), 18);
    EXPECT_FALSE(sheet.contains("unlisted_changes"));

    // Into a file, whole; the console lines stay on standard output.
    const Outcome toFile =
        run({"-t", "--report", "report.json", "-1", "old.png", "-2", "missing.png", "-o", "r.tif"});
    EXPECT_TRUE(toFile.out.startsWith(QStringLiteral("Image file not found: missing.png")));
    QFile written(file(QStringLiteral("report.json")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonObject second = QJsonDocument::fromJson(written.readAll()).object();
    EXPECT_EQ(second["new"].toObject()["error"].toString(), "Image file not found: missing.png");
    EXPECT_EQ(second["sheets"].toArray()[0].toObject()["present"].toString(), "old");

    // A report that cannot be written is trouble, and leaves nothing behind.
    QDir(work).mkpath(QStringLiteral("taken.json"));
    const Outcome unwritable = run({"-t", "--exit-code", "--report", "taken.json", "-1", "old.png",
                                    "-2", "new.png", "-o", "r.tif"});
    EXPECT_EQ(unwritable.exitCode, 2);
    EXPECT_TRUE(unwritable.err.contains(QStringLiteral("taken.json")))
        << unwritable.err.toStdString();
    EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden).filter(".tessaline-").size(), 0);
}

TEST_F(ScriptRun, AResultRecordsTheResolutionOfPdfSheetsOnly) {
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("a.pdf")), 1));
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("b.pdf")), 2));
    drawing(QStringLiteral("a.png"), {{20, 20, 30, 10}});
    ASSERT_EQ(run({"-t", "-1", "a.pdf", "-2", "b.pdf", "-o", "pdf.tif"}).exitCode, 0);
    ASSERT_EQ(run({"-t", "-1", "a.png", "-2", "a.png", "-o", "png.tif"}).exitCode, 0);

    TIFF* pdf = TIFFOpen(QFile::encodeName(file(QStringLiteral("pdf.tif"))).constData(), "r");
    ASSERT_NE(pdf, nullptr);
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(TIFFSetDirectory(pdf, static_cast<tdir_t>(page)));
        float x = 0, y = 0;
        std::uint16_t unit = 0;
        ASSERT_TRUE(TIFFGetField(pdf, TIFFTAG_XRESOLUTION, &x));
        ASSERT_TRUE(TIFFGetField(pdf, TIFFTAG_YRESOLUTION, &y));
        ASSERT_TRUE(TIFFGetField(pdf, TIFFTAG_RESOLUTIONUNIT, &unit));
        EXPECT_EQ(x, 150.0f);
        EXPECT_EQ(y, 150.0f);
        EXPECT_EQ(unit, RESUNIT_INCH);
    }
    TIFFClose(pdf);

    // A PNG's resolution is not known (its reader makes one up): no tags,
    // as before.
    TIFF* png = TIFFOpen(QFile::encodeName(file(QStringLiteral("png.tif"))).constData(), "r");
    ASSERT_NE(png, nullptr);
    float x = 0;
    EXPECT_FALSE(TIFFGetField(png, TIFFTAG_XRESOLUTION, &x));
    TIFFClose(png);
}

TEST_F(ScriptRun, TheReportGivesTheResolutionThatATiffDrawingStates) {
    tessaline::test::TiffPage page;
    page.width = 120;
    page.height = 80;
    page.dotsPerInch = 254;
    page.data.assign(120 * 80, 255);
    std::fill_n(page.data.begin() + 40 * 120 + 10, 20, std::uint8_t{0});
    ASSERT_TRUE(tessaline::test::writeTiff(file(QStringLiteral("a.tif")), {page}));
    drawing(QStringLiteral("a.png"), {{10, 40, 20, 1}});

    // 254 dpi: 10 px to the millimetre.
    const Outcome tiff = run({"-t", "--report", "-", "-1", "a.tif", "-2", "a.png", "-o", "r.tif"});
    const QJsonObject sheet =
        QJsonDocument::fromJson(tiff.out.toUtf8()).object()["sheets"].toArray()[0].toObject();
    EXPECT_EQ(sheet["dpi"].toDouble(), 254.0);
    // The other way round, the sheet takes the PNG's unknown resolution.
    const Outcome png = run({"-t", "--report", "-", "-1", "a.png", "-2", "a.tif", "-o", "r.tif"});
    EXPECT_TRUE(QJsonDocument::fromJson(png.out.toUtf8())
                    .object()["sheets"]
                    .toArray()[0]
                    .toObject()["dpi"]
                    .isNull());
}

TEST_F(ScriptRun, ASheetOfMoreRegionsThanAreListedCountsTheRestAndStaysChanged) {
    // A sheet one pixel wide and 672,000 tall, with 10,500 marks 64 rows
    // apart, each a region of its own; every hundredth mark is three pixels
    // tall. The report lists the 10,000 largest: the 105 tall marks, wherever
    // they lie, and the topmost of the others.
    constexpr int kMarks = 10500, kStep = 64;
    tessaline::test::TiffPage blank;
    blank.width = 1;
    blank.height = kMarks * kStep;
    blank.bitsPerSample = 1;
    blank.photometric = PHOTOMETRIC_MINISWHITE;
    blank.compression = COMPRESSION_ADOBE_DEFLATE;
    blank.data.assign(static_cast<std::size_t>(blank.height), 0);
    tessaline::test::TiffPage marked = blank;
    for (int mark = 0; mark < kMarks; ++mark)
        for (int row = 0; row < (mark % 100 == 0 ? 3 : 1); ++row)
            marked.data[static_cast<std::size_t>(mark * kStep + row)] = 0x80;
    ASSERT_TRUE(tessaline::test::writeTiff(file(QStringLiteral("blank.tif")), {blank}));
    ASSERT_TRUE(tessaline::test::writeTiff(file(QStringLiteral("marked.tif")), {marked}));

    const Outcome r = run({"-t", "--exit-code", "--report", "-", "-1", "blank.tif", "-2",
                           "marked.tif", "-o", "r.tif"});
    ASSERT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(report["changes"].toInt(), kMarks);
    EXPECT_EQ(report["changed_sheets"].toInt(), 1);
    const QJsonObject sheet = report["sheets"].toArray()[0].toObject();
    EXPECT_TRUE(sheet["changed"].toBool());
    EXPECT_EQ(sheet["unlisted_changes"].toObject(),
              (QJsonObject{{"count", 500}, {"old_only", 0}, {"new_only", 500}}));
    const QJsonArray changes = sheet["changes"].toArray();
    ASSERT_EQ(changes.size(), 10000);
    int tall = 0;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const QJsonObject change = changes[i].toObject();
        EXPECT_EQ(change["number"].toInt(), i + 1);
        tall += change["new_only"].toInt() == 3 ? 1 : 0;
    }
    EXPECT_EQ(tall, 105);
    EXPECT_EQ(changes[0].toObject()["box"].toArray(), (QJsonArray{0, 0, 1, 3}));
    EXPECT_EQ(changes[9999].toObject()["box"].toArray(), (QJsonArray{0, 10400 * kStep, 1, 3}));
}
