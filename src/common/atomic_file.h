#pragma once

#include "common/cleanup.h"

#include <string>

namespace tessaline {

// A file that appears whole or not at all: written under a temporary name in
// the target's folder and renamed over the target by commit(). The temporary
// name is a short fixed prefix and random letters, so it fits wherever the
// target's own name fits, and is removed when the object goes without a
// commit, and also when the process is interrupted (see cleanup.h). A new
// file gets the usual permissions (0666 less the umask); a file it replaces
// keeps its own.
//
// Only a regular file is ever replaced. A target that is a symbolic link to
// one stays a link: the file it leads to is replaced. A target that is a
// named pipe or a character device (a terminal, /dev/null, /dev/stdout) is
// written into instead (writesInPlace): the content waits in a temporary file
// without a name, and goes into the target whole at commit(). Anything else
// there (a folder, a socket, a block device) fails the commit and stays as it
// is.
class AtomicFile {
public:
    // Creates the temporary file. Throws tessaline::Error
    // "Unable to write <target>: <reason>".
    explicit AtomicFile(const std::string& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& target() const { return m_target; }
    // The temporary file's descriptor, open for reading and writing.
    int fd() const { return m_fd; }

    // Writes all of `size` bytes at the current position, retrying short
    // writes. Throws tessaline::Error naming the target and the reason.
    void write(const void* data, std::size_t size);

    // Asks the system to begin writing what the file holds so far to disk,
    // without waiting for it: a writer that calls this after each part of a
    // long file leaves commit() only the last part to wait for. Failures
    // show in commit().
    void startWriteback() noexcept;

    // Makes the content durable, so that a crash leaves either the old file or
    // the complete new one, then renames it over the target; or, for a
    // target written in place, opens it (a named pipe waits for its reader
    // here) and writes the whole content into it. Throws tessaline::Error
    // naming the target and the reason; the temporary file is then removed.
    void commit();

    // True when `target` is, or leads through symbolic links to, a named pipe
    // or a character device: a file that AtomicFile writes into and never
    // replaces.
    static bool writesInPlace(const std::string& target);

    // "Unable to write <target>: <reason>".
    [[noreturn]] static void fail(const std::string& target, const std::string& reason);

private:
    // Creates the temporary file under a random name in `folder` ("" or
    // ending in '/').
    void createIn(const std::string& folder);
    // Creates a temporary file without a name in the system's temporary
    // folder, for a target written in place.
    void createUnnamed();
    // commit() for a target written in place.
    void copyIntoTarget();

    std::string m_target;
    // What the rename replaces: the target, or the file its link leads to.
    std::string m_destination;
    // The temporary file's name; empty once it has none.
    std::string m_path;
    int m_fd = -1;
    bool m_inPlace = false;
    bool m_committed = false;
    CleanupGuard m_cleanup;
};

} // namespace tessaline
