#pragma once

#include <QByteArray>
#include <QProcess>
#include <atomic>
#include <string>
#include <vector>

namespace tessaline::pdf {

struct ProcessOutput {
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs `cmd` (the executable first, then its arguments, each passed as one
// argument: no shell, no quoting, no search of the executable path) with all
// three standard streams on pipes. Standard input is closed at once; both
// output pipes are drained while waiting, so a child that writes much never
// stalls. After `timeout_sec` seconds (none when 0 or less) the child is
// killed, with everything it started, and reaped.
//
// Throws tessaline::Error: when the child cannot be started, "\n" + the
// system's reason + "\n\nExecutable Path:\n" + the executable; when it was
// killed, "\nsub-process terminated after N seconds.". The child's exit status
// is not judged.
ProcessOutput run_external(const std::vector<std::string>& cmd, int timeout_sec);

// The time limit's action: records that the child was killed, then kills it.
void kill_sub_process(QProcess& process, std::atomic<bool>& killed);

} // namespace tessaline::pdf
