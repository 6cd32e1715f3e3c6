#include "compare/error.h"
#include "pdf/ghostscript.h"
#include "pdf/process_runner.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

using namespace tessaline;
using pdf::Make_Images_From_PDF_multi_sheet;

namespace {

// Every call gets a system temporary folder of its own, so a test can see that
// nothing was left behind in it.
class GhostscriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(system.isValid());
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", system.path().toLocal8Bit());
    }
    void TearDown() override {
        if (previousTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTmp);
    }
    QStringList leftovers() const {
        return QDir(system.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    std::string path(const QString& name) const { return files.filePath(name).toStdString(); }
    std::string pdf(const QString& name, int pages) {
        EXPECT_TRUE(test::makePdf(files.filePath(name), pages));
        return path(name);
    }
    // A stand-in for Ghostscript: a shell script with the given body.
    std::string fakeGhostscript(const QString& name, const char* body) {
        QFile script(files.filePath(name));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n");
        script.write(body);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script.fileName().toStdString();
    }
    // The failure text of a call that must fail.
    std::string failure(const std::string& gs, const std::string& input,
                        const std::string& resolution = "72", int timeout = 60) {
        try {
            Make_Images_From_PDF_multi_sheet(gs, input, resolution, timeout);
        } catch (const Error& e) {
            return e.what();
        }
        return "(no failure)";
    }

    QTemporaryDir files{QDir::tempPath() + "/tessaline test XXXXXX"};
    QTemporaryDir system;
    QByteArray previousTmp;
};

TEST_F(GhostscriptTest, PagesComeBackInOrderAsPureBlackAndWhite) {
    const std::string input = pdf("three pages.pdf", 3);
    auto sheets = Make_Images_From_PDF_multi_sheet(test::ghostscript(), input, "72");
    ASSERT_EQ(sheets.size(), 3u);
    for (std::size_t k = 0; k < sheets.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& s = sheets[k];
        ASSERT_EQ(s.width(), 200);
        ASSERT_EQ(s.height(), 100);
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x)
                ASSERT_TRUE(s.row(y)[x] == 0 || s.row(y)[x] == 255);
        // The square of page k: 20 + 40k .. 40 + 40k across, 40 .. 60 up.
        EXPECT_EQ(s.row(50)[30 + 40 * static_cast<int>(k)], 0);
        EXPECT_EQ(s.row(50)[30 + 40 * static_cast<int>(k) + 40], 255);
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GhostscriptTest, ResolutionSetsTheSheetSize) {
    const std::string input = pdf("one.pdf", 1);
    auto sheets = Make_Images_From_PDF_multi_sheet(test::ghostscript(), input, " 144 ");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].width(), 400);
    EXPECT_EQ(sheets[0].height(), 200);
}

TEST_F(GhostscriptTest, BlanksAndALeadingDashInPathsStayOneArgument) {
    QDir(files.path()).mkpath("gs folder");
    const std::string gs = path("gs folder/my gs");
    ASSERT_TRUE(QFile::link(QString::fromLatin1(test::ghostscript()), QString::fromStdString(gs)));
    const std::string input = pdf("rev; c 'quoted'.pdf", 2);
    EXPECT_EQ(Make_Images_From_PDF_multi_sheet(gs, input, "72").size(), 2u);

    // A relative name that begins with a dash is a file, not an option.
    pdf("-dNOSAFER.pdf", 1);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(files.path()));
    auto sheets = Make_Images_From_PDF_multi_sheet(test::ghostscript(), "-dNOSAFER.pdf", "72");
    QDir::setCurrent(previous);
    EXPECT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GhostscriptTest, ArgumentListIsFixed) {
    const auto arguments = pdf::ghostscriptArguments("/opt/gs", "in.pdf", 150, "/tmp/a%b/out.tif");
    EXPECT_EQ(arguments, (std::vector<std::string>{"/opt/gs", "-q", "-r150x150", "-dNOPAUSE",
                                                   "-sDEVICE=tiffpack", "-dBATCH",
                                                   "-sOutputFile=/tmp/a%%b/out.tif", "in.pdf"}));
}

TEST_F(GhostscriptTest, FailuresAreReportedAndLeaveNothingBehind) {
    const std::string input = pdf("one.pdf", 1);
    const std::string writesNothing = fakeGhostscript("silent", "exit 0\n");
    const std::string writesGarbage = fakeGhostscript(
        "garbage", "for a; do case \"$a\" in -sOutputFile=*) echo junk > \"${a#-sOutputFile=}\";; "
                   "esac; done\n");
    struct Case {
        std::string gs, resolution, expectedStart;
    };
    const std::vector<Case> cases = {
        {"", "72", "Ghostscript Not found."},
        {"gs", "72", "Ghostscript Not found."}, // only PATH would find it
        {path("missing/gs"), "72", "Ghostscript Not found."},
        {files.path().toStdString(), "72", "Ghostscript Execution Failed.\n\n"},
        {test::ghostscript(), "150.5", "Ghostscript Execution Failed.\nResolution"},
        {test::ghostscript(), "abc", "Ghostscript Execution Failed.\nResolution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gs + " at " + c.resolution);
        const std::string text = failure(c.gs, input, c.resolution);
        EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
        EXPECT_TRUE(leftovers().isEmpty());
    }
    EXPECT_NE(failure(files.path().toStdString(), input)
                  .find("Executable Path:\n" + files.path().toStdString()),
              std::string::npos);
    // No TIFF, or an unreadable one: the image reader's own text.
    for (const std::string& gs : {writesNothing, writesGarbage}) {
        SCOPED_TRACE(gs);
        const std::string text = failure(gs, input);
        EXPECT_EQ(text.find("Ghostscript"), std::string::npos) << text;
        EXPECT_NE(text, "(no failure)");
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(GhostscriptTest, TimeLimitKillsTheChildAndEverythingItStarted) {
    const std::string pidFile = path("sleeper.pid");
    const std::string gs =
        fakeGhostscript("slow", ("sleep 30 & echo $! > '" + pidFile + "'\nwait\n").c_str());
    const std::string text = failure(gs, path("none.pdf"), "72", 1);
    EXPECT_EQ(text, "Ghostscript Execution Failed.\n\nsub-process terminated after 1 seconds.");
    EXPECT_TRUE(leftovers().isEmpty());
    std::ifstream pidIn(pidFile);
    pid_t sleeper = 0;
    ASSERT_TRUE(pidIn >> sleeper);
    // Gone, or at most a zombie waiting for its new parent to reap it.
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pidText, name, state;
    if (stat >> pidText >> name >> state) {
        EXPECT_EQ(state, "Z");
    }
}

TEST(RunExternal, DrainsBothPipesAndReturnsTheOutput) {
    // 1 MiB on each stream would stall a child whose pipes nobody reads.
    auto output = pdf::run_external(
        {"/bin/sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 3"}, 20);
    EXPECT_EQ(output.standardOutput.size(), 1048576);
    EXPECT_EQ(output.standardError.size(), 1048576);
}

TEST(RunExternal, StandardInputIsClosedAtOnce) {
    auto output = pdf::run_external({"/bin/cat"}, 20);
    EXPECT_TRUE(output.standardOutput.isEmpty());
}

} // namespace
