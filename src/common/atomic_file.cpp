#include "common/atomic_file.h"

#include "common/error.h"
#include "common/file_util.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaline {

namespace {

// Hidden, and recognisably ours to anyone who finds one after a power cut.
constexpr const char* kPrefix = ".tessaline-";
constexpr int kRandomLetters = 10;

std::string randomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string letters(kRandomLetters, 'x');
    for (char& c : letters)
        c = kLetters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kLetters - 1))];
    return letters;
}

bool writtenInPlace(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode);
}

} // namespace

void AtomicFile::fail(const std::string& target, const std::string& reason) {
    throw Error("Unable to write " + target + ": " + reason);
}

bool AtomicFile::writesInPlace(const std::string& target) {
    struct stat info {};
    return !target.empty() && ::stat(target.c_str(), &info) == 0 && writtenInPlace(info.st_mode);
}

AtomicFile::AtomicFile(const std::string& target) : m_target(target), m_destination(target) {
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && writtenInPlace(existing.st_mode)) {
        // Renaming over a pipe or a device node would put a plain file in its
        // place, for every program that uses it (as root, /dev/null).
        m_inPlace = true;
        createUnnamed();
        return;
    }
    const bool replacesFile = exists && S_ISREG(existing.st_mode);
    struct stat link {};
    if (replacesFile && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The link stays and leads to the new content (/dev/stdout sent to a
        // file is such a link).
        const std::string resolved = canonicalPath(target);
        if (!resolved.empty())
            m_destination = resolved;
    }
    const std::size_t slash = m_destination.find_last_of('/');
    createIn(slash == std::string::npos ? "" : m_destination.substr(0, slash + 1));
    if (replacesFile)
        ::fchmod(m_fd, existing.st_mode & 07777);
}

void AtomicFile::createIn(const std::string& folder) {
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = folder + kPrefix + randomLetters();
        // Made and registered in one step, so that no moment exists in which
        // an interruption would leave the file behind.
        m_cleanup = cleanupFileMadeBy(m_path, [&] {
            m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
            return m_fd >= 0;
        });
        if (m_fd >= 0 || error != EEXIST)
            break;
    }
    if (m_fd < 0)
        fail(m_target, std::strerror(error));
}

void AtomicFile::createUnnamed() {
    const std::string folder = QFile::encodeName(QDir::tempPath()).toStdString();
    // A file without a name is gone with the process, however it ends.
    m_fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd >= 0)
        return;
    // A file system that cannot hold one: a named file, taken out of its
    // folder as soon as it is open.
    createIn(folder + "/");
    ::unlink(m_path.c_str());
    m_path.clear();
    m_cleanup.release();
}

AtomicFile::~AtomicFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_path.empty())
        ::unlink(m_path.c_str());
}

void AtomicFile::write(const void* data, std::size_t size) {
    if (!writeAll(m_fd, static_cast<const char*>(data), size))
        fail(m_target, std::strerror(errno));
}

void AtomicFile::startWriteback() noexcept {
    if (m_fd >= 0)
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void AtomicFile::commit() {
    if (m_inPlace) {
        copyIntoTarget();
        return;
    }
    if (::fdatasync(m_fd) != 0)
        fail(m_target, std::strerror(errno));
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(m_target, std::strerror(errno));
    // Only a regular file is replaced: whatever else has come to stand at the
    // name stays.
    struct stat existing {};
    if (::stat(m_destination.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        fail(m_target, S_ISDIR(existing.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    if (::rename(m_path.c_str(), m_destination.c_str()) != 0)
        fail(m_target, std::strerror(errno));
    m_committed = true;
    m_cleanup.release();
}

void AtomicFile::copyIntoTarget() {
    // Opened only now that the content is whole, so that a reader gets all of
    // it or nothing. Never created or truncated: it is there, and it is not a
    // file that holds anything.
    const int out = ::open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0)
        fail(m_target, std::strerror(errno));
    struct stat opened {};
    if (::fstat(out, &opened) != 0 || !writtenInPlace(opened.st_mode)) {
        ::close(out);
        fail(m_target, "no longer a named pipe or a character device");
    }
    std::vector<char> buffer(std::size_t{1} << 16);
    bool written = ::lseek(m_fd, 0, SEEK_SET) == 0;
    while (written) {
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = n == 0;
            break;
        }
        written = writeAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
    const int error = errno;
    if (::close(out) != 0 && written)
        fail(m_target, std::strerror(errno));
    if (!written)
        fail(m_target, std::strerror(error));
    m_committed = true;
}

} // namespace tessaline
