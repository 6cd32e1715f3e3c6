#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaline::pdf {

// How much of each output stream run_external keeps, in bytes. The rest is
// read and dropped: a child that prints without end must not grow us.
inline constexpr std::size_t capturedOutputLimit = 64 * 1024;

struct ProcessOutput {
    // The first capturedOutputLimit bytes of each stream, as the child wrote
    // them.
    std::string standardOutput;
    std::string standardError;
};

// Runs `cmd` (the executable first, then its arguments, each passed as one
// argument and as the bytes given: no shell, no quoting, no search of the
// executable path; a relative executable without '/' means the file in the
// current folder). Standard input is a pipe closed at once; both output pipes
// are drained while waiting, so a child that writes much never stalls, and
// only the first capturedOutputLimit bytes of each are kept.
//
// The child runs with our environment, where each "NAME=value" entry of
// `environment` replaces or adds that variable. It leads a process group of
// its own. On Linux it is killed when the thread that called run_external
// ends, so it never outlives the program, even one that is SIGKILLed; while
// it may run, its group is registered for cleanup on interruption.
//
// After `timeout_sec` seconds (none when 0 or less) the child's process group
// is killed with SIGKILL. The child is always reaped before this returns.
//
// A stop requested through `stop` kills the child's process group at once,
// from whichever thread asks; the child is reaped here as ever.
//
// Throws tessaline::Error: when the child cannot be started, "\n" + the
// system's reason + "\n\nExecutable Path:\n" + the executable; when it was
// killed, "\nsub-process terminated after N seconds."; when it was stopped,
// "\nsub-process stopped.". The child's exit status is not judged.
ProcessOutput run_external(const std::vector<std::string>& cmd, int timeout_sec,
                           const std::vector<std::string>& environment = {},
                           const std::stop_token& stop = {});

} // namespace tessaline::pdf
