// Ends real batch runs of the tessaline executable with real signals, and runs
// it where writing hits a closed pipe or the file size limit: whatever the
// run had started (a Ghostscript child, its private temporary folder, a
// half-written result) must be gone afterwards, and the exit status must say
// what happened.

#include "support/pdf_maker.h"
#include "support/tiff_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A started tessaline process. Started by hand rather than through QProcess,
// so that the test can choose its standard output and its limits.
struct Child {
    pid_t pid = -1;
    int errRead = -1;
};

struct SpawnOptions {
    std::string workDir;
    std::vector<std::string> environment; // NAME=value, added to the test's own
    int standardOutput = -1;              // -1: /dev/null
    std::optional<rlim_t> fileSizeLimit;
};

Child spawnTessaline(const std::vector<std::string>& arguments, const SpawnOptions& options) {
    std::vector<std::string> words{TESSALINE_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment = options.environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& own : options.environment)
            replaced = replaced || own.rfind(name + "=", 0) == 0;
        if (!replaced && name != "DISPLAY")
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return {};
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(devNull, 0);
        ::dup2(options.standardOutput >= 0 ? options.standardOutput : devNull, 1);
        ::dup2(err[1], 2);
        if (options.fileSizeLimit) {
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (::chdir(options.workDir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    ::close(devNull);
    return {pid, err[0]};
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

struct Ending {
    bool exited = false;
    int status = -1; // the exit status, or the signal that ended it
    std::string err;
};

// Waits for the child to end; a run still going after `limit` is killed and
// counts as a hang.
Ending waitFor(const Child& child, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        readAll(child.errRead);
        return {false, -1, "hang"};
    }
    Ending ending;
    ending.exited = WIFEXITED(status);
    ending.status = ending.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    ending.err = readAll(child.errRead);
    return ending;
}

// True once `pid` has ended (a zombie waiting for its new parent counts as
// ended: it runs no more).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The names in a folder, sorted and joined by blanks.
std::string entriesOf(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
        .join(' ')
        .toStdString();
}

// An 8-bit gray multi-page TIFF of noise, which composes into pages that
// take Deflate a while: a window long enough to interrupt a write in.
void writeNoiseTiff(const QString& path, int pages, int side, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<tessaline::test::TiffPage> noise(static_cast<std::size_t>(pages));
    for (tessaline::test::TiffPage& page : noise) {
        page.width = side;
        page.height = side;
        page.rowsPerStrip = static_cast<std::uint32_t>(side);
        page.data.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
        for (auto& v : page.data)
            v = static_cast<std::uint8_t>(random());
    }
    ASSERT_TRUE(tessaline::test::writeTiff(path, noise));
}

class Interruption : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* folder : {"home", "work", "tmp"})
            QDir().mkpath(dir.filePath(QString::fromUtf8(folder)));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    std::string work() const { return path(QStringLiteral("work")).toStdString(); }
    std::string system() const { return path(QStringLiteral("tmp")).toStdString(); }
    SpawnOptions options() const {
        return {work(),
                {"HOME=" + path(QStringLiteral("home")).toStdString(), "TMPDIR=" + system()},
                -1,
                std::nullopt};
    }
    QString png(const QString& name, int side) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (int i = 0; i < side; ++i)
            image.setPixel(i, (i * 7) % side, qRgb(0, 0, 0));
        EXPECT_TRUE(image.save(path("work/" + name)));
        return path("work/" + name);
    }
    // A settings file naming a stand-in for Ghostscript that notes its process
    // number and then waits far longer than any test.
    QString sleepingGhostscript() {
        const QString script = path(QStringLiteral("fake_gs.sh"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\necho $$ > '" + path(QStringLiteral("gs.pid")).toStdString() +
                    "'\nexec sleep 300\n")
                       .c_str());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString settings = path(QStringLiteral("settings.txt"));
        QFile text(settings);
        EXPECT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(("(Tessaline_set gs_path         \"" + script.toStdString() + "\" )\n").c_str());
        return settings;
    }
    pid_t ghostscriptPid() const {
        QFile file(path(QStringLiteral("gs.pid")));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        bool ok = false;
        const int pid = file.readAll().trimmed().toInt(&ok);
        return ok ? pid : -1;
    }

    QTemporaryDir dir;
};

TEST_F(Interruption, ASignalDuringGhostscriptEndsTheChildAndItsFolder) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        QFile::remove(path(QStringLiteral("gs.pid")));
        QFile pdf(path(QStringLiteral("work/a.pdf")));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4\n");
        pdf.close();
        const Child child =
            spawnTessaline({"-t", "-s", sleepingGhostscript().toStdString(), "-1", "a.pdf", "-2",
                            png("b.png", 40).toStdString(), "-o", "out.tif"},
                           options());
        ASSERT_TRUE(eventually([&] { return ghostscriptPid() > 0; }));
        const pid_t ghostscript = ghostscriptPid();
        ASSERT_NE(entriesOf(QString::fromStdString(system())), "");

        ::kill(child.pid, signal);
        const Ending ending = waitFor(child);
        EXPECT_TRUE(ending.exited) << ending.status;
        EXPECT_EQ(ending.status, 128 + signal);
        EXPECT_TRUE(eventually([&] { return processEnded(ghostscript); }));
        EXPECT_EQ(entriesOf(QString::fromStdString(system())), "");
        EXPECT_EQ(entriesOf(QString::fromStdString(work())), "a.pdf b.png");
    }
}

