#include "common/cleanup.h"
#include "common/error.h"
#include "common/memory_budget.h"
#include "compare/drawing_reader.h"
#include "pdf/ghostscript.h"
#include "pdf/process_runner.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>
#include <unistd.h>

using namespace tessaline;

namespace {

// The pages of a PDF as the window holds them, each unpacked to gray.
std::vector<compare::GraySheet> grayPages(const std::string& gs, const std::string& input,
                                          const std::string& resolution, int timeout = 60) {
    std::vector<compare::GraySheet> pages;
    for (const compare::DrawingSheet& page : pdf::drawingFromPdf(gs, input, resolution, timeout))
        pages.push_back(page.toGray());
    return pages;
}

// Changes the current folder for as long as it lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& path) : m_previous(QDir::currentPath()) {
        EXPECT_TRUE(QDir::setCurrent(path));
    }
    ~CurrentFolder() { QDir::setCurrent(m_previous); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    QString m_previous;
};

std::string currentFolder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Gone, or at most a zombie waiting for its new parent to reap it.
bool processIsGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return !(stat >> pidText >> name >> state) || state == "Z";
}

// A field of /proc/self/status in kB, or -1.
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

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
        // QTemporaryDir cannot remove a name that is not UTF-8, and some
        // tests make such names: the folder goes byte for byte.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(files.path()).toStdString(), ignored);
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
            grayPages(gs, input, resolution, timeout);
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
    auto sheets = grayPages(test::ghostscript(), input, "72");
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

// What the window holds: the pages packed, with the pixels that the streamed
// batch decodes from Ghostscript's pages as they come, and nothing left
// behind. The page count is Ghostscript's own, whatever the PDF's name.
TEST_F(GhostscriptTest, DrawingPagesArePackedAndHoldThePixelsOfPagesAsWritten) {
    const CurrentFolder inFiles(files.path());
    for (const std::string name : {"two pages.pdf", "a (b) \\ c.pdf", "%d (x).pdf"}) {
        SCOPED_TRACE(name);
        const std::string input = pdf(QString::fromLatin1(name.c_str()), 2);
        const auto drawing = pdf::drawingFromPdf(test::ghostscript(), name, "72");
        ASSERT_EQ(drawing.size(), 2u);
        pdf::GhostscriptPages pages(test::ghostscript(), name, "72");
        EXPECT_EQ(pages.pageCount(), 2);
        compare::GraySheet page;
        for (std::size_t k = 0; k < drawing.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(drawing[k].packed());
            std::string file;
            ASSERT_TRUE(pages.next([&](const std::string& pageFile) {
                file = pageFile;
                compare::DrawingPages one = compare::DrawingPages::open(pageFile);
                ASSERT_TRUE(one.next(page));
            }));
            // Read, and gone.
            EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(file.c_str())));
            const compare::GraySheet unpacked = drawing[k].toGray();
            ASSERT_EQ(unpacked.byteCount(), page.byteCount());
            EXPECT_EQ(std::memcmp(unpacked.data(), page.data(), page.byteCount()), 0);
        }
        EXPECT_FALSE(pages.next([](const std::string&) { ADD_FAILURE() << "no third page"; }));
        EXPECT_EQ(pages.pagesFinished(), 2);
        pages.close();
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

