// A batch run's progress through the real executable: on standard error, in
// place on a terminal and taken off at the end, a line a sheet when asked for
// with standard error going elsewhere, and nothing at all otherwise.

#include "run_tessaline.h"
#include "support/tiff_fixture.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using tessaline::test::Outcome;

namespace {

// A pseudo-terminal: what the program writes to its terminal side is read
// back from the other side, byte for byte (no "\n" made "\r\n").
class Terminal {
public:
    Terminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char* name = ::ptsname(m_master);
        m_terminal = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        termios raw{};
        if (m_terminal >= 0 && ::tcgetattr(m_terminal, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_terminal, TCSANOW, &raw);
        }
    }
    ~Terminal() {
        closeTerminal();
        if (m_master >= 0)
            ::close(m_master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int terminal() const { return m_terminal; }
    // Once the program has ended: everything it wrote.
    QByteArray written() {
        closeTerminal();
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        QByteArray bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return bytes; // EAGAIN or EIO: nothing more
            bytes.append(buffer, n);
        }
    }

private:
    void closeTerminal() {
        if (m_terminal >= 0)
            ::close(m_terminal);
        m_terminal = -1;
    }
    int m_master = -1;
    int m_terminal = -1;
};

class ProgressRun : public tessaline::test::RunFolders {
protected:
    void SetUp() override {
        RunFolders::SetUp();
        // Three sheets of 60 x 40, the second one changed.
        std::vector<tessaline::test::TiffPage> pages(3);
        for (tessaline::test::TiffPage& page : pages) {
            page.width = 60;
            page.height = 40;
            page.data.assign(60 * 40, 255);
        }
        std::vector<tessaline::test::TiffPage> changed = pages;
        changed[1].data[20 * 60 + 30] = 0;
        ASSERT_TRUE(tessaline::test::writeTiff(file(QStringLiteral("old.tif")), pages));
        ASSERT_TRUE(tessaline::test::writeTiff(file(QStringLiteral("new.tif")), changed));
    }

    // Runs with standard error (and standard output too, with `both`) on
    // `terminal`; `out` gets what standard output wrote elsewhere.
    QByteArray runOnTerminal(const QStringList& arguments, bool both, QString* out = nullptr) {
        Terminal terminal;
        if (terminal.terminal() < 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return {};
        }
        QProcess process;
        process.setWorkingDirectory(work);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(env);
        const int fd = terminal.terminal();
        process.setChildProcessModifier([fd, both] {
            ::dup2(fd, STDERR_FILENO);
            if (both)
                ::dup2(fd, STDOUT_FILENO);
        });
        process.start(QStringLiteral(TESSALINE_EXECUTABLE), arguments);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0);
        if (out)
            *out = QString::fromLocal8Bit(process.readAllStandardOutput());
        return terminal.written();
    }
};

// The run streams its drawings; any comparison option reads them whole
// first. Both show the same progress.
const QStringList kStreamed{"-t", "-1", "old.tif", "-2", "new.tif", "-o", "r.tif"};
const QStringList kReadWhole = kStreamed + QStringList{"--ink-tolerance", "0px"};

} // namespace

TEST_F(ProgressRun, ElsewhereThanATerminalOnlyWhenAskedALineASheet) {
    for (const QStringList& run : {kStreamed, kReadWhole}) {
        SCOPED_TRACE(run.join(' ').toStdString());
        const Outcome quiet = this->run(run);
        EXPECT_EQ(quiet.exitCode, 0);
        EXPECT_EQ(quiet.err, QString());
        EXPECT_EQ(quiet.out, QString());
        const Outcome asked = this->run(QStringList{"--progress"} + run);
        EXPECT_EQ(asked.exitCode, 0);
        EXPECT_EQ(asked.err, QStringLiteral("Sheet 1 of 3\nSheet 2 of 3\nSheet 3 of 3\n"));
        EXPECT_EQ(asked.out, QString());
        // Standard output holds the report alone.
        const Outcome report = this->run(QStringList{"--progress", "--report", "-"} + run);
        EXPECT_TRUE(report.out.startsWith('{')) << report.out.toStdString();
        EXPECT_FALSE(report.out.contains(QStringLiteral("Sheet 1 of 3")));
        EXPECT_TRUE(report.err.contains(QStringLiteral("Sheet 3 of 3\n")));
    }
}

TEST_F(ProgressRun, OnATerminalOneLineInPlaceTakenOffAtTheEnd) {
    const QByteArray inPlace = "\rSheet 1 of 3\rSheet 2 of 3\rSheet 3 of 3\r            \r";
    for (const QStringList& run : {kStreamed, kReadWhole}) {
        SCOPED_TRACE(run.join(' ').toStdString());
        QString out;
        EXPECT_EQ(runOnTerminal(run, false, &out), inPlace);
        EXPECT_EQ(out, QString());
        EXPECT_EQ(runOnTerminal(QStringList{"--progress"} + run, false), inPlace);
    }
    // A console line on the same terminal begins on a clean line: after the
    // progress of the streamed run, whose lines wait for its end, and before
    // that of the run that reads the drawings first.
    const QStringList missing{"-t", "-1", "old.tif", "-2", "missing.tif", "-o", "r.tif"};
    const QByteArray line = "Image file not found: missing.tif\n";
    const QByteArray oneSided = "\rSheet 1 of 3\rSheet 2 of 3\rSheet 3 of 3\r            \r";
    EXPECT_EQ(runOnTerminal(missing, true), oneSided + line);
    EXPECT_EQ(runOnTerminal(missing + QStringList{"--ink-tolerance", "0px"}, true),
              line + oneSided);
}
