// Changes in words through the real executable (--compare-text): PDFs made by
// Ghostscript from PostScript with a value changed, a note added, a word
// moved a few millimetres, a word re-set in another font, a note re-flowed
// and a code changed in white text (no pixel changes); the example
// revisions; raster drawings; and the run without the option.

#include "run_tessaline.h"
#include "support/pdf_maker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <map>

using tessaline::test::Outcome;

namespace {

// Revision 0 and 1 of a small drawing, each difference far from the others
// so that each is a change region of its own.
constexpr const char* kDrawing = R"(%!PS
<< /PageSize [612 400] >> setpagedevice
/Helvetica findfont 12 scalefont setfont
50 350 moveto (MATERIAL:) show 130 350 moveto REV 0 eq { (S235) } { (S355) } ifelse show
REV 0 eq { 430 } { 442 } ifelse 350 moveto (REVISED) show
50 200 moveto REV 0 eq { (GENERAL) show }
  { /Courier findfont 12 scalefont setfont (GENERAL) show } ifelse
/Helvetica findfont 12 scalefont setfont
300 250 moveto REV 0 eq { (ALL DIMENSIONS IN MM UNLESS STATED) show }
  { (ALL DIMENSIONS IN) show 300 236 moveto (MM UNLESS STATED) show } ifelse
REV 1 eq { 50 100 moveto (NOTE 4 ALL WELDS GROUND FLUSH) show } if
gsave 1 setgray 400 60 moveto REV 0 eq { (CODE A1) } { (CODE A2) } ifelse show grestore
0.5 setlinewidth 40 40 532 330 rectstroke
showpage
)";