// A page is there to read as soon as Ghostscript has begun the next one, not
// when it has ended: this Ghostscript writes two pages and ends only once the
// first has been read. The same messages as a run read whole when it fails
// or is stopped, with pages out or not, and nothing left behind.
TEST_F(GhostscriptTest, PagesAreReadAsGhostscriptWritesThem) {
    const std::string input = pdf("one.pdf", 1);
    const std::string tiff = path("page.tif");
    ASSERT_EQ(pdf::runExternal(pdf::ghostscriptArguments(test::ghostscript(), input, 72, tiff), 60)
                  .exitStatus,
              0);
    const std::string go = path("go");
    // The output name's "%05d" numbers the pages; printf makes the names.
    const auto writer = [&](const std::string& name, const std::string& pagesWritten,
                            const std::string& then) {
        return fakeGhostscript(
            QString::fromStdString(name),
            ("for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; "
             "done\nfor k in " +
             pagesWritten + "; do cp '" + tiff + "' \"$(printf \"$out\" $k)\"; done\n" + then)
                .c_str());
    };
    const std::string waits = writer("waits", "1 2",
                                     "n=0; while [ ! -e '" + go +
                                         "' ] && [ $n -lt 600 ]; do "
                                         "sleep 0.05; n=$((n+1)); done\nexit 0\n");
    {
        pdf::GhostscriptPages pages(waits, input, "72");
        int read = 0;
        const auto count = [&](const std::string&) {
            ++read;
        };
        ASSERT_TRUE(pages.next(count));
        EXPECT_EQ(read, 1);
        ASSERT_TRUE(writeBytes(go, ""));
        ASSERT_TRUE(pages.next(count));
        EXPECT_FALSE(pages.next(count));
        EXPECT_EQ(read, 2);
        pages.close();
        EXPECT_TRUE(leftovers().isEmpty());
    }
    struct Case {
        std::string gs, firstLine;
        int timeout = 60;
    };
    const std::vector<Case> cases = {
        {writer("crashes", "1", "kill -SEGV $$\n"),
         "Ghostscript Execution Failed. Ghostscript crashed with signal 11"},
        {writer("crashes later", "1 2 3", "kill -SEGV $$\n"),
         "Ghostscript Execution Failed. Ghostscript crashed with signal 11"},
        {writer("none", "", "exit 1\n"),
         "Ghostscript Execution Failed. No pages came out (exit status 1)"},
        {writer("slow", "1", "sleep 30\n"),
         "Ghostscript Execution Failed. Sub-process terminated after 1 seconds.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gs);
        std::string text = "(no failure)";
        try {
            pdf::GhostscriptPages pages(c.gs, input, "72", c.timeout);
            while (pages.next([](const std::string&) {})) {
            }
        } catch (const Error& e) {
            text = e.what();
        }
        EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << text;
        // The same as the run read whole says.
        EXPECT_EQ(failure(c.gs, input, "72", c.timeout).rfind(c.firstLine, 0), 0u);
        EXPECT_TRUE(leftovers().isEmpty());
    }
    // A stop kills Ghostscript at once.
    std::stop_source stop;
    pdf::GhostscriptPages pages(writer("stopped", "1", "sleep 30\n"), input, "72", 60,
                                stop.get_token());
    stop.request_stop();
    try {
        pages.next([](const std::string&) {});
        ADD_FAILURE() << "read on";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Ghostscript Execution Failed. Sub-process stopped.");
    }
    pages.close();
    EXPECT_TRUE(leftovers().isEmpty());
}

// A part of a set reads one page: Ghostscript asked for it alone gives the
// pixels of that page of the whole run, and a page beyond the last is no page.
TEST_F(GhostscriptTest, OnePageAloneIsThatPageOfTheWholeRun) {
    const std::string input = pdf("three pages.pdf", 3);
    const auto drawing = pdf::drawingFromPdf(test::ghostscript(), input, "72");
    ASSERT_EQ(drawing.size(), 3u);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const compare::GraySheet alone =
            pdf::pageFromPdf(test::ghostscript(), input, "72", page).toGray();
        const compare::GraySheet whole = drawing[static_cast<std::size_t>(page - 1)].toGray();
        ASSERT_EQ(alone.width(), whole.width());
        ASSERT_EQ(alone.height(), whole.height());
        EXPECT_EQ(std::memcmp(alone.data(), whole.data(), whole.byteCount()), 0);
    }
    EXPECT_THROW(pdf::pageFromPdf(test::ghostscript(), input, "72", 4), Error);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GhostscriptTest, ResolutionSetsTheSheetSize) {
    const std::string input = pdf("one.pdf", 1);
    auto sheets = grayPages(test::ghostscript(), input, " 144 ");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].width(), 400);
    EXPECT_EQ(sheets[0].height(), 200);
}

