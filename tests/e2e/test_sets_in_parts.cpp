// A comparison done in parts through the real executable: a plan of the
// pairs (--plan), each pair compared alone (--pair, or the job array's task
// number), the pairs' reports and pages merged (--merge), which must give
// the bytes one run of the whole gives.

#include "run_tessaline.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using tessaline::test::Outcome;

namespace {

// Revision B (rev 0) or C (rev 1) of examples/sets/drawing_set.ps, the
// sheets at these places in this order.
bool makeSet(const QString& pdf, int rev, const QString& order) {
    // Ghostscript runs the PostScript after -c before it reads the drawing set given by -f, so
    // REV, ORDER and an empty RENUMBER are defined before the set's code uses them.
    QProcess gs;
    gs.start(QString::fromLatin1(tessaline::test::ghostscript()),
             {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
              QStringLiteral("-dREV=%1").arg(rev), "-dNOTEXT=false", "-sOutputFile=" + pdf, "-c",
              QStringLiteral("/ORDER [%1] def /RENUMBER [] def").arg(order), "-f",
              QStringLiteral(TESSALINE_SOURCE_DIR "/examples/sets/drawing_set.ps")});
    // Standard input is closed at once, so Ghostscript gets end of input and cannot wait on the
    // test for more.
    gs.closeWriteChannel();
    // Success needs three things: a finish within 60 seconds, a normal exit and exit code 0. A
    // timeout or a crash gives false, and the ASSERT in SetUp then stops the test.
    return gs.waitForFinished(60000) && gs.exitStatus() == QProcess::NormalExit &&
           gs.exitCode() == 0;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // A file that is absent or cannot be opened reads as the bytes "(missing)", not as an empty
    // array, so a failed comparison prints that word.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Each test works in RunFolders' work folder, reached through file() and run(), with a
// low-resolution settings file and the two drawing sets b.pdf and c.pdf made fresh.
class SetsInParts : public tessaline::test::RunFolders {
protected:
    void SetUp() override {
        // The settings file low.txt, which plan() and the whole runs pass with -s, sets resolution
        // 50 for every comparison in these tests.
        RunFolders::SetUp();
        QFile settings(file("low.txt"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("(Tessaline_set resolution  50 )\n");
        settings.close();
        // Sheets moved, one withdrawn, one added, the others revised.
        ASSERT_TRUE(makeSet(file("b.pdf"), 0, "1 2 3 4 5 6"));
        ASSERT_TRUE(makeSet(file("c.pdf"), 1, "2 1 3 5 7"));
        // parts holds the plan and each pair's .tif and .json, and merge() reads the folder as a
        // whole.
        QDir(work).mkdir("parts");
    }
    // The plan of b.pdf against c.pdf in parts/plan.jsonl; its pairs.
    int plan(const QStringList& more = {}) {
        // With --plan the run writes the list of pairs to parts/plan.jsonl instead of comparing.
        // Any extra options go into the plan's header.
        const Outcome r = run(QStringList{"-s", "low.txt", "-1", "b.pdf", "-2", "c.pdf", "--plan",
                                          "parts/plan.jsonl"} +
                              more);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // A plan is one header line and then one line per pair, each ending in a line break, so
        // the pairs are the line breaks less one. For example, a header and 7 pairs give 8 line
        // breaks, so 7 pairs.
        return static_cast<int>(contents(file("parts/plan.jsonl")).count('\n')) - 1;
    }
    // Pair `pair` compared into parts/<pair>.tif and parts/<pair>.json.
    Outcome task(int pair, const QList<std::pair<QString, QString>>& variables = {},
                 bool namePair = true) {
        const QString k = QString::number(pair);
        // A task names no input files or settings; it takes them from the plan, whose header
        // carries the comparison options.
        QStringList arguments{"--plan",   "parts/plan.jsonl",    "-o", "parts/" + k + ".tif",
                              "--report", "parts/" + k + ".json"};
        // With namePair false, the pair number must come from SLURM_ARRAY_TASK_ID in `variables`.
        if (namePair)
            arguments << "--pair" << k;
        // This calls runTessaline directly, so the task gets the extra environment variables and a
        // limit of 60000 ms.
        return tessaline::test::runTessaline(arguments, work, home, 60000, variables);
    }
    Outcome merge() {
        return run({"--merge", "parts", "--report", "merged.json", "-o", "merged.tif"});
    }
};

TEST_F(SetsInParts, PlanTasksAndMergeGiveTheWholeRunsBytes) {
    struct Case {
        const char* name;
        QStringList options;
    };
    const Case cases[] = {
        {"by sheet numbers", {"--match-sheets"}},
        {"by position", {}},
        {"with comparison options", {"--match-sheets", "--min-area=1mm", "--align"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parts folder is emptied for each case, so reports left by the previous case's
        // options cannot reach this merge.
        QDir(file("parts")).removeRecursively();
        QDir(work).mkdir("parts");
        const int pairs = plan(c.options);
        // More than 4 pairs are needed for the set to hold moved, withdrawn, added and revised
        // sheets.
        ASSERT_GT(pairs, 4);
        for (int k = 0; k < pairs; ++k) {
            // Changed or not, a pair compared is a task done.
            const Outcome r = task(k);
            EXPECT_EQ(r.exitCode, 0) << k << ": " << r.err.toStdString();
        }
        const Outcome merged = merge();
        EXPECT_EQ(merged.exitCode, 0) << merged.err.toStdString();
        const Outcome whole = run(QStringList{"-t", "-s", "low.txt", "-1", "b.pdf", "-2", "c.pdf",
                                              "-o", "whole.tif", "--report", "whole.json"} +
                                  c.options);
        ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
        // Both the merged report and the merged image must equal the whole run's byte for byte.
        EXPECT_EQ(contents(file("merged.json")), contents(file("whole.json")));
        // EXPECT_TRUE on the comparison keeps gtest from printing the image bytes on a mismatch.
        EXPECT_TRUE(contents(file("merged.tif")) == contents(file("whole.tif")));
    }
}

TEST_F(SetsInParts, TheJobArraysTaskNumberNamesThePair) {
    plan({"--match-sheets"});
    // Pair 2 is named only by the variable. Its report must match the one written with --pair 2.
    ASSERT_EQ(task(2, {{"SLURM_ARRAY_TASK_ID", "2"}}, false).exitCode, 0);
    const QByteArray fromArray = contents(file("parts/2.json"));
    ASSERT_EQ(task(2).exitCode, 0);
    EXPECT_EQ(fromArray, contents(file("parts/2.json")));

    struct Case {
        QString variable;
        QString expected;
    };
    // The plan has 7 pairs, numbered 0 to 6, so 7 is out of range. A value with letters or a minus
    // sign is refused as not a whole number.
    const Case bad[] = {
        {"7", "SLURM_ARRAY_TASK_ID is 7, but the plan has 7 pairs (0 to 6)"},
        {"2x", "SLURM_ARRAY_TASK_ID is not a whole number: \"2x\""},
        {"-1", "SLURM_ARRAY_TASK_ID is not a whole number: \"-1\""},
    };
    for (const Case& c : bad) {
        // Here 9 only names the output files; the pair comes from the variable, and each bad value
        // must give exit code 1.
        const Outcome r = task(9, {{"SLURM_ARRAY_TASK_ID", c.variable}}, false);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.expected)) << r.err.toStdString();
    }
    // Without --pair and without the variable, the task cannot tell which pair to compare, and the
    // message points to --pair.
    const Outcome none = run({"--plan", "parts/plan.jsonl", "-o", "x.tif"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains("--pair names it")) << none.err.toStdString();
}

TEST_F(SetsInParts, MissingAndFailedPairsAreNamedAndTheMergeFails) {
    const int pairs = plan({"--match-sheets"});
    for (int k = 0; k < pairs; ++k) {
        // Pair 1 is never run, so its report is missing.
        if (k == 1)
            continue;
        ASSERT_EQ(task(k).exitCode, 0);
    }
    // Pair 4's task cannot read its new sheet: it says why, and its report
    // tells the merge.
    ASSERT_TRUE(QFile::rename(file("c.pdf"), file("c-moved.pdf")));
    const Outcome failed = task(4);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains("Image file not found: c.pdf")) << failed.err.toStdString();

    // A report left in the wrong place is no report of its pair.
    ASSERT_TRUE(QFile::remove(file("parts/5.json")));
    ASSERT_TRUE(QFile::copy(file("parts/0.json"), file("parts/5.json")));

    const Outcome merged = merge();
    EXPECT_EQ(merged.exitCode, 1);
    EXPECT_TRUE(merged.err.contains("pair 5: the report parts/5.json is not of this pair"))
        << merged.err.toStdString();
    EXPECT_TRUE(merged.err.contains("pair 1: missing (no report parts/1.json)"))
        << merged.err.toStdString();
    EXPECT_TRUE(merged.err.contains("pair 4: failed: Image file not found: c.pdf"))
        << merged.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(contents(file("merged.json"))).object();
    const QJsonArray missing = report["missing_pairs"].toArray();
    // The three bad pairs are listed in missing_pairs in pair order (1, 4, 5), and only the other
    // pairs appear under "sheets".
    ASSERT_EQ(missing.size(), 3);
    EXPECT_EQ(missing[0].toObject()["pair"].toInt(), 1);
    EXPECT_EQ(missing[1].toObject()["pair"].toInt(), 4);
    EXPECT_EQ(missing[2].toObject()["pair"].toInt(), 5);
    EXPECT_EQ(report["sheets"].toArray().size(), pairs - 3);
    // No result that would pass for the whole set.
    EXPECT_FALSE(QFile::exists(file("merged.tif")));
}

TEST_F(SetsInParts, ABadPlanIsRefusedWithoutComparing) {
    plan({"--match-sheets"});
    // The plan ends in a line break, so split leaves an empty last item. Joining items 1 onward
    // then gives back the pair lines with their final line break.
    const QList<QByteArray> lines = contents(file("parts/plan.jsonl")).split('\n');
    const QByteArray header = lines[0];
    const QByteArray pairs = lines.mid(1).join('\n');
    struct Case {
        const char* name;
        QByteArray text;
        const char* expected;
    };
    // Each bad plan changes one field of the real text by plain replacement, which needs the plan
    // written in exactly this form, such as "pairs":7.
    QByteArray otherOptions = header;
    otherOptions.replace("\"options\":[]", "\"options\":[\"-s\",\"evil.txt\"]");
    QByteArray fewer = header;
    fewer.replace("\"pairs\":7", "\"pairs\":8");
    QByteArray pageZero = pairs;
    pageZero.replace("\"page\":1", "\"page\":0");
    QByteArray pageHuge = pairs;
    // 1e300 is a number far beyond any int, so it must be refused and not wrap or be cut to a
    // valid page.
    pageHuge.replace("\"page\":1", "\"page\":1e300");
    QByteArray colourHuge = header;
    colourHuge.replace("\"old_color\":[0,0,255,255]", "\"old_color\":[0,0,1e300,255]");
    QByteArray colour = header;
    // 256 is one past the largest channel value, 255.
    colour.replace("\"old_color\":[0,0,255,255]", "\"old_color\":[0,0,256,255]");
    const Case cases[] = {
        {"not a plan", "{\"format\":\"tessaline-report\"}\n", "line 1: not a plan"},
        {"not JSON", header + "\nnot json\n", "line 2: not a JSON object"},
        {"more than comparison options", otherOptions + '\n' + pairs,
         "line 1: \"options\" are not comparison options"},
        {"fewer pairs than announced", fewer + '\n' + pairs, "7 pairs where the header says 8"},
        {"a page 0", header + '\n' + pageZero, "line 2: \"page\" is not a whole number from 1"},
        {"a colour channel out of range", colour + '\n' + pairs,
         "line 1: \"old_color\" is not four channels from 0 to 255"},
        {"a page beyond any number", header + '\n' + pageHuge,
         "line 2: \"page\" is not a whole number from 1"},
        {"a colour channel beyond any number", colourHuge + '\n' + pairs,
         "line 1: \"old_color\" is not four channels from 0 to 255"},
        {"cut short", (header + '\n' + pairs).chopped(1), "it does not end in a line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile bad(file("bad.jsonl"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write(c.text);
        bad.close();
        // After a refused plan, neither x.tif nor x.json may exist, which shows the plan is
        // checked before any comparing.
        const Outcome r =
            run({"--plan", "bad.jsonl", "--pair", "0", "-o", "x.tif", "--report", "x.json"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QString("Bad plan bad.jsonl: ") + c.expected))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(file("x.tif")) || QFile::exists(file("x.json")));
    }
}

} // namespace
