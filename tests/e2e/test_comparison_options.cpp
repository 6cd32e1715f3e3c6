// The comparison options through the real executable: an aligned batch run
// reports the shift and only the real change; a bad value is an option
// error; filters that take nothing out write what the plain run writes.

#include "run_tessaline.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <sys/stat.h>

using tessaline::test::Outcome;

namespace {

class OptionsRun : public tessaline::test::RunFolders {
protected:
    // A 1200 x 900 line drawing moved by (ox, oy), with an extra box when
    // asked.
    void drawing(const QString& name, int ox, int oy, bool extraBox = false) {
        QImage image(1200, 900, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setPen(QPen(Qt::black, 2));
        p.translate(ox, oy);
        p.drawRect(40, 40, 1120, 820);
        p.drawRect(800, 700, 360, 160);
        p.drawLine(800, 740, 1160, 740);
        p.drawEllipse(QPoint(350, 350), 150, 150);
        p.drawEllipse(QPoint(350, 350), 30, 30);
        p.drawRect(600, 150, 400, 300);
        for (int i = 0; i < 10; ++i)
            p.drawLine(620 + 30 * i, 170, 700 + 30 * i, 430);
        p.drawLine(100, 600, 700, 600);
        if (extraBox)
            p.fillRect(500, 700, 40, 12, Qt::black);
        p.end();
        ASSERT_TRUE(image.save(file(name)));
    }

    static QJsonObject report(const Outcome& r) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return object;
    }

    QByteArray bytes(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(OptionsRun, AlignedBatchRunFindsTheShiftAndOnlyTheRealChange) {
    drawing(QStringLiteral("old.png"), 0, 0);
    // New pixel (x, y) lies on old pixel (x - 9, y + 6).
    drawing(QStringLiteral("new.png"), 9, -6, true);
    const Outcome aligned = run({"-t", "--exit-code", "--align", "--report", "-", "-1", "old.png",
                                 "-2", "new.png", "-o", "r.tif"});
    EXPECT_EQ(aligned.exitCode, 1) << aligned.err.toStdString();
    EXPECT_TRUE(
        aligned.err.contains(QStringLiteral("Sheet 1: new sheet shifted by (-9, 6) pixels")))
        << aligned.err.toStdString();
    const QJsonObject r = report(aligned);
    EXPECT_EQ(r["version"].toInt(), 1);
    EXPECT_EQ(r["options"].toObject(), (QJsonObject{{"align", true}}));
    const QJsonObject sheet = r["sheets"].toArray()[0].toObject();
    EXPECT_EQ(sheet["offset"].toArray(), (QJsonArray{-9, 6}));
    EXPECT_TRUE(sheet["aligned"].toBool());
    EXPECT_GE(sheet["align_confidence"].toDouble(), 0.3);
    const QJsonArray changes = sheet["changes"].toArray();
    ASSERT_EQ(changes.size(), 1) << r["sheets"].toArray()[0].toObject()["changes"].toArray().size();
    // The box in the old sheet's pixels: drawn at (509, 694) in the new.
    EXPECT_EQ(changes[0].toObject()["box"].toArray(), (QJsonArray{500, 700, 40, 12}));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("r.tif"))));

    // Unaligned, the whole drawing differs; the report says nothing of
    // alignment or options.
    const Outcome plain =
        run({"-t", "--report", "-", "-1", "old.png", "-2", "new.png", "-o", "p.tif"});
    const QJsonObject p = report(plain);
    EXPECT_GT(p["changes"].toInt(), 1);
    EXPECT_FALSE(p.contains(QStringLiteral("options")));
    EXPECT_FALSE(p["sheets"].toArray()[0].toObject().contains(QStringLiteral("offset")));
}

