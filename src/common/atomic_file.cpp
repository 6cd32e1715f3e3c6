#include "common/atomic_file.h"

#include "common/error.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

void AtomicFile::fail(const std::string& target, const std::string& reason) {
    throw Error("Unable to write " + target + ": " + reason);
}

AtomicFile::AtomicFile(const std::string& target) : m_target(target) {
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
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
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(m_fd, existing.st_mode & 07777);
}

AtomicFile::~AtomicFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlink(m_path.c_str());
}

void AtomicFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(m_target, std::strerror(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFile::startWriteback() noexcept {
    if (m_fd >= 0)
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void AtomicFile::commit() {
    if (::fdatasync(m_fd) != 0)
        fail(m_target, std::strerror(errno));
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(m_target, std::strerror(errno));
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        fail(m_target, std::strerror(errno));
    m_committed = true;
    m_cleanup.release();
}

} // namespace tessaline
