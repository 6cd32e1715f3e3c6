// What a script sees of a batch run: the exit status with --exit-code, and the
// JSON change report, through the real executable.

#include "run_tessaline.h"
#include "support/pdf_maker.h"
#include "support/test_images.h"
#include "support/tiff_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

using tessaline::test::Outcome;
using tessaline::test::runTessaline;

namespace {

class ScriptRun : public tessaline::test::RunFolders {
protected:
    // A drawing of `size` (200 x 150 unless given) with black boxes (x, y, w, h).
    QString drawing(const QString& name, const std::vector<QRect>& boxes,
                    QSize size = QSize(200, 150)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (const QRect& box : boxes)
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    image.setPixel(x, y, qRgb(0, 0, 0));
        EXPECT_TRUE(image.save(file(name)));
        return name;
    }
    // The `dpi` of the first sheet of a report on standard output.
    static QJsonValue reportedDpi(const Outcome& run) {
        return QJsonDocument::fromJson(run.out.toUtf8())
            .object()["sheets"]
            .toArray()[0]
            .toObject()["dpi"];
    }
    // The resolution tags of a result's first page, in dots per inch, if any.
    std::optional<float> resultDpi(const QString& name) const {
        TIFF* tif = TIFFOpen(QFile::encodeName(file(name)).constData(), "r");
        if (!tif)
            return std::nullopt;
        float x = 0;
        std::uint16_t unit = 0;
        const bool has = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) &&
                         TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_INCH;
        TIFFClose(tif);
        return has ? std::optional<float>(x) : std::nullopt;
    }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile out(file(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    // The PNG file `name` made to state no resolution (Qt's writer always
    // states one).
    void stateNoResolution(const QString& name) const {
        QFile in(file(name));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        in.close();
        write(name, tessaline::test::pngWithPhys(bytes));
    }
};

QByteArray bigEndian(std::uint32_t value, int bytes) {
    QByteArray out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

// A pHYs chunk's data: across, down, unit (1 the metre, 0 an aspect ratio).
QByteArray phys(std::uint32_t x, std::uint32_t y, int unit) {
    return bigEndian(x, 4) + bigEndian(y, 4) + bigEndian(static_cast<std::uint32_t>(unit), 1);
}

// A 200 x 150 drawing saved by Qt in `format`, stating 300 dpi as Qt writes
// it (dots per metre, or JFIF dots per inch).
QByteArray savedDrawing(const char* format) {
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 20; y < 30; ++y)
        for (int x = 20; x < 50; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// `jpeg` as Qt writes it (its JFIF segment first, 20 bytes from the start)
// with the JFIF density set to `units` (0 an aspect ratio, 1 per inch, 2 per
// centimetre) and `density`, and `after` put in after that segment.
QByteArray jpegWithDensity(QByteArray jpeg, int units, std::uint32_t density,
                           const QByteArray& after = {}) {
    EXPECT_EQ(jpeg.mid(6, 5), QByteArray("JFIF\0", 5));
    jpeg[13] = static_cast<char>(units);
    jpeg.replace(14, 4, bigEndian(density, 2) + bigEndian(density, 2));
    return jpeg.insert(20, after);
}

// An Exif segment whose first directory states `resolution` per inch.
QByteArray exifStating(std::uint32_t resolution) {
    // A big-endian TIFF structure: header, a directory of three entries
    // (XResolution, YResolution, ResolutionUnit 2 = inches), then the two
    // rationals.
    QByteArray tiff = QByteArray("MM\0*", 4) + bigEndian(8, 4) + bigEndian(3, 2);
    tiff += bigEndian(282, 2) + bigEndian(5, 2) + bigEndian(1, 4) + bigEndian(50, 4);
    tiff += bigEndian(283, 2) + bigEndian(5, 2) + bigEndian(1, 4) + bigEndian(58, 4);
    tiff +=
        bigEndian(296, 2) + bigEndian(3, 2) + bigEndian(1, 4) + bigEndian(2, 2) + bigEndian(0, 2);
    tiff += bigEndian(0, 4);
    tiff += bigEndian(resolution, 4) + bigEndian(1, 4) + bigEndian(resolution, 4) + bigEndian(1, 4);
    const QByteArray segment = QByteArray("Exif\0\0", 6) + tiff;
    return QByteArray("\xff\xe1", 2) +
           bigEndian(static_cast<std::uint32_t>(segment.size()) + 2, 2) + segment;
}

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
        // Compared with nothing, every sheet is on one side only.
        {"only an old drawing", {"-1", "a.png", "-o", "r.tif"}, 1, 0},
        {"only a new drawing", {"--drawings", "a.png"}, 1, 0},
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
        const Outcome without = run(QStringList{"-t"} + c.arguments);
        EXPECT_EQ(without.exitCode, c.without);
        // The status is all that changes; trouble always says why.
        EXPECT_EQ(with.out, without.out);
        EXPECT_EQ(with.err, without.err);
        if (c.withExitCode == 2) {
            EXPECT_FALSE((with.out + with.err).trimmed().isEmpty());
        }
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
    // Sheets of one size, names that are text: neither sizes nor bytes.
    EXPECT_FALSE(sheet.contains("old_size"));
    EXPECT_FALSE(report["old"].toObject().contains("path_bytes"));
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

TEST_F(ScriptRun, AResultRecordsTheResolutionOfAPdfAndNoneForADrawingThatStatesNone) {
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("a.pdf")), 1));
    ASSERT_TRUE(tessaline::test::makePdf(file(QStringLiteral("b.pdf")), 2));
    drawing(QStringLiteral("a.png"), {{20, 20, 30, 10}});
    stateNoResolution(QStringLiteral("a.png"));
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

    // A PNG that states no resolution: no tags.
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
    stateNoResolution(QStringLiteral("a.png"));

    // 254 dpi: 10 px to the millimetre.
    const Outcome tiff = run({"-t", "--report", "-", "-1", "a.tif", "-2", "a.png", "-o", "r.tif"});
    const QJsonObject sheet =
        QJsonDocument::fromJson(tiff.out.toUtf8()).object()["sheets"].toArray()[0].toObject();
    EXPECT_EQ(sheet["dpi"].toDouble(), 254.0);
    // The other way round, the sheet takes the PNG's, which it does not state.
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

TEST_F(ScriptRun, ASheetThatChangedItsSizeIsChangedAndTheReportSaysBothSizes) {
    // The new sheet is wider and has ink only where the old one has no paper;
    // the picture is composed on the common rectangle, which is the same.
    drawing(QStringLiteral("old.png"), {{20, 20, 30, 10}});
    drawing(QStringLiteral("new.png"), {{20, 20, 30, 10}, {230, 60, 10, 10}}, QSize(260, 150));
    // Streamed, and read whole as a run with a comparison option is.
    const QStringList ways[] = {{}, {"--min-area", "0"}};
    for (const QStringList& way : ways) {
        SCOPED_TRACE(way.join(' ').toStdString());
        const Outcome r = run(QStringList{"-t", "--exit-code", "--report", "r.json", "-1",
                                          "old.png", "-2", "new.png", "-o", "r.tif"} +
                              way);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Sheet 1: the sheets differ in size (old 200 x 150, "
                                        "new 260 x 150 pixels)\n"));
        QFile written(file(QStringLiteral("r.json")));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(written.readAll()).object();
        EXPECT_EQ(report["changed_sheets"].toInt(), 1);
        EXPECT_EQ(report["changes"].toInt(), 0);
        const QJsonObject sheet = report["sheets"].toArray()[0].toObject();
        EXPECT_TRUE(sheet["changed"].toBool());
        EXPECT_EQ(sheet["width"].toInt(), 200);
        EXPECT_EQ(sheet["old_size"].toArray(), (QJsonArray{200, 150}));
        EXPECT_EQ(sheet["new_size"].toArray(), (QJsonArray{260, 150}));
    }
}

TEST_F(ScriptRun, ANameThatIsNotUtf8KeepsItsBytesInTheReport) {
    // Two Latin-1 names that read alike as text, and a UTF-8 one.
    const QByteArray names[] = {"old\xe9.png", "old\xe8.png", "new\xc3\xa9.png"};
    // Names that are not text are gone before the test's folder goes, which
    // could not name them.
    struct Removal {
        std::vector<QByteArray> paths;
        ~Removal() {
            for (const QByteArray& path : paths)
                ::unlink(path.constData());
        }
    } removal;
    for (const QByteArray& name : names) {
        drawing(QStringLiteral("plain.png"), {{20, 20, 30, 10}});
        removal.paths.push_back(QFile::encodeName(work) + '/' + name);
        ASSERT_EQ(::rename(QFile::encodeName(file(QStringLiteral("plain.png"))).constData(),
                           removal.paths.back().constData()),
                  0);
    }
    // Arguments that are not text go through a shell, which passes bytes.
    QProcess shell;
    shell.setWorkingDirectory(work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("DISPLAY"));
    shell.setProcessEnvironment(env);
    const char* script = R"sh(for new in "$(printf 'old\350.png')" "$(printf 'new\303\251.png')"; do
        "$0" -t --report - -1 "$(printf 'old\351.png')" -2 "$new" -o r.tif
    done)sh";
    shell.start(QStringLiteral("/bin/sh"),
                {"-c", QString::fromLatin1(script), QStringLiteral(TESSALINE_EXECUTABLE)});
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(60000));
    // Each report ends with the brace that closes it, alone on its line.
    const QByteArray out = shell.readAllStandardOutput();
    std::vector<QJsonObject> drawings;
    qsizetype start = 0;
    for (qsizetype end = 0; (end = out.indexOf("\n}\n", start)) >= 0; start = end + 3) {
        const QJsonObject report =
            QJsonDocument::fromJson(out.mid(start, end + 3 - start)).object();
        drawings.push_back(report["old"].toObject());
        drawings.push_back(report["new"].toObject());
    }
    ASSERT_EQ(drawings.size(), 4u) << shell.readAllStandardError().toStdString();

    struct Expected {
        QString path;
        QByteArray bytes; // empty: no path_bytes
    };
    const Expected expected[] = {
        {QStringLiteral("old\uFFFD.png"), "old\xe9.png"},
        {QStringLiteral("old\uFFFD.png"), "old\xe8.png"},
        {QStringLiteral("old\uFFFD.png"), "old\xe9.png"},
        {QStringLiteral("new\u00E9.png"), {}},
    };
    for (std::size_t i = 0; i < drawings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drawings[i]["path"].toString(), expected[i].path);
        EXPECT_EQ(drawings[i]["sheets"].toInt(), 1);
        if (expected[i].bytes.isEmpty())
            EXPECT_FALSE(drawings[i].contains("path_bytes"));
        else
            EXPECT_EQ(QByteArray::fromBase64(drawings[i]["path_bytes"].toString().toLatin1()),
                      expected[i].bytes);
    }
}

