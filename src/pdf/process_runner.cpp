#include "pdf/process_runner.h"

#include "common/cleanup.h"
#include "common/error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <utility>

#ifdef __linux__
#include <sys/prctl.h>
#endif

// The child is started with fork and exec of our own rather than QProcess:
// Qt 6.4's QProcess (Debian 12) cannot set it up as it must be. Everything
// the child needs before exec (its own group, the tie to our thread, default
// signals, limits, no stray descriptors) would go into the child modifier,
// and that modifier may not fail (failChildProcessModifier came in 6.7): a
// setrlimit, setpgid or prctl that fails would go unreported and the child
// run unbounded, where here the reason reaches the user. QProcess's kill()
// also signals the child alone, not the group it leads, and a stop may come
// from any thread while a QProcess belongs to one; its waits buffer whatever
// the child prints, where we keep a bounded prefix and drop the rest.
namespace tessaline::pdf {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

std::string systemReason(int error) {
    return std::system_category().message(error);
}

Error startFailure(int error, const std::string& executable) {
    return Error("\n" + systemReason(error) + "\n\nExecutable Path:\n" + executable);
}

// A pipe whose ends are closed on exec. Neither end may be 0, 1 or 2: when
// our own standard streams are closed, pipe2 hands those numbers out, and
// the child's dup2 onto them would then clobber one end with another.
std::pair<Fd, Fd> makePipe(const std::string& executable) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw startFailure(errno, executable);
    Fd pair[2] = {Fd(ends[0]), Fd(ends[1])};
    for (Fd& end : pair) {
        if (end.get() > 2)
            continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            throw startFailure(errno, executable);
        end = Fd(moved);
    }
    return {std::move(pair[0]), std::move(pair[1])};
}

// Our environment with each "NAME=value" of `overrides` in place of the
// variable of that name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
    const auto nameOf = [](const std::string& entry) {
        return entry.substr(0, entry.find('='));
    };
    std::vector<std::string> names;
    names.reserve(overrides.size());
    for (const std::string& entry : overrides)
        names.push_back(nameOf(entry));
    std::vector<std::string> result;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        std::string entry(*variable);
        if (std::find(names.begin(), names.end(), nameOf(entry)) == names.end())
            result.push_back(std::move(entry));
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls are allowed, so the child neither allocates nor
// formats.
struct ChildPlan {
    const char* program;
    char** argv;
    char** envp;
    int input, output, error; // become 0, 1, 2
    int execFailure;          // receives errno when the child cannot exec
    pid_t parent;
    int fdLimit; // bound for closing descriptors when close_range is missing
    sigset_t noSignals;
    // Applied when limitAddressSpace or limitFileSize says so; a core file
    // is never wanted.
    bool limitAddressSpace, limitFileSize;
    rlimit addressSpace, fileSize;
};

[[noreturn]] void reportAndExit(int execFailure, int error) {
    [[maybe_unused]] const ssize_t written = ::write(execFailure, &error, sizeof error);
    ::_exit(127);
}

void closeRange(unsigned first, unsigned last, int fdLimit) {
    if (first > last)
        return;
    if (::close_range(first, last, 0) == 0)
        return;
    for (long fd = first; fd <= static_cast<long>(last) && fd < fdLimit; ++fd)
        ::close(static_cast<int>(fd));
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // A group of its own, so a time limit or an interruption ends whatever
    // the child starts as well.
    if (::setpgid(0, 0) != 0)
        reportAndExit(plan.execFailure, errno);
#ifdef __linux__
    // The signal comes when the thread that forked us ends. runExternal
    // waits for the child in that very thread, so the child only ever sees
    // it when the program has gone, even by SIGKILL. The parent may have
    // gone before the call took effect, hence the check after it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        reportAndExit(plan.execFailure, errno);
    if (::getppid() != plan.parent)
        ::_exit(127);
#endif
    // Handlers do not survive exec but ignored signals do: the program
    // ignores SIGPIPE and SIGXFSZ for itself, and Ghostscript must not
    // inherit that. Until exec our handlers must not run here either, which
    // is why the parent forked with every signal blocked.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP)
            continue;
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0)
            continue;
        const bool ignored = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
        if (!ignored || signal == SIGPIPE || signal == SIGXFSZ)
            ::sigaction(signal, &byDefault, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &plan.noSignals, nullptr);

    // A child ended by a limit, or crashing on memory it was refused, would
    // otherwise leave a core file in the current folder, which is the user's.
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0 ||
        (plan.limitAddressSpace && ::setrlimit(RLIMIT_AS, &plan.addressSpace) != 0) ||
        (plan.limitFileSize && ::setrlimit(RLIMIT_FSIZE, &plan.fileSize) != 0))
        reportAndExit(plan.execFailure, errno);

    if (::dup2(plan.input, 0) < 0 || ::dup2(plan.output, 1) < 0 || ::dup2(plan.error, 2) < 0)
        reportAndExit(plan.execFailure, errno);
    // Descriptors that some library opened without close-on-exec must not
    // reach the child; the exec-failure pipe closes on exec by itself.
    const unsigned keep = static_cast<unsigned>(plan.execFailure);
    closeRange(3, keep - 1, plan.fdLimit);
    closeRange(keep + 1, UINT_MAX, plan.fdLimit);

    ::execve(plan.program, plan.argv, plan.envp);
    reportAndExit(plan.execFailure, errno);
}

int descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return 65536;
    return static_cast<int>(limit.rlim_cur);
}

// `limit` bytes as a limit of our own that the child can neither exceed nor
// raise: soft and hard alike, and never above the hard limit we have, which
// we could not raise either.
rlimit lowered(int resource, std::uint64_t limit) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0)
        current = {RLIM_INFINITY, RLIM_INFINITY};
    rlim_t value = limit > static_cast<std::uint64_t>(std::numeric_limits<rlim_t>::max())
                       ? RLIM_INFINITY
                       : static_cast<rlim_t>(limit);
    if (current.rlim_max != RLIM_INFINITY && (value == RLIM_INFINITY || value > current.rlim_max))
        value = current.rlim_max;
    return {value, value};
}

pid_t waitForExit(pid_t pid, int options, int& status) {
    pid_t result;
    do
        result = ::waitpid(pid, &status, options);
    while (result < 0 && errno == EINTR);
    return result;
}

// A started child that is killed and reaped on every way out of
// runExternal, an exception included.
class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {
        try {
            m_cleanup = cleanupProcessGroup(pid);
        } catch (...) {
            killGroup();
            reap();
            throw;
        }
    }
    ~Child() {
        if (!m_reaped) {
            killGroup();
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Only before the child is reaped: after that its number may be reused.
    void killGroup() {
        ::kill(-m_pid, SIGKILL);
        // The group may not exist yet if the child has not reached setpgid.
        ::kill(m_pid, SIGKILL);
    }
    bool hasExited() {
        if (!m_reaped) {
            const pid_t result = waitForExit(m_pid, WNOHANG, m_status);
            // ECHILD: reaped already, by a SIGCHLD set to SIG_IGN.
            m_reaped = result == m_pid || (result < 0 && errno == ECHILD);
            m_statusKnown = result == m_pid;
        }
        return m_reaped;
    }
    void reap() {
        if (!m_reaped)
            m_statusKnown = waitForExit(m_pid, 0, m_status) == m_pid;
        m_reaped = true;
        m_cleanup.release();
    }
    pid_t pid() const { return m_pid; }
    // How it ended, once reaped; unknown (-1, 0) when someone else reaped it.
    void reportEnding(ProcessOutput& output) const {
        output.exitStatus = m_statusKnown && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
        output.endingSignal = m_statusKnown && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
    }

private:
    pid_t m_pid;
    bool m_reaped = false;
    bool m_statusKnown = false;
    int m_status = 0;
    CleanupGuard m_cleanup;
};

struct Stream {
    Fd fd;
    std::string* captured;
};

// Reads what the pipe holds now, once; keeps what fits and drops the rest.
// Closes the pipe at its end.
void readOnce(Stream& stream) {
    char buffer[64 * 1024];
    ssize_t n;
    do
        n = ::read(stream.fd.get(), buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        stream.fd.reset();
        return;
    }
    std::string& captured = *stream.captured;
    const std::size_t room = capturedOutputLimit - captured.size();
    captured.append(buffer, std::min(room, static_cast<std::size_t>(n)));
}

// A child that has ended may leave its last output in the pipes; something
// it started may hold them open and keep writing, so this stops once the
// pipes are empty or the capture is full.
void readWhatIsLeft(Stream& stream) {
    while (stream.fd.isOpen() && stream.captured->size() < capturedOutputLimit) {
        const std::size_t before = stream.captured->size();
        readOnce(stream);
        if (stream.fd.isOpen() && stream.captured->size() == before)
            return;
    }
}

// A descriptor that becomes readable when the child ends, so that poll
// wakes for it; -1 where the system has none.
Fd exitNotifier(pid_t pid) {
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

} // namespace

ProcessOutput runExternal(const std::vector<std::string>& cmd, int timeoutSeconds,
                          const std::vector<std::string>& environment, const ChildLimits& limits,
                          const std::stop_token& stop) {
    if (cmd.empty())
        throw Error("\nNo command to run.\n\nExecutable Path:\n");
    const std::string& executable = cmd.front();
    if (stop.stop_requested())
        throw Error("\nsub-process stopped.");

    std::vector<std::string> arguments = cmd;
    // execve never searches PATH, so a bare name already means the file in
    // the current folder; the child's argv[0] says so as well.
    if (!arguments.front().empty() && arguments.front().find('/') == std::string::npos)
        arguments.front().insert(0, "./");
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<std::string> variables = childEnvironment(environment);
    std::vector<char*> envp = pointersTo(variables);

    auto [inputRead, inputWrite] = makePipe(executable);
    auto [outputRead, outputWrite] = makePipe(executable);
    auto [errorRead, errorWrite] = makePipe(executable);
    auto [execFailureRead, execFailureWrite] = makePipe(executable);
    // Standard input is closed at once: the child reads end of file.
    inputWrite.reset();
    for (const Fd* end : {&outputRead, &errorRead})
        ::fcntl(end->get(), F_SETFL, ::fcntl(end->get(), F_GETFL) | O_NONBLOCK);

    ChildPlan plan{};
    plan.program = arguments.front().c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.input = inputRead.get();
    plan.output = outputWrite.get();
    plan.error = errorWrite.get();
    plan.execFailure = execFailureWrite.get();
    plan.parent = ::getpid();
    plan.fdLimit = descriptorLimit();
    sigemptyset(&plan.noSignals);
    plan.limitAddressSpace = limits.addressSpace > 0;
    plan.limitFileSize = limits.fileSize > 0;
    plan.addressSpace = lowered(RLIMIT_AS, limits.addressSpace);
    plan.fileSize = lowered(RLIMIT_FSIZE, limits.fileSize);

    sigset_t allSignals, previous;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_BLOCK, &allSignals, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(plan);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        throw startFailure(forkError, executable);

    // Also here, so the group exists before we might kill it; whichever of
    // the two calls comes second fails harmlessly.
    ::setpgid(pid, pid);
    Child child(pid);
    inputRead.reset();
    outputWrite.reset();
    errorWrite.reset();
    execFailureWrite.reset();

    // The pipe stays empty and reaches its end when exec succeeds.
    int execError = 0;
    ssize_t got;
    do
        got = ::read(execFailureRead.get(), &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        child.reap();
        throw startFailure(execError, executable);
    }
    execFailureRead.reset();

    ProcessOutput output;
    output.standardOutput.reserve(capturedOutputLimit);
    output.standardError.reserve(capturedOutputLimit);
    Stream streams[2] = {{std::move(outputRead), &output.standardOutput},
                         {std::move(errorRead), &output.standardError}};
    const Fd childEnd = exitNotifier(pid);
    const bool limited = timeoutSeconds > 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(limited ? timeoutSeconds : 0);
    bool killed = false;
    // A stop asked for on another thread wakes the wait below through a pipe;
    // the child is killed and reaped here, on the thread that owns it, so that
    // no other thread ever signals a process number that may have been reused.
    Fd wakeRead, wakeWrite;
    if (stop.stop_possible()) {
        std::tie(wakeRead, wakeWrite) = makePipe(executable);
        ::fcntl(wakeWrite.get(), F_SETFL, ::fcntl(wakeWrite.get(), F_GETFL) | O_NONBLOCK);
    }
    const std::stop_callback wakeOnStop(stop, [&wakeWrite] {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite.get(), &byte, 1);
    });

    for (;;) {
        if (child.hasExited()) {
            for (Stream& stream : streams)
                readWhatIsLeft(stream);
            break;
        }
        if (stop.stop_requested()) {
            child.killGroup();
            child.reap();
            throw Error("\nsub-process stopped.");
        }
        const Clock::time_point now = Clock::now();
        if (limited && now >= deadline) {
            killed = true;
            child.killGroup();
            child.reap();
            break;
        }
        pollfd watched[4];
        Stream* watchedStream[4] = {};
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.fd.isOpen()) {
                watched[count] = {stream.fd.get(), POLLIN, 0};
                watchedStream[count++] = &stream;
            }
        }
        if (childEnd.isOpen())
            watched[count++] = {childEnd.get(), POLLIN, 0};
        if (wakeRead.isOpen())
            watched[count++] = {wakeRead.get(), POLLIN, 0};
        int waitMs = -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            waitMs = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        // Without an exit notifier, look for the child's end now and then.
        if (!childEnd.isOpen())
            waitMs = waitMs < 0 ? 20 : std::min(waitMs, 20);
        if (::poll(watched, count, waitMs) < 0)
            continue; // EINTR; nothing else can fail with these arguments
        for (nfds_t i = 0; i < count; ++i)
            if (watchedStream[i] != nullptr && watched[i].revents != 0)
                readOnce(*watchedStream[i]);
    }

    if (killed)
        throw Error("\nsub-process terminated after " + std::to_string(timeoutSeconds) +
                    " seconds.");
    child.reportEnding(output);
    return output;
}

} // namespace tessaline::pdf