TEST_F(OptionsRun, AlignmentFindsASmallSheetMovedTenMillimetresAtMost) {
    // A 900 x 600 drawing (6 x 4 inches at 150 dpi), the new one moved 41
    // pixels (6.9 mm) across and 20 up: farther than 2.5 % of its larger
    // side (22 pixels), within 10 mm (59 pixels).
    const auto small = [this](const QString& name, int ox, int oy, bool statesResolution) {
        QImage image(900, 600, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setPen(QPen(Qt::black, 2));
        p.translate(ox, oy);
        p.drawRect(60, 60, 780, 480);
        p.drawRect(560, 420, 280, 120);
        p.drawLine(560, 460, 840, 460);
        p.drawEllipse(QPoint(250, 250), 110, 110);
        p.drawEllipse(QPoint(250, 250), 25, 25);
        for (int i = 0; i < 8; ++i)
            p.drawLine(440 + 30 * i, 120, 500 + 30 * i, 330);
        p.end();
        // 5906 dots per metre is what a writer of 150 dpi stores.
        image.setDotsPerMeterX(5906);
        image.setDotsPerMeterY(5906);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        QFile out(file(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(statesResolution ? bytes : tessaline::test::pngWithPhys(bytes));
    };
    // The millimetres are taken at the drawing's resolution, or at the
    // resolution setting (150) when it states none.
    for (const bool states : {true, false}) {
        SCOPED_TRACE(states ? "stating 150 dpi" : "stating none");
        small(QStringLiteral("old.png"), 0, 0, states);
        small(QStringLiteral("new.png"), 41, -20, states);
        const Outcome aligned = run({"-t", "--exit-code", "--align", "--report", "-", "-1",
                                     "old.png", "-2", "new.png", "-o", "r.tif"});
        EXPECT_EQ(aligned.exitCode, 0) << aligned.err.toStdString();
        const QJsonObject sheet = report(aligned)["sheets"].toArray()[0].toObject();
        EXPECT_EQ(sheet["offset"].toArray(), (QJsonArray{-41, 20}));
        EXPECT_TRUE(sheet["aligned"].toBool()) << sheet["align_confidence"].toDouble();
    }
}

TEST_F(OptionsRun, BadValuesAreOptionErrors) {
    drawing(QStringLiteral("a.png"), 0, 0);
    const struct {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{"--ink-tolerance", "abc"}, "--ink-tolerance: \"abc\" is not"},
        {{"--ink-tolerance=-1"}, "--ink-tolerance: \"-1\" is not"},
        {{"--ink-tolerance", "101px"}, "--ink-tolerance: \"101px\" is more than the largest"},
        {{"--ink-tolerance", "10.5"}, "--ink-tolerance: \"10.5mm\" is more than the largest"},
        {{"--min-area", "3 px"}, "--min-area: \"3 px\" is not"},
        {{"--ignore", "1,2,3"}, "--ignore: \"1,2,3\" is not an area"},
        {{"--ignore", "0:1,2,3,4"}, "the sheet before ':'"},
        {{"--ignore", "1,2,0,4px"}, "the width and height must be above 0"},
        {{"--i", "1,2,3,4"}, nullptr}, // --ink-tolerance or --ignore
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const QStringList batch = QStringList{"-t", "-1", "a.png", "-2", "a.png"} + c.arguments;
        const Outcome plain = run(batch);
        EXPECT_EQ(plain.exitCode, 0);
        EXPECT_TRUE(plain.out.startsWith(QStringLiteral("Unable interpret command line options")));
        if (c.says) {
            EXPECT_TRUE(plain.out.contains(QString::fromUtf8(c.says))) << plain.out.toStdString();
        }
        EXPECT_EQ(run(QStringList{"--exit-code"} + batch).exitCode, 2);
        EXPECT_FALSE(QFile::exists(file(QStringLiteral("a_vs_a.tif"))));
    }
}

TEST_F(OptionsRun, FiltersThatTakeNothingOutWriteWhatThePlainRunWrites) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALINE_SOURCE_DIR "/examples/rev_b.tif"),
                            file(QStringLiteral("b.tif"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALINE_SOURCE_DIR "/examples/rev_c.tif"),
                            file(QStringLiteral("c.tif"))));
    // The plain run streams; any filter reads whole and goes through the
    // filtered composition.
    const Outcome plain =
        run({"-t", "--report", "plain.json", "-1", "b.tif", "-2", "c.tif", "-o", "plain.tif"});
    const Outcome neutral =
        run({"-t", "--report", "neutral.json", "--ink-tolerance", "0", "--min-area", "0",
             "--ignore", "9:0,0,10,10", "-1", "b.tif", "-2", "c.tif", "-o", "neutral.tif"});
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_EQ(neutral.exitCode, 0);
    EXPECT_EQ(plain.out, neutral.out);
    EXPECT_FALSE(bytes(QStringLiteral("plain.tif")).isEmpty());
    EXPECT_EQ(bytes(QStringLiteral("plain.tif")), bytes(QStringLiteral("neutral.tif")));
    QJsonObject a = QJsonDocument::fromJson(bytes(QStringLiteral("plain.json"))).object();
    QJsonObject b = QJsonDocument::fromJson(bytes(QStringLiteral("neutral.json"))).object();
    EXPECT_FALSE(a.contains(QStringLiteral("options")));
    EXPECT_TRUE(b.contains(QStringLiteral("options")));
    b.remove(QStringLiteral("options"));
    EXPECT_EQ(a, b);
}

TEST_F(OptionsRun, TheLargestInkToleranceOnSheetsThatDifferEverywhereEndsInTime) {
    // Black against white, 2000 x 2000 pixels, with a tolerance of 100
    // pixels: no pixel is tolerated, and searching the disc of every one
    // took minutes. The run must end well within the time a hang is given.
    for (const auto& [name, colour] :
         {std::pair{"black.png", Qt::black}, {"white.png", Qt::white}}) {
        QImage image(2000, 2000, QImage::Format_Grayscale8);
        image.fill(colour);
        ASSERT_TRUE(image.save(file(QString::fromLatin1(name))));
    }
    const Outcome r =
        tessaline::test::runTessaline({"-t", "--ink-tolerance", "100px", "--report", "-", "-1",
                                       "black.png", "-2", "white.png", "-o", "r.tif"},
                                      work, home, 30000);
    ASSERT_TRUE(r.finished) << "still running after 30 s";
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray changes = report(r)["sheets"].toArray()[0].toObject()["changes"].toArray();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].toObject()["box"].toArray(), (QJsonArray{0, 0, 2000, 2000}));
    EXPECT_EQ(changes[0].toObject()["old_only"].toInt(), 2000 * 2000);
}