TEST_F(ScriptRun, TheReportAndTheResultGiveTheResolutionThatOtherFormatsState) {
    const QByteArray png = savedDrawing("PNG");
    const QByteArray jpeg = savedDrawing("JPEG");
    QByteArray bmpNone = savedDrawing("BMP");
    bmpNone.replace(38, 8, QByteArray(8, '\0'));
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        std::optional<double> dpi;
    };
    std::vector<Case> cases = {
        {"PNG, 11811 dots per metre", "m.png", png, 300},
        {"PNG, a fine odd resolution", "f.png",
         tessaline::test::pngWithPhys(png, phys(40001, 40001, 1)), 1016.0254},
        {"PNG, an aspect ratio only", "a.png", tessaline::test::pngWithPhys(png, phys(1, 1, 0)),
         std::nullopt},
        {"PNG, two resolutions", "x.png", tessaline::test::pngWithPhys(png, phys(11811, 5906, 1)),
         std::nullopt},
        {"PNG, none", "n.png", tessaline::test::pngWithPhys(png), std::nullopt},
        {"JPEG, JFIF per inch", "i.jpg", jpegWithDensity(jpeg, 1, 200), 200},
        {"JPEG, JFIF per centimetre", "c.jpg", jpegWithDensity(jpeg, 2, 118), 299.72},
        {"JPEG, JFIF aspect ratio, Exif per inch", "e.jpg",
         jpegWithDensity(jpeg, 0, 1, exifStating(400)), 400},
        {"JPEG, JFIF aspect ratio only", "r.jpg", jpegWithDensity(jpeg, 0, 1), std::nullopt},
        {"BMP, 11811 dots per metre", "m.bmp", savedDrawing("BMP"), 300},
        {"BMP, none", "n.bmp", bmpNone, std::nullopt},
    };
    // WebP has no field for it.
    if (QImageWriter::supportedImageFormats().contains("webp"))
        cases.push_back({"WebP", "w.webp", savedDrawing("WEBP"), std::nullopt});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.name, c.bytes);
        const Outcome run =
            this->run({"-t", "--report", "-", "-1", c.name, "-2", c.name, "-o", "r.tif"});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QJsonValue dpi = reportedDpi(run);
        const std::optional<float> tagged = resultDpi(QStringLiteral("r.tif"));
        if (c.dpi) {
            EXPECT_EQ(dpi.toDouble(), *c.dpi);
            EXPECT_EQ(tagged, static_cast<float>(*c.dpi));
        } else {
            EXPECT_TRUE(dpi.isNull()) << dpi.toDouble();
            EXPECT_FALSE(tagged) << *tagged;
        }
    }
}

