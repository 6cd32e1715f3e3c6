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
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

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
