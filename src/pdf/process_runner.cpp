#include "pdf/process_runner.h"

#include "compare/error.h"

#include <QFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tessaline::pdf {

namespace {

QString programPath(const std::string& executable) {
    QString program = QFile::decodeName(executable.c_str());
    // QProcess looks a bare name up in PATH; a relative name must mean the
    // file in the current folder and nothing else.
    if (!program.isEmpty() && !program.contains(QLatin1Char('/')))
        program.prepend(QStringLiteral("./"));
    return program;
}

} // namespace

void kill_sub_process(QProcess& process, std::atomic<bool>& killed) {
    killed = true;
#ifdef Q_OS_UNIX
    // The child leads its own process group: whatever it started goes too.
    if (process.processId() > 0)
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
#endif
    process.kill();
}

ProcessOutput run_external(const std::vector<std::string>& cmd, int timeout_sec) {
    if (cmd.empty())
        throw Error("\nNo command to run.\n\nExecutable Path:\n");
    std::atomic<bool> killed{false};
    QProcess process;
    process.setProgram(programPath(cmd.front()));
    QStringList arguments;
    for (std::size_t i = 1; i < cmd.size(); ++i)
        arguments << QFile::decodeName(cmd[i].c_str());
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_WIN
    // No console window for the child; its standard handles stay our pipes.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        args->startupInfo->wShowWindow = SW_HIDE;
        args->flags |= CREATE_NO_WINDOW;
    });
#else
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        throw Error("\n" + process.errorString().toStdString() + "\n\nExecutable Path:\n" +
                    cmd.front());
    }
    process.closeWriteChannel();

    // QProcess keeps reading both pipes into its buffers while it waits, so a
    // child that writes much is never blocked on a full pipe.
    const int limitMs = timeout_sec > 0 ? timeout_sec * 1000 : -1;
    if (!process.waitForFinished(limitMs) && process.state() != QProcess::NotRunning) {
        kill_sub_process(process, killed);
        process.waitForFinished(-1);
    }
    ProcessOutput output{process.readAllStandardOutput(), process.readAllStandardError()};
    if (killed)
        throw Error("\nsub-process terminated after " + std::to_string(timeout_sec) + " seconds.");
    return output;
}

} // namespace tessaline::pdf
