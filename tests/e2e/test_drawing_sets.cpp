// Drawing sets through the real executable (--match-sheets): two revisions
// of a set of A2 sheets sharing one frame and title block, made into PDFs by
// Ghostscript from examples/sets/drawing_set.ps, with a text layer and without;
// folders of one-sheet files named with revision marks.

#include "run_tessaline.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>

using tessaline::test::Outcome;

namespace {

// Revision B (rev 0) or C (rev 1) of the set's sheets at these places (1 to
// 12), in this order, with these places renumbered (PostScript: [3 ]).
bool makeSet(const QString& pdf, int rev, const QString& order, bool text = true,
             const QString& renumber = QStringLiteral("[]")) {
    QProcess gs;
    gs.start(QString::fromLatin1(tessaline::test::ghostscript()),
             {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
              QStringLiteral("-dREV=%1").arg(rev),
              text ? QStringLiteral("-dNOTEXT=false") : QStringLiteral("-dNOTEXT=true"),
              "-sOutputFile=" + QString(pdf).replace('%', QStringLiteral("%%")), "-c",
              QStringLiteral("/ORDER [%1] def /RENUMBER %2 def").arg(order, renumber), "-f",
              QStringLiteral(TESSALINE_SOURCE_DIR "/examples/sets/drawing_set.ps")});
    gs.closeWriteChannel();
    return gs.waitForFinished(60000) && gs.exitStatus() == QProcess::NormalExit &&
           gs.exitCode() == 0;
}

// Each entry of a report as "old page:new page:how", the pages from 1 (0:
// none), how "N" (number), "C" (content) or "-" (one-sided), then "M" when
// moved; entries separated by blanks.
QString entries(const QJsonObject& report) {
    QStringList out;
    const auto page = [](const QJsonValue& sheet) {
        return sheet.isNull() ? 0 : sheet.toObject()["page"].toInt();
    };
    for (const QJsonValue& value : report["sheets"].toArray()) {
        const QJsonObject sheet = value.toObject();
        const QString match = sheet["match"].toString();
        out << QStringLiteral("%1:%2:%3%4")
                   .arg(page(sheet["old_sheet"]))
                   .arg(page(sheet["new_sheet"]))
                   .arg(match == "number"    ? "N"
                        : match == "content" ? "C"
                                             : "-")
                   .arg(sheet["moved"].toBool() ? "M" : "");
    }
    return out.join(' ');
}

QString counts(const QJsonObject& report) {
    const QJsonObject m = report["sheet_matching"].toObject();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(m["pairs"].toInt())
        .arg(m["added"].toInt())
        .arg(m["removed"].toInt())
        .arg(m["moved"].toInt());
}

// The PageName of every page of a TIFF, "(none)" for a page without one.
QStringList pageNames(const QString& path) {
    QStringList names;
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFOpen(QFile::encodeName(path).constData(), "r"), [](TIFF* t) { TIFFClose(t); });
    if (!tif)
        return {QStringLiteral("(unreadable)")};
    do {
        char* name = nullptr;
        names << (TIFFGetField(tif.get(), TIFFTAG_PAGENAME, &name) && name
                      ? QString::fromUtf8(name)
                      : QStringLiteral("(none)"));
    } while (TIFFReadDirectory(tif.get()));
    return names;
}

