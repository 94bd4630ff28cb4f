#include "server/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <condition_variable>
#include <thread>

#include "platform/platform_error.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace kalvento::server {

using platform::PlatformError;

namespace {

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

void closeQuietly(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

// Only async-signal-safe calls between fork and exec: the launcher has threads.
// The parent has blocked every signal around the fork, so none of its handlers
// runs here before the defaults are back.
[[noreturn]] void runChild(pid_t parent, int outFd, int errFd, int reportFd, const char* folder,
                           const char* executable, char* const* argv, char* const* envp,
                           const int* inherited, std::size_t inheritedCount) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);  // fails harmlessly for KILL, STOP
    }
    // Its own process group, so a server that outlives SIGTERM can be ended
    // together with whatever it started in that group.
    ::setpgid(0, 0);
    // The server must not outlive the launcher, even one that is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        ::_exit(128 + SIGTERM);  // the launcher died before the signal was armed
    }
    // A parent-death signal that came meanwhile is pending: it acts now, by default.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (outFd >= 0) {
        ::dup2(outFd, STDOUT_FILENO);
    }
    if (errFd >= 0) {
        ::dup2(errFd, STDERR_FILENO);
    }
    // Keep the launcher's own descriptors (display, log) out of the server;
    // only the ones handed on on purpose stay.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    for (std::size_t index = 0; index < inheritedCount; ++index) {
        ::fcntl(inherited[index], F_SETFD, 0);
    }
    int error = 0;
    if (::chdir(folder) != 0) {
        error = errno;
    } else {
        ::execve(executable, argv, envp);
        error = errno;
    }
    ssize_t ignored = ::write(reportFd, &error, sizeof(error));
    (void)ignored;
    ::_exit(127);
}

}  // namespace

struct OutputPipe::Shared {
    int readEnd = -1;
    std::mutex mutex;
    Handler handler;
    bool cleared = false;
    bool ended = false;
    std::condition_variable endedChanged;

    ~Shared() { closeQuietly(readEnd); }

    void deliver(std::string_view chunk) {
        // Copy under the lock, call outside it: the handler may wait for the log writer.
        Handler current;
        {
            std::lock_guard lock(mutex);
            if (cleared) {
                return;
            }
            current = handler;
        }
        if (current) {
            current(chunk);
        }
    }
};

OutputPipe::OutputPipe() : shared_(std::make_shared<Shared>()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw PlatformError(std::string("pipe: ") + g_strerror(errno));
    }
    shared_->readEnd = ends[0];
    writeEnd_ = ends[1];
}

OutputPipe::~OutputPipe() {
    clearReadabilityHandler();
    closeWriteEnd();
}

void OutputPipe::setReadabilityHandler(Handler handler) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->handler = std::move(handler);
    }
    // The thread keeps the shared state (and so the descriptor) alive until the
    // stream ends; it never touches the pipe object itself.
    std::thread([shared = shared_] {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            ssize_t got = ::read(shared->readEnd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                shared->deliver({});
                {
                    std::lock_guard lock(shared->mutex);
                    shared->ended = true;
                }
                shared->endedChanged.notify_all();
                return;
            }
            shared->deliver(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
    }).detach();
}

void OutputPipe::clearReadabilityHandler() {
    std::lock_guard lock(shared_->mutex);
    shared_->cleared = true;
    shared_->handler = nullptr;
}

void OutputPipe::closeWriteEnd() {
    closeQuietly(writeEnd_);
}

bool OutputPipe::waitForEnd(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->endedChanged.wait_until(lock, deadline, [&] { return shared_->ended; });
}

ChildProcess::~ChildProcess() {
    if (watchSource_ != 0) {
        g_source_remove(watchSource_);
    }
    closeQuietly(pidfd_);
}

void ChildProcess::setTerminationHandler(std::function<void(int)> handler) {
    terminationHandler_ = std::move(handler);
}

void ChildProcess::launch(const LaunchSpec& spec) {
    // Everything the child needs is built before the fork.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(spec.executable.string());
    argvStrings.insert(argvStrings.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = spec.environment;
    std::vector<char*> envp;
    for (std::string& variable : envStrings) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    int outFd = spec.standardOutput != nullptr ? spec.standardOutput->writeEnd() : -1;
    int errFd = spec.standardError != nullptr ? spec.standardError->writeEnd() : -1;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw PlatformError(std::string("pipe: ") + g_strerror(errno));
    }
    pid_t parent = ::getpid();
    // No signal may reach the child while it still has the launcher's handlers.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        runChild(parent, outFd, errFd, report[1], spec.workingDirectory.c_str(),
                 argvStrings[0].c_str(), argv.data(), envp.data(), spec.inheritedDescriptors.data(),
                 spec.inheritedDescriptors.size());
    }
    int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw PlatformError(g_strerror(forkError));
    }
    // Also from this side, so the group exists before anyone can signal it.
    ::setpgid(pid, pid);
    ::close(report[1]);
    // The child is not reaped before this, so the pidfd names exactly our child.
    pid_ = pid;
    pidfd_ = pidfdOpen(pid);

    int childError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &childError, sizeof(childError));
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == sizeof(childError)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        reaped_ = true;
        closeQuietly(pidfd_);
        throw PlatformError(g_strerror(childError));
    }
    if (pidfd_ < 0) {
        throw PlatformError(std::string("pidfd_open: ") + g_strerror(errno));
    }
    watchSource_ = g_unix_fd_add(pidfd_, G_IO_IN, &ChildProcess::onPidfdReadable, this);
}

int ChildProcess::onPidfdReadable(int, GIOCondition, void* self) {
    auto* child = static_cast<ChildProcess*>(self);
    std::unique_lock lock(child->reapMutex_);
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child->pidfd_), &info,
                          WEXITED);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        // si_status is the exit code, or the signal number for a child ended by a signal.
        child->status_ = info.si_status;
    }
    child->reaped_ = true;
    lock.unlock();
    child->watchSource_ = 0;
    if (child->terminationHandler_) {
        child->terminationHandler_(child->status_);
    }
    return G_SOURCE_REMOVE;
}

bool ChildProcess::isRunning() const {
    if (pidfd_ < 0 || reaped_) {
        return false;
    }
    pollfd entry{.fd = pidfd_, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) == 0;
}

void ChildProcess::terminate() const {
    // A reaped child's pidfd refers to nothing, so a recycled PID is never hit.
    if (pidfd_ >= 0 && !reaped_) {
        pidfdSendSignal(pidfd_, SIGTERM);
    }
}

void ChildProcess::kill() const {
    std::lock_guard lock(reapMutex_);
    if (pidfd_ < 0 || reaped_) {
        return;
    }
    ::kill(-pid_, SIGKILL);
    pidfdSendSignal(pidfd_, SIGKILL);  // should the child not lead its group after all
}

bool ChildProcess::waitForExit(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        if (!isRunning()) {
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{.fd = pidfd_, .events = POLLIN, .revents = 0};
        ::poll(&entry, 1, static_cast<int>(left.count()));
    }
}

std::optional<int> ChildProcess::terminationStatus() const {
    if (!reaped_) {
        return std::nullopt;
    }
    return status_.load();
}

}  // namespace kalvento::server
