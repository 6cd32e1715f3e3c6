#include "common/cleanup.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tessaline {

namespace {

enum class Kind { ProcessGroup, Folder, File };

struct Entry {
    Kind kind;
    pid_t group = 0;
    std::string path;
};

struct Registry {
    std::mutex lock;
    std::map<long, Entry> entries;
    long nextId = 1;
};

Registry& registry() {
    // Never destroyed: the interrupt thread may use it while static
    // destructors run at the end of main.
    static Registry* instance = new Registry;
    return *instance;
}

// Registers an entry; the caller holds the lock.
long addLocked(Registry& r, Entry entry) {
    const long id = r.nextId++;
    r.entries.emplace(id, std::move(entry));
    return id;
}

long add(Entry entry) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    return addLocked(r, std::move(entry));
}

// Kills, removes and unlinks everything registered; the caller holds the lock.
void cleanUpLocked(Registry& r);

// A child killed a moment ago may still be finishing a write into its
// folder; removal is tried again until the folder is gone or time is up.
void removeFolder(const std::string& path) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!error && !std::filesystem::exists(path, error))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int g_wakeWrite = -1;

void onInterrupt(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_wakeWrite >= 0 && ::write(g_wakeWrite, &number, 1) < 0) {
        // Nothing can be reported from here; the default action still ends
        // the process.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    errno = saved;
}

} // namespace

CleanupGuard::~CleanupGuard() {
    release();
}

CleanupGuard::CleanupGuard(CleanupGuard&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}

CleanupGuard& CleanupGuard::operator=(CleanupGuard&& other) noexcept {
    if (this != &other) {
        release();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CleanupGuard::release() {
    if (m_id == 0)
        return;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.entries.erase(m_id);
    m_id = 0;
}

CleanupGuard cleanupProcessGroup(pid_t group) {
    return CleanupGuard(add({Kind::ProcessGroup, group, {}}));
}

CleanupGuard cleanupFile(const std::string& path) {
    return CleanupGuard(add({Kind::File, 0, path}));
}

CleanupGuard cleanupFileMadeBy(const std::string& path, const std::function<bool()>& make) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    if (!make())
        return CleanupGuard();
    return CleanupGuard(addLocked(r, {Kind::File, 0, path}));
}

CleanupGuard cleanupFolderMadeBy(const std::function<std::string()>& make) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    std::string path = make();
    if (path.empty())
        return CleanupGuard();
    return CleanupGuard(addLocked(r, {Kind::Folder, 0, std::move(path)}));
}

void cleanUpEverything() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    cleanUpLocked(r);
}

namespace {

void cleanUpLocked(Registry& r) {
    // Children first, so that none of them writes into a folder being removed.
    for (const auto& [id, entry] : r.entries)
        if (entry.kind == Kind::ProcessGroup && entry.group > 0)
            ::kill(-entry.group, SIGKILL);
    for (const auto& [id, entry] : r.entries) {
        if (entry.kind == Kind::Folder)
            removeFolder(entry.path);
        else if (entry.kind == Kind::File)
            ::unlink(entry.path.c_str());
    }
}

} // namespace

void installInterruptHandling() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);

        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0)
            return;
        g_wakeWrite = wake[1];
        std::thread([readEnd = wake[0]] {
            unsigned char number = 0;
            ssize_t n;
            do
                n = ::read(readEnd, &number, 1);
            while (n < 0 && errno == EINTR);
            if (n != 1)
                return;
            // The lock is kept until the process ends, so that no thread
            // registers (and so makes) anything after the clean-up.
            Registry& r = registry();
            r.lock.lock();
            cleanUpLocked(r);
            ::_exit(128 + number);
        }).detach();

        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    });
}

} // namespace tessaline