class DrawingSets : public tessaline::test::RunFolders {
protected:
    void SetUp() override {
        RunFolders::SetUp();
        // Signatures need no more; the sheets are A2.
        QFile settings(file("low.txt"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("(Tessaline_set resolution  50 )\n");
    }
    // A run over `oldSet` and `newSet` with --match-sheets; the report read.
    Outcome compareSets(const QString& oldSet, const QString& newSet,
                        const QStringList& more = {}) {
        Outcome r = run(QStringList{"-t", "-s", "low.txt", "--match-sheets", "-1", oldSet, "-2",
                                    newSet, "-o", "result.tif", "--report", "report.json"} +
                        more);
        QFile json(file("report.json"));
        report = json.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(json.readAll()).object()
                                                : QJsonObject();
        return r;
    }
    QJsonObject report;
};

struct SetCase {
    const char* name;
    const char* oldOrder;
    const char* newOrder;
    const char* renumber;
    // With the text layer, and without (no sheet numbers: content alone).
    const char* withText;
    const char* withoutText;
    // pairs, added, removed, moved
    const char* counts;
};

TEST_F(DrawingSets, SheetsArePairedByIdentityNotPosition) {
    const SetCase cases[] = {
        {"a sheet inserted", "1 2 3 4 5", "1 2 9 3 4 5", "[]",
         "1:1:N 2:2:N 0:3:- 3:4:N 4:5:N 5:6:N", "1:1:C 2:2:C 0:3:- 3:4:C 4:5:C 5:6:C", "5 1 0 0"},
        // The removed sheet follows the entry of the old sheet before it.
        {"a sheet removed", "1 2 3 4 5", "1 2 4 5", "[]", "1:1:N 2:2:N 3:0:- 4:3:N 5:4:N",
         "1:1:C 2:2:C 3:0:- 4:3:C 5:4:C", "4 0 1 0"},
        {"a sheet moved", "1 2 3 4 5", "1 4 2 3 5", "[]", "1:1:N 4:2:NM 2:3:N 3:4:N 5:5:N",
         "1:1:C 4:2:CM 2:3:C 3:4:C 5:5:C", "5 0 0 1"},
        {"a sheet renumbered", "1 2 3 4 5", "1 2 3 4 5", "[3 (A-109)]",
         "1:1:N 2:2:N 3:3:C 4:4:N 5:5:N", "1:1:C 2:2:C 3:3:C 4:4:C 5:5:C", "5 0 0 0"},
    };
    for (const SetCase& c : cases) {
        for (const bool text : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (text ? ", text layer" : ", no text layer"));
            ASSERT_TRUE(makeSet(file("old.pdf"), 0, c.oldOrder, text));
            ASSERT_TRUE(makeSet(file("new.pdf"), 1, c.newOrder, text, c.renumber));
            const Outcome r = compareSets("old.pdf", "new.pdf");
            ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
            EXPECT_EQ(entries(report), text ? c.withText : c.withoutText);
            EXPECT_EQ(counts(report), c.counts);
            // Every entry is a page of the result, in the report's order.
            EXPECT_EQ(pageNames(file("result.tif")).size(), report["sheets"].toArray().size());
        }
    }
}

TEST_F(DrawingSets, FoldersOfRevisionsPairByFileNameWithdrawnAndAddedSheetsStandAlone) {
    QDir(work).mkpath("B/notes");
    QDir(work).mkpath("C");
    // Places 2 to 5 are.
    ASSERT_TRUE(makeSet(file("B/A-101 rev B.pdf"), 0, "2"));
    ASSERT_TRUE(makeSet(file("B/A-102 rev B.pdf"), 0, "3"));
    ASSERT_TRUE(makeSet(file("B/A-103 rev B.pdf"), 0, "4"));
    ASSERT_TRUE(makeSet(file("C/A-101_RevC.pdf"), 1, "2", false));
    ASSERT_TRUE(makeSet(file("C/A-103 (C).pdf"), 1, "4", false));
    ASSERT_TRUE(makeSet(file("C/A-201 rev C.pdf"), 1, "5", false));
    QFile(file("B/.A-104 rev B.pdf")).open(QIODevice::WriteOnly);
    QFile text(file("B/transmittal.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("issued for permit\n");
    text.close();

    const Outcome r = compareSets("B", "C", {"--progress"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entries(report), "1:1:N 1:0:- 1:1:N 0:1:-");
    EXPECT_EQ(counts(report), "2 1 1 0");
    const QJsonArray sheets = report["sheets"].toArray();
    EXPECT_EQ(sheets[1].toObject()["old_sheet"].toObject()["file"].toString(), "B/A-102 rev B.pdf");
    EXPECT_EQ(sheets[1].toObject()["present"].toString(), "old");
    EXPECT_EQ(sheets[3].toObject()["present"].toString(), "new");
    EXPECT_EQ(report["old"].toObject()["path"].toString(), "B");
    EXPECT_EQ(report["old"].toObject()["sheets"].toInt(), 3);
    EXPECT_EQ(
        pageNames(file("result.tif")),
        QStringList({"old A-101 rev B.pdf p1 / new A-101_RevC.pdf p1", "old A-102 rev B.pdf p1",
                     "old A-103 rev B.pdf p1 / new A-103 (C).pdf p1", "new A-201 rev C.pdf p1"}));
    // One line for each entry left out of the old folder.
    EXPECT_TRUE(r.out.contains("Skipping B/.A-104 rev B.pdf: hidden")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Skipping B/notes: a folder"));
    EXPECT_TRUE(r.out.contains("Skipping B/transmittal.txt: not a drawing file"));
    EXPECT_TRUE(r.err.contains("Sheet 2 of 4: A-102 (removed)\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Sheet 4 of 4: A-201 (added)\n"));
}

TEST_F(DrawingSets, TheSameSetTwiceIsUnchanged) {
    ASSERT_TRUE(makeSet(file("set.pdf"), 0, "1 2 3 4 5 6"));
    const Outcome r = compareSets("set.pdf", "set.pdf", {"--exit-code"});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entries(report), "1:1:N 2:2:N 3:3:N 4:4:N 5:5:N 6:6:N");
    EXPECT_EQ(report["changed_sheets"].toInt(), 0);
}

TEST_F(DrawingSets, ASetIsHeldToTheBudgetByWhatItsSheetsKeep) {
    // Six A2 sheets at 50 dpi take 5.8 MB at their gray size: more than one
    // drawing's share of a 6 MB budget, which the position run meets at its
    // fourth sheet. A set keeps its sheets compact and counts what they keep.
    ASSERT_TRUE(makeSet(file("b.pdf"), 0, "1 2 3 4 5 6"));
    ASSERT_TRUE(makeSet(file("c.pdf"), 1, "1 2 3 4 5 6"));
    const QStringList common{"-t", "-s", "low.txt", "-1", "b.pdf", "-2", "c.pdf"};
    const QList<std::pair<QString, QString>> tight{{"TESSALINE_MEMORY_BUDGET", "6M"}};
    const Outcome plain = tessaline::test::runTessaline(common + QStringList{"-o", "plain.tif"},
                                                        work, home, 60000, tight);
    EXPECT_TRUE(plain.out.contains("Memory budget reached: sheet 4")) << plain.out.toStdString();

    const Outcome roomy = run(common + QStringList{"--match-sheets", "-o", "roomy.tif"});
    ASSERT_EQ(roomy.exitCode, 0) << roomy.out.toStdString() << roomy.err.toStdString();
    const Outcome held = tessaline::test::runTessaline(
        common + QStringList{"--match-sheets", "-o", "held.tif"}, work, home, 60000, tight);
    EXPECT_EQ(held.exitCode, 0) << held.out.toStdString() << held.err.toStdString();
    EXPECT_FALSE(held.out.contains("Memory budget")) << held.out.toStdString();
    QFile a(file("roomy.tif"));
    QFile b(file("held.tif"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll());
}

TEST_F(DrawingSets, SheetsThatShareOnlyFrameAndTitleBlockOrNothingAreNeverPaired) {
    // Without a text layer only their content could pair them.
    ASSERT_TRUE(makeSet(file("first.pdf"), 0, "1 2 3 4 5 6", false));
    ASSERT_TRUE(makeSet(file("others.pdf"), 1, "7 8 9 10 11 12", false));
    compareSets("first.pdf", "others.pdf");
    EXPECT_EQ(counts(report), "0 6 6 0");
    // A drawing of another kind altogether.
    compareSets("first.pdf", TESSALINE_SOURCE_DIR "/examples/rev_b.pdf");
    EXPECT_EQ(counts(report), "0 2 6 0");
}

TEST_F(DrawingSets, WithoutTheOptionAFolderIsNoDrawingAndNothingNamesThePages) {
    QDir(work).mkpath("B");
    ASSERT_TRUE(makeSet(file("B/A-101 rev B.pdf"), 0, "2"));
    ASSERT_TRUE(makeSet(file("old.pdf"), 0, "1 2"));
    ASSERT_TRUE(makeSet(file("new.pdf"), 1, "2 1"));
    Outcome r = run({"-t", "-s", "low.txt", "-1", "B", "-2", "new.pdf", "-o", "result.tif"});
    EXPECT_TRUE(r.out.contains("Image file not found: B")) << r.out.toStdString();
    r = run({"-t", "-s", "low.txt", "-1", "old.pdf", "-2", "new.pdf", "-o", "result.tif",
             "--report", "report.json"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(pageNames(file("result.tif")), QStringList({"(none)", "(none)"}));
    QFile json(file("report.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject plain = QJsonDocument::fromJson(json.readAll()).object();
    EXPECT_FALSE(plain.contains("sheet_matching"));
    EXPECT_FALSE(plain["sheets"].toArray()[0].toObject().contains("old_sheet"));
}

// A text layer that cannot be read leaves the sheets to be matched by their
// content, whether Ghostscript stops after the pages or fails the run that
// reads both (the pages are then read alone); nothing is told of it.
TEST_F(DrawingSets, ATextLayerThatCannotBeReadLeavesTheSheetsToTheirContent) {
    ASSERT_TRUE(makeSet(file("old.pdf"), 0, "1 2 3 4 5"));
    ASSERT_TRUE(makeSet(file("new.pdf"), 1, "1 2 9 3 4 5"));
    const std::string real = tessaline::test::ghostscript();
    const struct {
        const char* what;
        std::string script;
    } fakes[] = {
        {"Ghostscript stops after the pages",
         "args=(); for a in \"$@\"; do args+=(\"$a\"); [[ $a != -* ]] && break; done\n"
         "\"" +
             real + "\" \"${args[@]}\"; exit 1\n"},
        {"Ghostscript fails a run that reads the text",
         "for a in \"$@\"; do [[ $a == --permit-file-write=* ]] && exit 1; done\n"
         "exec \"" +
             real + "\" \"$@\"\n"},
    };
    for (const auto& fake : fakes) {
        SCOPED_TRACE(fake.what);
        QFile script(file("gs.sh"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(("#!/bin/bash\n" + fake.script).c_str());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile settings(file("fake.txt"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(("(Tessaline_set resolution  50 )\n(Tessaline_set gs_path \"" +
                        file("gs.sh").toStdString() + "\" )\n")
                           .c_str());
        settings.close();
        const Outcome r = compareSets("old.pdf", "new.pdf", {"-s", "fake.txt"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
        EXPECT_EQ(entries(report), "1:1:C 2:2:C 0:3:- 3:4:C 4:5:C 5:6:C");
    }
}

// The README's drawing set commands, run as written from a copy of the
// example sets: each succeeds and writes its result.
TEST_F(DrawingSets, TheReadmeExamplesRunAsWritten) {
    QFile readme(QStringLiteral(TESSALINE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList examples;
    bool inSection = false;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n')) {
        if (line.startsWith(QStringLiteral("## ")))
            inSection = line == QStringLiteral("## Drawing sets");
        else if (inSection && line.startsWith(QStringLiteral("    tessaline -t ")))
            examples << line.trimmed();
    }
    ASSERT_EQ(examples.size(), 2);
    const QDir source(QStringLiteral(TESSALINE_SOURCE_DIR "/examples/sets"));
    for (const QString& folder :
         {QStringLiteral("."), QStringLiteral("rev_b"), QStringLiteral("rev_c")}) {
        const QString copy = file("examples/sets/" + folder);
        ASSERT_TRUE(QDir().mkpath(copy));
        const QDir from(source.filePath(folder));
        for (const QString& name : from.entryList({QStringLiteral("*.pdf")}, QDir::Files))
            ASSERT_TRUE(QFile::copy(from.filePath(name), QDir(copy).filePath(name)));
    }
    for (const QString& example : examples) {
        SCOPED_TRACE(example.toStdString());
        QStringList words = example.split(' ', Qt::SkipEmptyParts);
        words.removeFirst();
        const Outcome r = run(words);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
        const QString result = words[words.indexOf(QStringLiteral("-o")) + 1];
        // Six sheets with one inserted and one withdrawn; three files with
        // one withdrawn and one added.
        EXPECT_EQ(pageNames(file(result)).size(), result == QStringLiteral("set.tif") ? 7 : 4);
    }
}

} // namespace
