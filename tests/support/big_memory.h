#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessaline::test {

// Held by the few tests that need gigabytes: they then take turns, even when
// the test runner starts several test programs at once, so that two of them
// never need their memory together.
class BigMemoryTurn {
public:
    BigMemoryTurn()
        : m_fd(::open("/tmp/tessaline-tests-big-memory.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~BigMemoryTurn() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BigMemoryTurn(const BigMemoryTurn&) = delete;
    BigMemoryTurn& operator=(const BigMemoryTurn&) = delete;

private:
    int m_fd;
};

} // namespace tessaline::test