TEST_F(ScriptRun, MillimetresAreTakenAtTheResolutionThatAPngStates) {
    // A box of 8 x 8 pixels added at (150, 100): at 300 dpi 12.7 mm from the
    // left and 8.47 mm from the top, at the 150 dpi of a drawing that states
    // none 25.4 mm and 16.93 mm.
    const QByteArray old = savedDrawing("PNG");
    QImage changed = QImage::fromData(old);
    for (int y = 100; y < 108; ++y)
        for (int x = 150; x < 158; ++x)
            changed.setPixel(x, y, qRgb(0, 0, 0));
    QByteArray added;
    QBuffer buffer(&added);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(changed.save(&buffer, "PNG"));
    write(QStringLiteral("old.png"), old);
    write(QStringLiteral("new.png"), added);
    write(QStringLiteral("old_none.png"), tessaline::test::pngWithPhys(old));
    write(QStringLiteral("new_none.png"), tessaline::test::pngWithPhys(added));

    const QStringList ignore{"--ignore", "12,8,2,2"};
    struct Case {
        const char* what;
        QString oldName, newName;
        QJsonValue left;
        int withIgnored;
    };
    const Case cases[] = {
        {"stating 300 dpi", "old.png", "new.png", 12.7, 0},
        {"stating none", "old_none.png", "new_none.png", QJsonValue(QJsonValue::Null), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome plain =
            run({"-t", "--report", "-", "-1", c.oldName, "-2", c.newName, "-o", "r.tif"});
        const QJsonArray changes = QJsonDocument::fromJson(plain.out.toUtf8())
                                       .object()["sheets"]
                                       .toArray()[0]
                                       .toObject()["changes"]
                                       .toArray();
        ASSERT_EQ(changes.size(), 1) << plain.out.toStdString();
        const QJsonValue boxMm = changes[0].toObject()["box_mm"];
        EXPECT_EQ(boxMm.isNull() ? boxMm : boxMm.toArray()[0], c.left);
        const Outcome ignored =
            run(QStringList{"-t", "--exit-code", "-1", c.oldName, "-2", c.newName, "-o", "r.tif"} +
                ignore);
        EXPECT_EQ(ignored.exitCode, c.withIgnored) << ignored.err.toStdString();
    }
}

TEST(Install, AfterBuildingTheProgramAloneInstallsEveryFile) {
    // The quick start builds the program alone and the README installs
    // after it. As in a build folder where nothing else was built, the
    // compressed manual page and changelog are not there yet.
    const QString build = QStringLiteral(TESSALINE_BINARY_DIR);
    for (const char* made : {"/packaging/tessaline.1.gz", "/packaging/changelog.gz"})
        QFile::remove(build + QString::fromLatin1(made));
    const auto cmake = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(TESSALINE_CMAKE), arguments);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(300000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                         << process.readAllStandardError().toStdString();
    };
    cmake({"--build", build, "--target", "tessaline"});
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    cmake({"--install", build, "--prefix", prefix.path()});
    for (const char* installed :
         {"/bin/tessaline", "/share/man/man1/tessaline.1.gz", "/share/doc/tessaline/changelog.gz",
          "/share/applications/example.kelvane.Tessaline.desktop"})
        EXPECT_TRUE(QFile::exists(prefix.path() + QString::fromLatin1(installed))) << installed;
}
