// Runs the real tessaline executable in batch mode with a stand-in for
// Ghostscript that sleeps, and kills tessaline while it waits: Ghostscript
// must not outlive the program, even when the program has no chance to
// clean up.

#include <QByteArray>
#include <QDir>
#include <QFile>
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

} // namespace
