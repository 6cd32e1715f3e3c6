#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace tessaline {

// What a run leaves behind while it works and must take with it when it is
// interrupted: process groups of children, private temporary folders, files
// written under a temporary name. Each entry is registered for as long as
// its guard lives; normal paths clean up after themselves and only then drop
// the guard, so the registry is consulted only when a signal ends the process.
class CleanupGuard {
public:
    CleanupGuard() = default;
    ~CleanupGuard();
    CleanupGuard(CleanupGuard&& other) noexcept;
    CleanupGuard& operator=(CleanupGuard&& other) noexcept;
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;

    // Drops the entry now.
    void release();

private:
    friend CleanupGuard cleanupProcessGroup(pid_t group);
    friend CleanupGuard cleanupFile(const std::string& path);
    friend CleanupGuard cleanupFileMadeBy(const std::string& path,
                                          const std::function<bool()>& make);
    friend CleanupGuard cleanupFolderMadeBy(const std::function<std::string()>& make);
    explicit CleanupGuard(long id) : m_id(id) {}
    long m_id = 0;
};

// The process group `group` is killed (SIGKILL) on interruption.
[[nodiscard]] CleanupGuard cleanupProcessGroup(pid_t group);
// The file is removed on interruption.
[[nodiscard]] CleanupGuard cleanupFile(const std::string& path);
// Makes the file with `make` (true: it was made) and registers it, as one
// step that an interruption cannot come between: either the file is made
// before the clean-up, which then removes it, or it is never made. (With
// cleanupFile before making it, another thread could make the file after the
// clean-up had run and before the process ended.) Nothing is registered when
// `make` returns false.
[[nodiscard]] CleanupGuard cleanupFileMadeBy(const std::string& path,
                                             const std::function<bool()>& make);
// The same for a folder, which is removed with everything in it on
// interruption. Its name is chosen as it is made (mkdtemp): `make` makes it
// and returns its path, or an empty text when it made nothing.
[[nodiscard]] CleanupGuard cleanupFolderMadeBy(const std::function<std::string()>& make);

// Kills every registered process group, then removes every registered folder
// and file. Safe to call from any thread; entries stay registered.
void cleanUpEverything();

// Makes SIGINT, SIGTERM and SIGHUP clean up everything registered and end the
// process with status 128 + the signal's number. The signal handler only
// wakes a thread of its own, which does the work outside signal context.
// Also ignores SIGPIPE, so a closed standard output does not end a batch run
// (writes then fail with EPIPE), and SIGXFSZ, so a file that reaches the
// size limit fails its write (EFBIG) instead of ending the process. Call
// once, early in main; later calls do nothing.
void installInterruptHandling();

} // namespace tessaline