// The window's stored choices kept where a named pipe lies: start-up must not
// wait on it. The window runs offscreen until the line is out, and a time
// limit ends the test should start-up hang.
TEST_F(OptionsRun, TheWindowStartsWhenANamedPipeLiesWhereItsChoicesAreKept) {
    const QString store = home + "/.config/tessaline/comparison_options.conf";
    ASSERT_TRUE(QDir().mkpath(home + "/.config/tessaline"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(store).constData(), 0600), 0);

    QProcess window;
    window.setWorkingDirectory(work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(TESSALINE_EXECUTABLE), {});
    window.closeWriteChannel();
    QByteArray said;
    while (!said.contains('\n') && window.waitForReadyRead(30000))
        said += window.readAllStandardOutput();
    window.terminate();
    ASSERT_TRUE(window.waitForFinished(30000));
    EXPECT_EQ(QString::fromLocal8Bit(said),
              "Comparison options not read: " + store +
                  " is not a regular file that can be read; all are off\n");
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(store).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Sheets too low for the usual refinement tiles: a strip of a drawing is
// still aligned to the pixel, and one too thin to show its shift is compared
// as it lies with no confidence, its change still counted.
TEST_F(OptionsRun, ThinSheetsAreAlignedToThePixelOrComparedAsTheyLie) {
    // New pixel (x, y) lies on old pixel (x + dx, y + dy).
    auto strip = [&](const QString& name, int width, int height, int dx, int dy) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setPen(QPen(Qt::black, 2));
        p.translate(-dx, -dy);
        p.drawRect(12, 12, width - 25, height - 25);
        for (int x = 40, i = 0; x < width - 40; x += 17 + (i * 7) % 23, ++i)
            p.drawLine(x, height - 14, x, height - 20 - 8 * (i % 3));
        for (int x = 60, i = 0; x + 300 < width; x += 410 + 37 * (i % 4), ++i) {
            p.drawRect(x, 30, 40 + 11 * (i % 5), 24);
            p.drawLine(x, 30, x + 40, 54);
            p.drawEllipse(QPoint(x + 250, height / 2), 30, 30);
        }
        p.end();
        ASSERT_TRUE(image.save(file(name)));
    };
    strip(QStringLiteral("old.png"), 2400, 200, 0, 0);
    strip(QStringLiteral("new.png"), 2400, 200, 3, -2);
    // A row of dashes, and the same dashes on the seventh row of a band.
    QImage band(3000, 20, QImage::Format_RGB32);
    band.fill(Qt::white);
    QImage line(3000, 1, QImage::Format_RGB32);
    line.fill(Qt::white);
    for (int x = 100, i = 0; x < 2900; x += 20 + (i * 13) % 50, ++i)
        for (int k = 0; k < 8 + i % 5; ++k) {
            band.setPixel(x + k, 6, qRgb(0, 0, 0));
            line.setPixel(x + k, 0, qRgb(0, 0, 0));
        }
    ASSERT_TRUE(band.save(file(QStringLiteral("band.png"))));
    ASSERT_TRUE(line.save(file(QStringLiteral("line.png"))));

    const struct {
        const char* oldName;
        const char* newName;
        int exitCode;
        const char* said;
        QJsonArray offset;
    } cases[] = {
        {"old.png",
         "new.png",
         0,
         "Sheet 1: new sheet shifted by (3, -2) pixels onto the old one",
         {3, -2}},
        {"band.png",
         "line.png",
         1,
         "Sheet 1: not aligned, the sheet is too small to align (compared as it lies)\n",
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newName);
        const Outcome r = run({"-t", "--exit-code", "--align", "--report", "-", "-1", c.oldName,
                               "-2", c.newName, "-o", "r.tif"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.said))) << r.err.toStdString();
        const QJsonObject sheet = report(r)["sheets"].toArray()[0].toObject();
        EXPECT_EQ(sheet["offset"].toArray(), c.offset);
        const bool aligned = c.exitCode == 0;
        EXPECT_EQ(sheet["aligned"].toBool(), aligned);
        if (aligned)
            EXPECT_GE(sheet["align_confidence"].toDouble(), 0.3);
        else
            EXPECT_TRUE(sheet["align_confidence"].isNull());
        EXPECT_EQ(sheet["changes"].toArray().isEmpty(), aligned);
    }
}