// SIGTERM at several moments of a run of two PDFs: the moment the first
// private folder appears in the temporary folder (where, had the folder been
// made before it was registered for removal, the signal would catch it
// unregistered), and a few moments after, while Ghostscript runs or the
// second folder is made. Whatever the moment, no folder is left behind; the
// same for the two PDFs as drawing sets, read at once, each with its text.
TEST_F(Interruption, ASignalAtAnyMomentOfAPdfRunLeavesNoTemporaryFolder) {
    for (const char* name : {"work/a.pdf", "work/b.pdf"})
        ASSERT_TRUE(tessaline::test::makePdf(path(QString::fromLatin1(name)), 2));
    const QString temporary = QString::fromStdString(system());
    for (const bool sets : {false, true})
        for (const int delayUs :
             {0, 0, 0, 0, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000}) {
            SCOPED_TRACE(::testing::Message() << delayUs << (sets ? " us, sets" : " us"));
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, system().c_str(), IN_CREATE), 0);
            std::vector<std::string> arguments = {"-t",    "-1", "a.pdf",  "-2",
                                                  "b.pdf", "-o", "out.tif"};
            if (sets)
                arguments.push_back("--match-sheets");
            const Child child = spawnTessaline(arguments, options());
            pollfd created{watch, POLLIN, 0};
            const bool appeared = ::poll(&created, 1, 30000) == 1;
            ::close(watch);
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            ::kill(child.pid, SIGTERM);
            const Ending ending = waitFor(child);
            ASSERT_TRUE(appeared);
            EXPECT_TRUE(ending.exited) << ending.status;
            // A run that was quicker than the signal ends as it would have.
            EXPECT_TRUE(ending.status == 128 + SIGTERM || ending.status == 0) << ending.status;
            EXPECT_EQ(entriesOf(temporary), "");
            // So that one moment's leftover is not blamed on the next.
            for (const QString& left : QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QDir(temporary + "/" + left).removeRecursively();
            QFile::remove(path(QStringLiteral("work/out.tif")));
        }
}

TEST_F(Interruption, ASignalWhileTheResultIsWrittenRemovesThePartialFile) {
    writeNoiseTiff(path(QStringLiteral("work/old.tif")), 6, 1500, 1);
    writeNoiseTiff(path(QStringLiteral("work/new.tif")), 6, 1500, 2);
    const Child child =
        spawnTessaline({"-t", "-1", "old.tif", "-2", "new.tif", "-o", "out.tif"}, options());
    // The result is written under a hidden temporary name until it is whole.
    const QString folder = QString::fromStdString(work());
    ASSERT_TRUE(eventually([&] { return entriesOf(folder) != "new.tif old.tif"; }));
    ::kill(child.pid, SIGTERM);
    const Ending ending = waitFor(child);
    EXPECT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, 128 + SIGTERM);
    EXPECT_EQ(entriesOf(folder), "new.tif old.tif");
}

TEST_F(Interruption, AClosedStandardOutputDoesNotEndABatchRun) {
    // A script piping the console into `head`, which has already quit.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    SpawnOptions spawn = options();
    spawn.standardOutput = pipeEnds[1];
    const Child child = spawnTessaline(
        {"-t", "-1", "missing.png", "-2", png("b.png", 40).toStdString(), "-o", "out.tif"}, spawn);
    ::close(pipeEnds[1]);
    const Ending ending = waitFor(child);
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.status;
    EXPECT_EQ(ending.status, 0);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("work/out.tif"))));
}

TEST_F(Interruption, TheFileSizeLimitIsAFailedWriteNotASilentEnd) {
    SpawnOptions limited = options();
    limited.fileSizeLimit = 64 * 1024;
    writeNoiseTiff(path(QStringLiteral("work/old.tif")), 1, 400, 3);
    const Child child = spawnTessaline(
        {"-t", "-1", "old.tif", "-2", png("b.png", 400).toStdString(), "-o", "out.tif"}, limited);
    const Ending ending = waitFor(child);
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.status;
    EXPECT_EQ(ending.status, 1);
    EXPECT_NE(ending.err.find("Unable to write out.tif: File too large"), std::string::npos)
        << ending.err;
    EXPECT_EQ(entriesOf(QString::fromStdString(work())), "b.png old.tif");
}

} // namespace
