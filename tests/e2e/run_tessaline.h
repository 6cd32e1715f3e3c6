#pragma once

// Runs the real tessaline executable as a script would: a working folder, a
// home folder of the test's own, no display, standard input closed.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <utility>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace tessaline::test {

struct Outcome {
    bool finished = false; // false: killed at the time limit
    int exitCode = -1;     // -1 unless it exited normally
    QString out, err;
};

// `variables` are set in the child's environment beside the test's own.
inline Outcome runTessaline(const QStringList& arguments, const QString& workDir,
                            const QString& home, int timeLimitMs = 60000,
                            const QList<std::pair<QString, QString>>& variables = {}) {
    QProcess process;
    process.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("DISPLAY"));
    for (const auto& [name, value] : variables)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESSALINE_EXECUTABLE), arguments);
    process.closeWriteChannel();
    Outcome outcome;
    outcome.finished = process.waitForFinished(timeLimitMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    if (outcome.finished && process.exitStatus() == QProcess::NormalExit)
        outcome.exitCode = process.exitCode();
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

// A test with a working folder and a home folder of its own, in which it runs
// the executable.
class RunFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath(QStringLiteral("home"));
        work = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(home);
        QDir().mkpath(work);
    }
    QString file(const QString& name) const { return QDir(work).filePath(name); }
    Outcome run(const QStringList& arguments) { return runTessaline(arguments, work, home); }

    QTemporaryDir dir;
    QString home, work;
};

} // namespace tessaline::test
