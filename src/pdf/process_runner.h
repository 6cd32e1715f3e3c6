#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaline::pdf {

// How much of each output stream runExternal keeps, in bytes. The rest is
// read and dropped: a child that prints without end must not grow us.
inline constexpr std::size_t capturedOutputLimit = 64 * 1024;

struct ProcessOutput {
    // The first capturedOutputLimit bytes of each stream, as the child wrote
    // them.
    std::string standardOutput;
    std::string standardError;
    // How the child ended: its exit status, or -1 when a signal ended it;
    // that signal's number, or 0 when it exited.
    int exitStatus = -1;
    int endingSignal = 0;
};

// What the child may take, in bytes; 0 for no limit of our own (it keeps
// the one it inherits). A child that asks for more address space than
// `addressSpace` is refused the memory, and one that writes a file beyond
// `fileSize` is ended by SIGXFSZ.
struct ChildLimits {
    std::uint64_t addressSpace = 0;
    std::uint64_t fileSize = 0;
};

// Runs `cmd` (the executable first, then its arguments, each passed as one
// argument and as the bytes given: no shell, no quoting, no search of the
// executable path; a relative executable without '/' means the file in the
// current folder). Standard input is a pipe closed at once; both output pipes
// are drained while waiting, so a child that writes much never stalls, and
// only the first capturedOutputLimit bytes of each are kept.
//
// The child runs with our environment, where each "NAME=value" entry of
// `environment` replaces or adds that variable, within `limits`, and never
// writes a core file. It leads a process group of its own. On Linux it is
// killed when the thread that called runExternal ends, so it never outlives
// the program, even one that is SIGKILLed; while it may run, its group is
// registered for cleanup on interruption.
//
// After `timeoutSeconds` seconds (none when 0 or less) the child's process group
// is killed with SIGKILL. The child is always reaped before this returns.
//
// A stop requested through `stop` kills the child's process group at once,
// from whichever thread asks; the child is reaped here as ever.
//
// Throws tessaline::Error: when the child cannot be started, "\n" + the
// system's reason + "\n\nExecutable Path:\n" + the executable; when it was
// killed, "\nsub-process terminated after N seconds."; when it was stopped,
// "\nsub-process stopped.". The child's exit status is reported, not judged.
ProcessOutput runExternal(const std::vector<std::string>& cmd, int timeoutSeconds,
                          const std::vector<std::string>& environment = {},
                          const ChildLimits& limits = {}, const std::stop_token& stop = {});

} // namespace tessaline::pdf