class CompareText : public tessaline::test::RunFolders {
protected:
    // The drawing's revision `rev` through Ghostscript's `device`.
    bool make(const QString& name, int rev, const QString& device = QStringLiteral("pdfwrite")) {
        QFile source(file(QStringLiteral("drawing.ps")));
        if (!source.exists()) {
            if (!source.open(QIODevice::WriteOnly))
                return false;
            source.write(kDrawing);
            source.close();
        }
        QProcess gs;
        gs.start(QString::fromLatin1(tessaline::test::ghostscript()),
                 {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r150", "-sDEVICE=" + device,
                  QStringLiteral("-dREV=%1").arg(rev), "-sOutputFile=" + file(name),
                  file(QStringLiteral("drawing.ps"))});
        gs.closeWriteChannel();
        return gs.waitForFinished(60000) && gs.exitStatus() == QProcess::NormalExit &&
               gs.exitCode() == 0;
    }
    QJsonObject report(const QStringList& arguments) {
        const Outcome r = run(QStringList{"-t"} + arguments + QStringList{"--report", "-"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return object;
    }
    static QJsonArray regions(const QJsonObject& report, int sheet = 0) {
        return report["sheets"].toArray()[sheet].toObject()["changes"].toArray();
    }
};

TEST_F(CompareText, TheReportSaysWhatTheWordsSay) {
    ASSERT_TRUE(make(QStringLiteral("old.pdf"), 0));
    ASSERT_TRUE(make(QStringLiteral("new.pdf"), 1));
    // Streamed (the common run) and read whole (a settings file after the
    // drawings) say the same.
    QFile settings(file(QStringLiteral("same.txt")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("(Tessaline_set resolution  150 )\n");
    settings.close();
    for (const QStringList& order :
         {QStringList{"-1", "old.pdf", "-2", "new.pdf"},
          QStringList{"-1", "old.pdf", "-2", "new.pdf", "-s", "same.txt"}}) {
        SCOPED_TRACE(order.join(' ').toStdString());
        const QJsonObject r = report(QStringList{"--compare-text"} + order);
        EXPECT_EQ(r["options"].toObject()["compare_text"], QJsonValue(true));
        // Each region by what changed in its words, with both texts and
        // whether it only moved.
        std::map<QString, QString> found;
        for (const QJsonValue& value : regions(r)) {
            const QJsonObject region = value.toObject();
            found[region["old_text"].toString() + " | " + region["new_text"].toString()] =
                region["text_change"].toString() +
                (region["moved_text"].toBool() ? QStringLiteral(" (moved only)") : QString());
        }
        const std::map<QString, QString> expected = {
            {"S235 | S355", "S235 \u2192 S355"},
            {"REVISED | REVISED", "moved: REVISED (moved only)"},
            {"GENERAL | GENERAL", ""},
            {"ALL DIMENSIONS IN MM UNLESS STATED | ALL DIMENSIONS IN MM UNLESS STATED",
             "moved: MM UNLESS STATED (moved only)"},
            {" | NOTE 4 ALL WELDS GROUND FLUSH", "added: NOTE 4 ALL WELDS GROUND FLUSH"},
        };
        EXPECT_EQ(found, expected);
        // White text changes no pixel: the sheet lists it.
        const QJsonArray unmarked = r["sheets"].toArray()[0].toObject()["text_changes"].toArray();
        ASSERT_EQ(unmarked.size(), 1);
        EXPECT_EQ(unmarked[0].toObject()["text_change"], QJsonValue("A1 \u2192 A2"));
    }
}

TEST_F(CompareText, RasterDrawingsHaveNoWordsAndTheOptionOffChangesNothing) {
    ASSERT_TRUE(make(QStringLiteral("old.tif"), 0, QStringLiteral("tiffg4")));
    ASSERT_TRUE(make(QStringLiteral("new.tif"), 1, QStringLiteral("tiffg4")));
    ASSERT_TRUE(make(QStringLiteral("new.pdf"), 1));
    // A raster drawing on either side: the fields are there, and null.
    for (const QString& newer : {QStringLiteral("new.tif"), QStringLiteral("new.pdf")}) {
        const QJsonObject r = report({"--compare-text", "-1", "old.tif", "-2", newer});
        ASSERT_FALSE(regions(r).isEmpty());
        for (const QJsonValue& value : regions(r))
            for (const char* key : {"old_text", "new_text", "text_change", "moved_text"}) {
                ASSERT_TRUE(value.toObject().contains(key)) << key;
                EXPECT_TRUE(value.toObject()[key].isNull()) << key;
            }
        EXPECT_TRUE(r["sheets"].toArray()[0].toObject()["text_changes"].isNull());
    }
    // Without the option, not a key of it, and the same result file.
    ASSERT_TRUE(make(QStringLiteral("old.pdf"), 0));
    const Outcome off =
        run({"-t", "-1", "old.pdf", "-2", "new.pdf", "-o", "off.tif", "--report", "off.json"});
    const Outcome on = run({"-t", "-1", "old.pdf", "-2", "new.pdf", "-o", "on.tif", "--report",
                            "on.json", "--compare-text"});
    ASSERT_EQ(off.exitCode, 0);
    ASSERT_EQ(on.exitCode, 0);
    const auto bytes = [&](const char* name) {
        QFile f(file(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_EQ(bytes("off.tif"), bytes("on.tif"));
    EXPECT_EQ(off.out, on.out);
    const QByteArray report = bytes("off.json");
    for (const char* key : {"old_text", "text_change", "moved_text", "text_changes", "options"})
        EXPECT_FALSE(report.contains(key)) << key;
}

TEST_F(CompareText, TheExampleRevisionsReadAsTheirChanges) {
    const QString examples = QStringLiteral(TESSALINE_SOURCE_DIR "/examples/");
    const QJsonObject r =
        report({"--compare-text", "-1", examples + "rev_b.pdf", "-2", examples + "rev_c.pdf"});
    QStringList changes;
    for (int sheet = 0; sheet < r["sheets"].toArray().size(); ++sheet)
        for (const QJsonValue& value : regions(r, sheet)) {
            const QString change = value.toObject()["text_change"].toString();
            if (!change.isEmpty())
                changes << QStringLiteral("%1: %2").arg(sheet + 1).arg(change);
        }
    // Revision C adds a note, changes the material and the revision letter;
    // its other changes are line work.
    EXPECT_EQ(changes, (QStringList{"1: added: NOTE 3: CHAMFER 60 X 40", "1: B \u2192 C",
                                    "2: S235 \u2192 S355", "2: B \u2192 C"}));
}

} // namespace