TEST_F(GhostscriptTest, BlanksInPathsStayOneArgument) {
    QDir(files.path()).mkpath("gs folder");
    const std::string gs = path("gs folder/my gs");
    ASSERT_TRUE(QFile::link(QString::fromLatin1(test::ghostscript()), QString::fromStdString(gs)));
    const std::string input = pdf("rev; c 'quoted'.pdf", 2);
    EXPECT_EQ(grayPages(gs, input, "72").size(), 2u);
    EXPECT_TRUE(leftovers().isEmpty());
}

// Ghostscript gives a file argument's first character a meaning of its own:
// '-' an option, '@' a file of further arguments, '%' (and '|') a device such
// as a pipe to a shell command. Each of these names is a two-page PDF; a.pdf,
// which the commands and the argument file point at, has one page.
TEST_F(GhostscriptTest, NamesThatGhostscriptWouldInterpretAreReadAsFiles) {
    pdf("a.pdf", 1);
    ASSERT_TRUE(writeBytes(path("args.pdf"), "a.pdf\n"));
    const std::vector<std::string> names = {
        "%pipe%touch pipe-ran;cat a.pdf;.pdf",
        "%handle%00000001.pdf",
        "|touch bar-ran;cat a.pdf;.pdf",
        "@args.pdf",
        "-dNOSAFER.pdf",
        "-sOutputFile=elsewhere.tif.pdf",
    };
    const CurrentFolder inFiles(files.path());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        pdf(QString::fromStdString(name), 2);
        std::vector<compare::GraySheet> sheets;
        try {
            sheets = grayPages(test::ghostscript(), name, "72");
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(sheets.size(), 2u);
        EXPECT_TRUE(leftovers().isEmpty());
    }
    for (const char* trace : {"pipe-ran", "bar-ran", "elsewhere.tif"})
        EXPECT_FALSE(QFileInfo::exists(files.filePath(trace))) << trace;
}

TEST_F(GhostscriptTest, ArgumentListIsFixed) {
    const auto arguments =
        pdf::ghostscriptArguments("/opt/gs", "/drawings/in.pdf", 150, "/tmp/a%b/out.tif");
    EXPECT_EQ(arguments, (std::vector<std::string>{
                             "/opt/gs", "-q", "-r150x150", "-dNOPAUSE", "-sDEVICE=tiffpack",
                             "-dBATCH", "-sOutputFile=/tmp/a%%b/out.tif", "/drawings/in.pdf"}));
}

