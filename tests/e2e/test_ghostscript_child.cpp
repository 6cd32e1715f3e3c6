// Runs the real tessaline executable in batch mode with a stand-in for
// Ghostscript that sleeps, and kills tessaline while it waits: Ghostscript
// must not outlive the program, even when the program has no chance to
// clean up. And runs it on jobs that Ghostscript cannot or must not finish:
// each is stopped within its limits and reported with its reason.

#include "run_tessaline.h"
#include "support/pdf_maker.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gone, or at most a zombie waiting for its new parent to reap it.
bool processIsGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return !(stat >> pidText >> name >> state) || state == "Z";
}

// The number in a file once it is written whole (ends with a line break),
// waiting up to `limit`; 0 when it never is.
pid_t pidFrom(const QString& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            if (text.endsWith('\n'))
                return static_cast<pid_t>(text.trimmed().toLong());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

TEST(GhostscriptChild, DiesWhenTheProgramIsKilled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir work(dir.path());
    ASSERT_TRUE(work.mkpath(QStringLiteral("home")));
    // A program killed outright cannot remove its private folders: they go
    // with this test's folder.
    ASSERT_TRUE(work.mkpath(QStringLiteral("tmp")));
    const QString pidFile = work.filePath(QStringLiteral("gs.pid"));
    const QString fakeGs = work.filePath(QStringLiteral("fake_gs.sh"));
    ASSERT_TRUE(writeFile(fakeGs, "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) +
                                      "'\nexec sleep 60\n"));
    ASSERT_TRUE(QFile::setPermissions(fakeGs, QFile::ReadOwner | QFile::ExeOwner));
    ASSERT_TRUE(writeFile(work.filePath(QStringLiteral("settings.txt")),
                          "(Tessaline_set gs_path \"" + QFile::encodeName(fakeGs) + "\" )\n"));
    for (const char* name : {"a.pdf", "b.pdf"})
        ASSERT_TRUE(writeFile(work.filePath(QString::fromLatin1(name)), "%PDF-1.4\n%%EOF\n"));

    QProcess tessaline;
    tessaline.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("TMPDIR"), work.filePath(QStringLiteral("tmp")));
    env.remove(QStringLiteral("DISPLAY"));
    tessaline.setProcessEnvironment(env);
    tessaline.start(QStringLiteral(TESSALINE_EXECUTABLE),
                    {"-t", "-s", "settings.txt", "-1", "a.pdf", "-2", "b.pdf", "-o", "out.tif"});
    tessaline.closeWriteChannel();
    ASSERT_TRUE(tessaline.waitForStarted());

    const pid_t gs = pidFrom(pidFile, std::chrono::seconds(30));
    ASSERT_GT(gs, 0) << "Ghostscript never started";
    ::kill(static_cast<pid_t>(tessaline.processId()), SIGKILL);
    tessaline.waitForFinished();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!processIsGone(gs) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processIsGone(gs)) << "Ghostscript outlived the program";
    if (!processIsGone(gs))
        ::kill(gs, SIGKILL);
}

// PostScript jobs named .pdf (the header is in a comment), and a Ghostscript
// that cannot be started, each against a good drawing, with a budget of 64 MB: Ghostscript may take
// 256 MB of address space (its least) and write 32 MB to a file (one drawing's share). Left alone,
// the first two would take 1 GB of memory and 256 MB of disk and then make a page. Each must end at
// its limit with the reason on the console line and in the report, leave no temporary folder
// behind, and the good drawing must still be compared.
TEST(GhostscriptChild, JobsThatItCannotFinishAreStoppedAndReportedWithTheirReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir work(dir.path());
    for (const char* folder : {"home", "tmp", "gs folder"})
        ASSERT_TRUE(work.mkpath(QString::fromLatin1(folder)));
    ASSERT_TRUE(tessaline::test::makePdf(work.filePath(QStringLiteral("good.pdf")), 1));
    QImage good(40, 20, QImage::Format_RGB32);
    good.fill(Qt::white);
    ASSERT_TRUE(good.save(work.filePath(QStringLiteral("good.png"))));
    const QByteArray page = "<< /PageSize [200 100] >> setpagedevice showpage\n";
    ASSERT_TRUE(writeFile(work.filePath(QStringLiteral("memory.pdf")),
                          "%!PS\n% %PDF-1.4\n"
                          "/kept [] def 1 1 64 { pop /kept [ kept 16000000 string ] def } for\n" +
                              page));
    ASSERT_TRUE(writeFile(work.filePath(QStringLiteral("disk.pdf")),
                          "%!PS\n% %PDF-1.4\n"
                          "/block 65536 string def (gs_) (w) .tempfile exch pop /f exch def\n"
                          "1 1 4096 { pop f block writestring } for f closefile\n" +
                              page));
    ASSERT_TRUE(writeFile(work.filePath(QStringLiteral("refused.pdf")),
                          "%!PS\n% %PDF-1.4\nnonsense\n" + page));
    ASSERT_TRUE(writeFile(work.filePath(QStringLiteral("gs folder.txt")),
                          "(Tessaline_set gs_path         \"" +
                              QFile::encodeName(work.filePath(QStringLiteral("gs folder"))) +
                              "\" )\n"));
    ASSERT_TRUE(writeFile(work.filePath(QStringLiteral("none.txt")), ""));

    struct Case {
        const char *drawing, *settings, *reason;
    };
    const Case cases[] = {
        {"memory.pdf", "none.txt",
         "Ghostscript ran out of its memory limit (256 MB; see TESSALINE_MEMORY_BUDGET)"},
        {"disk.pdf", "none.txt",
         "Ghostscript wrote more than its pages can take (32 MB in one file; see "
         "TESSALINE_MEMORY_BUDGET)"},
        {"refused.pdf", "none.txt",
         "No pages came out; Ghostscript said \"Error: /undefined in nonsense\""},
        {"good.pdf", "gs folder.txt", "Permission denied"},
    };
    const QString tmp = work.filePath(QStringLiteral("tmp"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawing);
        const tessaline::test::Outcome r = tessaline::test::runTessaline(
            {"-t", "-s", c.settings, "-1", c.drawing, "-2", "good.png", "-o", "out.tif", "--report",
             "report.json"},
            work.path(), work.filePath(QStringLiteral("home")), 30000,
            {{QStringLiteral("TESSALINE_MEMORY_BUDGET"), QStringLiteral("64M")},
             {QStringLiteral("TMPDIR"), tmp}});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString line =
            "Image read failed: Ghostscript Execution Failed. " + QString::fromLatin1(c.reason);
        EXPECT_EQ(r.out, line + "\n");
        QFile report(work.filePath(QStringLiteral("report.json")));
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(report.readAll()).object();
        EXPECT_EQ(json["old"].toObject()["error"].toString(), line);
        EXPECT_EQ(json["new"].toObject()["sheets"].toInt(), 1);
        EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

} // namespace