TEST_F(GhostscriptTest, InputPathIsPassedAbsoluteAndNormalised) {
    const CurrentFolder inFiles(files.path());
    const std::string here = currentFolder();
    ASSERT_FALSE(here.empty());
    struct Case {
        std::string given, passed;
    };
    const std::vector<Case> cases = {
        {"in.pdf", here + "/in.pdf"},
        {"-dNOSAFER.pdf", here + "/-dNOSAFER.pdf"},
        {"./sub/./in.pdf", here + "/sub/in.pdf"},
        {"sub//in.pdf", here + "/sub/in.pdf"},
        {"../up.pdf", here + "/../up.pdf"},
        {"/a/./b//c/../d.pdf", "/a/b/c/../d.pdf"},
        {"//a.pdf", "/a.pdf"},
        {"/a/\xe9/b\xff.pdf", "/a/\xe9/b\xff.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(pdf::ghostscriptArguments("/opt/gs", c.given, 72, "/t/out.tif").back(), c.passed);
    }
}

// The first line of a failure is what a user is shown: it says why. Neither
// line names the private folder, which is gone by the time anyone reads it.
TEST_F(GhostscriptTest, FailuresSayWhyOnTheirFirstLineAndLeaveNothingBehind) {
    const std::string input = pdf("one.pdf", 1);
    // The limits named below are those of a 64 MB budget.
    MemoryBudget& budget = runMemoryBudget();
    const std::size_t previousBudget = budget.limit();
    budget.setLimit(std::size_t{64} << 20);
    const auto writesTo = [&](const char* name, const char* bytes) {
        return fakeGhostscript(name,
                               (std::string("for a; do case \"$a\" in -sOutputFile=*) printf '") +
                                bytes + "' > \"${a#-sOutputFile=}\";; esac; done\n")
                                   .c_str());
    };
    struct Case {
        std::string gs, resolution, firstLine;
    };
    const std::vector<Case> cases = {
        {"", "72", "Ghostscript Not found."},
        {"gs", "72", "Ghostscript Not found."}, // only PATH would find it
        {path("missing/gs"), "72", "Ghostscript Not found."},
        {files.path().toStdString(), "72", "Ghostscript Execution Failed. Permission denied"},
        {test::ghostscript(), "150.5",
         "Ghostscript Execution Failed. Resolution is not a whole number: \"150.5\""},
        {fakeGhostscript("silent", "exit 0\n"), "72",
         "Ghostscript Execution Failed. No pages came out"},
        {fakeGhostscript("fails silently", "exit 3\n"), "72",
         "Ghostscript Execution Failed. No pages came out (exit status 3)"},
        // What Ghostscript says of a PostScript error and of a PDF it cannot use.
        {fakeGhostscript("refuses", "echo 'Error: /undefined in nonsense'\n"
                                    "echo 'Operand stack:'\n"
                                    "echo 'GPL Ghostscript 10.00.0: Unrecoverable error' >&2\n"
                                    "exit 1\n"),
         "72",
         "Ghostscript Execution Failed. No pages came out; Ghostscript said \"Error: /undefined "
         "in nonsense\""},
        {fakeGhostscript("no catalog", "echo 'Catalog dictionary not located in file' >&2\n"
                                       "echo '   **** Error: Couldn'\\''t initialise file.'\n"
                                       "echo '   No pages will be processed.'\n"),
         "72",
         "Ghostscript Execution Failed. No pages came out; Ghostscript said \"Error: Couldn't "
         "initialise file.\""},
        {fakeGhostscript("says little", "echo '' >&2\necho '  just this  ' >&2\nexit 1\n"), "72",
         "Ghostscript Execution Failed. No pages came out; Ghostscript said \"just this\""},
        // A job prints what it likes: no terminal controls reach the user.
        {fakeGhostscript("escapes", "printf '\\033]0;title\\007Error: \\033[2Jgone\\n'\nexit 1\n"),
         "72",
         "Ghostscript Execution Failed. No pages came out; Ghostscript said \"?]0;title?Error: "
         "?[2Jgone\""},
        // Stopped by a limit, or ended abnormally, whatever it wrote.
        {fakeGhostscript("vm", "echo 'Error: /VMerror in --string--'\nexit 1\n"), "72",
         "Ghostscript Execution Failed. Ghostscript ran out of its memory limit (256 MB; see "
         "TESSALINE_MEMORY_BUDGET)"},
        {fakeGhostscript("too large", "kill -XFSZ $$\n"), "72",
         "Ghostscript Execution Failed. Ghostscript wrote more than its pages can take (32 MB "
         "in one file; see TESSALINE_MEMORY_BUDGET)"},
        {fakeGhostscript("crashes", "kill -SEGV $$\n"), "72",
         "Ghostscript Execution Failed. Ghostscript crashed with signal 11 (Segmentation "
         "fault); its memory limit was 256 MB"},
        // The image reader's text, naming no private file.
        {writesTo("junk", "junk"), "72", "Unsupported image format"},
        {writesTo("bad tiff", "II*\\000\\010\\000\\000\\000\\377\\377"), "72",
         "Cannot read the TIFF file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gs + " at " + c.resolution);
        const std::string text = failure(c.gs, input, c.resolution);
        EXPECT_EQ(text.substr(0, text.find('\n')).rfind(c.firstLine, 0), 0u) << text;
        EXPECT_EQ(text.find(system.path().toStdString()), std::string::npos) << text;
        EXPECT_TRUE(leftovers().isEmpty());
    }
    // The window's reader opens the TIFF by its path.
    for (const char* bytes : {"junk", "II*\\000\\010\\000\\000\\000\\377\\377"}) {
        SCOPED_TRACE(bytes);
        try {
            pdf::drawingFromPdf(writesTo("writes", bytes), input, "72");
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find(system.path().toStdString()), std::string::npos)
                << e.what();
        }
    }
    budget.setLimit(previousBudget);
    EXPECT_NE(failure(files.path().toStdString(), input)
                  .find("\n\nExecutable Path:\n" + files.path().toStdString()),
              std::string::npos);
}

TEST_F(GhostscriptTest, TimeLimitKillsTheChildAndEverythingItStarted) {
    const std::string pidFile = path("sleeper.pid");
    const std::string gs =
        fakeGhostscript("slow", ("sleep 30 & echo $! > '" + pidFile + "'\nwait\n").c_str());
    const std::string text = failure(gs, pdf("one.pdf", 1), "72", 1);
    EXPECT_EQ(text, "Ghostscript Execution Failed. Sub-process terminated after 1 seconds.");
    EXPECT_TRUE(leftovers().isEmpty());
    std::ifstream pidIn(pidFile);
    pid_t sleeper = 0;
    ASSERT_TRUE(pidIn >> sleeper);
    // SIGKILL takes effect when the process next runs, which on a busy
    // machine may be a moment after the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processIsGone(sleeper) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(processIsGone(sleeper));
}

// A job that prints in a loop until the time limit must not make the program
// grow with what it prints.
TEST_F(GhostscriptTest, EndlessOutputIsDroppedNotKept) {
    const std::string gs = fakeGhostscript("chatty", "yes 'on standard output' &\n"
                                                     "exec yes 'on standard error' >&2\n");
    const std::string input = pdf("one.pdf", 1);
    // Lets VmHWM report the peak from here on.
    ASSERT_TRUE(writeBytes("/proc/self/clear_refs", "5"));
    const long before = statusKb("VmRSS");
    ASSERT_GT(before, 0);
    EXPECT_EQ(failure(gs, input, "72", 1),
              "Ghostscript Execution Failed. Sub-process terminated after 1 seconds.");
    EXPECT_LT(statusKb("VmHWM") - before, 8 * 1024);
    EXPECT_TRUE(leftovers().isEmpty());
}

// Ghostscript runs PostScript as readily as PDF, and PostScript can read,
// write and delete files.
TEST_F(GhostscriptTest, OnlyFilesWithAPdfHeaderReachGhostscript) {
    const std::string ranMarker = path("ghostscript ran");
    const std::string gs = fakeGhostscript("records", ("touch '" + ranMarker + "'\n").c_str());
    std::string garbage;
    for (int i = 0; i < 4000; ++i)
        garbage += static_cast<char>((i * 73 + 11) % 251);
    ASSERT_EQ(garbage.find("%PDF-"), std::string::npos);
    ASSERT_TRUE(writeBytes(path("garbage.pdf"), garbage));
    ASSERT_TRUE(writeBytes(path("postscript.pdf"), "%!PS-Adobe-3.0\n"
                                                   "(/etc/passwd) (r) file pop\n"
                                                   "0 0 100 100 rectfill showpage\n"));
    ASSERT_TRUE(writeBytes(path("empty.pdf"), ""));
    // "%PDF-" ending with byte 1024, and one byte later.
    ASSERT_TRUE(writeBytes(path("header within.pdf"), std::string(1019, ' ') + "%PDF-1.4\n"));
    ASSERT_TRUE(writeBytes(path("header too late.pdf"), std::string(1020, ' ') + "%PDF-1.4\n"));
    ASSERT_TRUE(QDir(files.path()).mkdir("folder.pdf"));
    const std::string notAPdf = "Not a PDF file: no \"%PDF-\" header in its first 1024 bytes";
    struct Case {
        std::string gs, input, resolution, expectedStart;
        bool ghostscriptRuns;
    };
    const std::vector<Case> cases = {
        {gs, "garbage.pdf", "72", notAPdf, false},
        {gs, "postscript.pdf", "72", notAPdf, false},
        {gs, "empty.pdf", "72", notAPdf, false},
        {gs, "header too late.pdf", "72", notAPdf, false},
        {gs, "missing.pdf", "72", "PDF file unreadable: No such file or directory", false},
        {gs, "folder.pdf", "72", "PDF file unreadable: not a regular file", false},
        // The documented checks come first.
        {path("missing gs"), "garbage.pdf", "72", "Ghostscript Not found.", false},
        {gs, "garbage.pdf", "7.5", "Ghostscript Execution Failed. Resolution", false},
        {gs, "header within.pdf", "72", "Ghostscript Execution Failed. No pages came out", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " with " + c.gs + " at " + c.resolution);
        QFile::remove(QString::fromStdString(ranMarker));
        const std::string text = failure(c.gs, path(QString::fromStdString(c.input)), c.resolution);
        EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(ranMarker)), c.ghostscriptRuns);
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

// SAFER mode still lets a job read, write and delete files in the temporary
// folder it is told of. This PostScript job passes the header check (the
// header is in a comment) and tries both on files in the system temporary
// folder; it paints its page black if it could read the secret. It also
// tries to overwrite the link through which a name that Ghostscript cannot
// take as it is reaches it (next to out.tif, whose path the job can read).
TEST_F(GhostscriptTest, JobsCannotReachTheSystemTemporaryFolder) {
    const QString secret = system.filePath("secret.txt");
    const QString victim = system.filePath("victim.txt");
    ASSERT_TRUE(writeBytes(secret.toStdString(), "the secret\n"));
    const std::string job = "%!PS\n"
                            "% %PDF-1.4\n"
                            "/secret (" +
                            secret.toStdString() +
                            ") def\n"
                            "/victim (" +
                            victim.toStdString() +
                            ") def\n"
                            "/out currentpagedevice /OutputFile get def\n"
                            "/link out length 2 add string def\n"
                            "link 0 out 0 out length 7 sub getinterval putinterval\n"
                            "link out length 7 sub (input.pdf) putinterval\n"
                            "<< /PageSize [200 100] >> setpagedevice\n"
                            "/readok false def\n"
                            "mark { secret (r) file 64 string readstring pop pop\n"
                            "       /readok true def } stopped cleartomark\n"
                            "mark { victim deletefile } stopped cleartomark\n"
                            "mark { link (w) file dup (overwritten) writestring closefile }\n"
                            "     stopped cleartomark\n"
                            "readok { 0 0 200 100 rectfill } if\n"
                            "showpage\n";
    for (const std::string& name : {path("job.pdf"), path("j") + "\xf6" + "b.pdf"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writeBytes(victim.toStdString(), "still here\n"));
        ASSERT_TRUE(writeBytes(name, job));
        auto sheets = grayPages(test::ghostscript(), name, "72");
        ASSERT_EQ(sheets.size(), 1u);
        const auto& sheet = sheets[0];
        int ink = 0;
        for (int y = 0; y < sheet.height(); ++y)
            for (int x = 0; x < sheet.width(); ++x)
                ink += sheet.row(y)[x] != 255;
        EXPECT_EQ(ink, 0) << "the job read the secret";
        EXPECT_EQ(readBytes(victim.toStdString()), "still here\n");
        EXPECT_EQ(readBytes(name), job);
        EXPECT_EQ(leftovers().join(" ").toStdString(), "secret.txt victim.txt");
    }
}

// Names that are not UTF-8 (here Latin-1) are used byte for byte.
TEST_F(GhostscriptTest, LatinOneNamesAreUsedAsTheyAre) {
    const std::string latinPdf = path("r") + "\xe9v.pdf";
    ASSERT_EQ(::rename(pdf("two.pdf", 2).c_str(), latinPdf.c_str()), 0);
    const std::string latinGs = path("g") + "\xe9s";
    ASSERT_EQ(
        ::rename(fakeGhostscript("wrapper", "exec /usr/bin/gs \"$@\"\n").c_str(), latinGs.c_str()),
        0);
    const std::string input = pdf("one.pdf", 1);
    struct Case {
        std::string gs, input;
        std::size_t pages;
    };
    const std::vector<Case> cases = {
        {test::ghostscript(), latinPdf, 2},
        {latinGs, input, 1},
        {latinGs, latinPdf, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gs + " on " + c.input);
        try {
            EXPECT_EQ(grayPages(c.gs, c.input, "72").size(), c.pages);
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

// An interrupted program kills the child's group through the cleanup
// registry: the run ends at once, well before its time limit.
TEST_F(GhostscriptTest, RunningChildIsRegisteredForCleanup) {
    const std::string pidFile = path("child.pid");
    const std::string gs =
        fakeGhostscript("sleeper", ("echo $$ > '" + pidFile + "'\nexec sleep 30\n").c_str());
    const std::string input = pdf("one.pdf", 1);
    std::atomic<bool> cleaned{false};
    std::thread interrupter([&] {
        // The child may write its number before the runner, on a busy
        // machine, has registered it a moment after the fork; the clean-up
        // is repeated until it has caught the child.
        for (int i = 0; i < 1000; ++i) {
            std::ifstream pidIn(pidFile);
            pid_t child = 0;
            if (pidIn >> child && child > 0) {
                if (processIsGone(child))
                    break;
                cleanUpEverything();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cleaned = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string text = failure(gs, input, "72", 20);
    interrupter.join();
    EXPECT_TRUE(cleaned);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // Killed, not timed out.
    EXPECT_EQ(text, "Ghostscript Execution Failed. Ghostscript was ended by signal 9 (Killed)");
    EXPECT_TRUE(leftovers().isEmpty());
}

// The first 64 KiB of each stream, both drained together to the end: 45 MB
// on each would stall a child whose pipes nobody reads.
TEST(RunExternal, KeepsTheStartOfEachStreamAndDrainsTheRest) {
    std::string numbers;
    for (int n = 1; numbers.size() < pdf::capturedOutputLimit; ++n)
        numbers += std::to_string(n) + "\n";
    numbers.resize(pdf::capturedOutputLimit);
    auto output =
        pdf::runExternal({"/bin/sh", "-c", "seq 1 6000000 >&2 & seq 1 6000000; wait; exit 3"}, 30);
    // Sizes first: a diff of megabytes of text would take gtest forever.
    ASSERT_EQ(output.standardOutput.size(), numbers.size());
    ASSERT_EQ(output.standardError.size(), numbers.size());
    EXPECT_TRUE(output.standardOutput == numbers);
    EXPECT_TRUE(output.standardError == numbers);

    output = pdf::runExternal({"/bin/sh", "-c", "printf out; printf err >&2"}, 30);
    EXPECT_EQ(output.standardOutput, "out");
    EXPECT_EQ(output.standardError, "err");
}

TEST(RunExternal, StandardInputIsClosedAtOnce) {
    auto output = pdf::runExternal({"/bin/cat"}, 20);
    EXPECT_TRUE(output.standardOutput.empty());
}

TEST(RunExternal, StartFailuresNameTheReasonAndTheExecutable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string notExecutable = folder + "/plain";
    ASSERT_TRUE(writeBytes(notExecutable, "#!/bin/sh\n"));
    const std::string noFormat = folder + "/garbage";
    ASSERT_TRUE(writeBytes(noFormat, std::string(64, '\x01')));
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(noFormat),
                                      QFile::ReadOwner | QFile::ExeOwner));
    struct Case {
        std::string executable, reason;
    };
    const std::vector<Case> cases = {
        {folder, std::strerror(EACCES)},
        {notExecutable, std::strerror(EACCES)},
        {noFormat, std::strerror(ENOEXEC)},
        {folder + "/missing", std::strerror(ENOENT)},
        {"missing-in-the-current-folder", std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        try {
            pdf::runExternal({c.executable, "--version"}, 20);
            ADD_FAILURE() << "started";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "\n" + c.reason + "\n\nExecutable Path:\n" + c.executable);
        }
    }
}

TEST(RunExternal, EnvironmentEntriesReplaceOrAddVariables) {
    ASSERT_EQ(::setenv("TESSALINE_KEPT", "kept", 1), 0);
    ASSERT_EQ(::setenv("TESSALINE_REPLACED", "old", 1), 0);
    auto output = pdf::runExternal(
        {"/bin/sh", "-c",
         "printf '%s|%s|%s' \"$TESSALINE_KEPT\" \"$TESSALINE_REPLACED\" \"$TESSALINE_ADDED\""},
        20, {"TESSALINE_REPLACED=new", "TESSALINE_ADDED=added"});
    ::unsetenv("TESSALINE_KEPT");
    ::unsetenv("TESSALINE_REPLACED");
    EXPECT_EQ(output.standardOutput, "kept|new|added");
}

// We ignore SIGPIPE and SIGXFSZ and may block signals in the calling thread;
// ignored and blocked signals would survive exec into the child.
TEST(RunExternal, ChildStartsWithDefaultSignalsNoneBlocked) {
    struct sigaction ignore {
    }, oldPipe{}, oldFileSize{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &oldFileSize), 0);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
    auto output = pdf::runExternal({"/bin/cat", "/proc/self/status"}, 20);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGXFSZ, &oldFileSize, nullptr);

    const auto mask = [&](const std::string& field) {
        const std::size_t at = output.standardOutput.find("\n" + field + ":");
        EXPECT_NE(at, std::string::npos) << field;
        return at == std::string::npos
                   ? ~0ull
                   : std::stoull(output.standardOutput.substr(at + field.size() + 2), nullptr, 16);
    };
    const auto bit = [](int signal) {
        return 1ull << (signal - 1);
    };
    EXPECT_EQ(mask("SigIgn") & (bit(SIGPIPE) | bit(SIGXFSZ)), 0u);
    EXPECT_EQ(mask("SigBlk"), 0u);
}

// The limits hold for the child (soft and hard alike, so it cannot raise
// them), a child is never given a core file, and how it ended is told.
TEST(RunExternal, LimitsHoldForTheChildAndItsEndingIsTold) {
    const pdf::ChildLimits limits{300u << 20, 1u << 20};
    auto output = pdf::runExternal({"/bin/cat", "/proc/self/limits"}, 20, {}, limits);
    const auto limit = [&](const std::string& name) {
        const std::size_t at = output.standardOutput.find(name);
        if (at == std::string::npos)
            return std::string("(none)");
        std::istringstream values(output.standardOutput.substr(at + name.size()));
        std::string soft, hard;
        values >> soft >> hard;
        return soft + " " + hard;
    };
    EXPECT_EQ(limit("Max address space"), "314572800 314572800");
    EXPECT_EQ(limit("Max file size"), "1048576 1048576");
    EXPECT_EQ(limit("Max core file size"), "0 0");
    EXPECT_EQ(output.exitStatus, 0);
    EXPECT_EQ(output.endingSignal, 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("large").toStdString();
    output = pdf::runExternal({"/bin/sh", "-c", "exec head -c 3000000 /dev/zero > \"$0\"", file},
                              20, {}, limits);
    EXPECT_EQ(output.exitStatus, -1);
    EXPECT_EQ(output.endingSignal, SIGXFSZ);
    EXPECT_EQ(QFileInfo(QString::fromStdString(file)).size(), 1 << 20);

    output = pdf::runExternal({"/bin/sh", "-c", "exit 3"}, 20);
    EXPECT_EQ(output.exitStatus, 3);
    EXPECT_EQ(output.endingSignal, 0);
}

} // namespace
