#include "log/log_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/private_folder.h"

namespace kalvento::log {

namespace {

// Lines queued in a row for the same file are gathered into one block of at most about this
// size, which is then written with one open, one write and one close. The cap lets the writer
// hand queue space back to a waiting producer while the producer keeps the queue filled.
constexpr std::size_t kMaxBlockBytes = 1024 * 1024;
constexpr std::size_t kMinBlockBytes = 64 * 1024;

}  // namespace

struct detail::WriterState {
    struct Item {
        std::string file;
        std::string lines;  // whole lines, each with its LF
        std::uintmax_t rotateLimit = 0;
        bool rotate = false;
        bool keepLimit = false;  // with rotate: no rotation now, the limit holds from then on
        std::uint64_t lastSequence = 0;
    };

    explicit WriterState(std::size_t limit)
        : maxQueuedBytes(limit),
          blockBytes(std::clamp(limit / 4, kMinBlockBytes, kMaxBlockBytes)) {}

    const std::size_t maxQueuedBytes;
    const std::size_t blockBytes;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable progress;  // a block or rotation finished
    std::deque<Item> queue;
    std::size_t queuedBytes = 0;  // line bytes queued or being written
    std::uint64_t lastQueued = 0;
    std::uint64_t lastFinished = 0;
    bool stopping = false;

    void pushLine(const std::filesystem::path& file, const std::string& message,
                  bool waitForSpace) {
        std::unique_lock lock(mutex);
        if (waitForSpace) {
            progress.wait(lock, [&] { return queuedBytes <= maxQueuedBytes || stopping; });
        }
        if (stopping) {
            return;
        }
        // Copying into the block here, rather than handing the string over, keeps allocation
        // and release of the caller's strings on the caller's thread.
        if (queue.empty() || queue.back().rotate || queue.back().file != file.native() ||
            queue.back().lines.size() >= blockBytes) {
            queue.push_back({file.native(), {}});
        }
        Item& block = queue.back();
        block.lines.append(message).push_back('\n');
        block.lastSequence = ++lastQueued;
        queuedBytes += message.size() + 1;
        workAvailable.notify_one();
    }

    void pushRotation(const std::filesystem::path& file, std::uintmax_t limitBytes,
                      bool keepLimit) {
        std::lock_guard lock(mutex);
        if (stopping) {
            return;
        }
        queue.push_back({file.native(), {}, limitBytes, true, keepLimit, ++lastQueued});
        workAvailable.notify_one();
    }
};

namespace {

using Item = detail::WriterState::Item;

void clearPendingSigpipe() {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) == -1 && errno == EINTR) {
    }
}

bool writeAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EPIPE) {
                clearPendingSigpipe();
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Owns one file descriptor. Linux releases a descriptor even when close() reports EINTR, so
// close() is never retried.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

  private:
    int fd_;
};

FileDescriptor openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

// The server's output may hold the books' contents: a log that gives others
// any right (one an earlier version made, or one copied back) keeps only its
// owner's read and write, set through the descriptor it was opened with. Once
// per open, so a log replaced while the launcher runs is caught too.
// Gives what fstat said, for the caller's use too; nothing when it could not say.
std::optional<struct stat> keepToOwner(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    platform::tightenOpenFile(fd, info);
    return info;
}

// The lines added to the end of an existing file: its size now when it is a regular file
// (0 for anything else), nothing when there is no file to append to.
std::optional<std::uintmax_t> appendToExisting(const std::string& file, const std::string& lines) {
    const FileDescriptor fd = openRetrying(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (!fd) {
        return std::nullopt;
    }
    const std::optional<struct stat> before = keepToOwner(fd.get());
    writeAll(fd.get(), lines);
    return before && S_ISREG(before->st_mode)
               ? static_cast<std::uintmax_t>(before->st_size) + lines.size()
               : 0;
}

// A reader never sees a half-written new log: the lines go to a temporary file next to it,
// which then takes the log's name.
void createWhole(const std::string& file, const std::string& lines) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target(file);
    std::filesystem::path temporary;
    FileDescriptor fd(-1);
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temporary = target;
        temporary.replace_filename("." + target.filename().string() + ".tmp-" +
                                   std::to_string(::getpid()) + "-" +
                                   std::to_string(counter.fetch_add(1)));
        // Owner only, whatever the umask: the server's output may hold the books' contents.
        fd = openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (!fd && errno != EEXIST) {
            return;
        }
    }
    if (!fd) {
        return;
    }
    const bool written = writeAll(fd.get(), lines);
    fd.close();
    if (!written) {
        ::unlink(temporary.c_str());
        return;
    }
    // Never replace a log someone else created in the meantime; add to it instead.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    const int error = errno;
    if (error == EINVAL || error == ENOSYS) {  // file system without RENAME_NOREPLACE
        if (::rename(temporary.c_str(), file.c_str()) == 0) {
            return;
        }
    }
    ::unlink(temporary.c_str());
    if (error == EEXIST) {
        appendToExisting(file, lines);
    }
}

// The lines written to file; the log's size afterwards as far as it is known, else 0.
std::uintmax_t writeBlock(const std::string& file, const std::string& lines) {
    if (std::optional<std::uintmax_t> size = appendToExisting(file, lines)) {
        return *size;
    }
    struct stat info;
    if (errno == ENOENT && ::lstat(file.c_str(), &info) != 0 && errno == ENOENT) {
        createWhole(file, lines);
        return lines.size();
    }
    // Anything else at the path that cannot be opened for writing keeps its contents.
    return 0;
}

// Opened only to be looked at and tightened; non-blocking, so a FIFO in the
// log's place does not hold the writer.
FileDescriptor openToLookAt(const std::string& file) {
    return openRetrying(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void rotate(const std::string& file, std::uintmax_t limitBytes) {
    const std::string older = file + ".1";
    struct stat info;
    const FileDescriptor fd = openToLookAt(file);
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        platform::tightenOpenFile(fd.get(), info);
        if (static_cast<std::uintmax_t>(info.st_size) > limitBytes &&
            ::rename(file.c_str(), older.c_str()) == 0) {
            return;
        }
    }
    if (const FileDescriptor previous = openToLookAt(older)) {
        keepToOwner(previous.get());
    }
}

void nameThisThread(const std::string& label) {
    // Thread names hold 15 bytes: keep the most specific dot-separated tail that fits.
    std::string_view name = label;
    while (name.size() > 15) {
        const std::size_t dot = name.find('.');
        name = dot == std::string_view::npos || dot + 1 >= name.size() ? name.substr(0, 15)
                                                                       : name.substr(dot + 1);
    }
    ::pthread_setname_np(::pthread_self(), std::string(name).c_str());
}

void runWorker(const std::shared_ptr<detail::WriterState>& state, const std::string& label) {
    nameThisThread(label);
    // A log path that turns out to be a pipe without a reader must not end the launcher.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

    // The limits the launcher keeps its logs to while it runs, by file; only this thread reads
    // them.
    std::map<std::string, std::uintmax_t> limits;
    for (;;) {
        std::deque<Item> work;
        {
            std::unique_lock lock(state->mutex);
            state->workAvailable.wait(lock,
                                      [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping) {
                return;
            }
            work.swap(state->queue);
        }
        while (!work.empty()) {
            Item item = std::move(work.front());
            work.pop_front();
            if (item.rotate && item.keepLimit) {
                limits[item.file] = item.rotateLimit;
            } else if (item.rotate) {
                rotate(item.file, item.rotateLimit);
            } else {
                // The size comes from the write's own fstat: a log kept to a limit costs no
                // more system calls per block until it is rotated.
                const std::uintmax_t size = writeBlock(item.file, item.lines);
                if (auto limit = limits.find(item.file);
                    limit != limits.end() && size > limit->second) {
                    ::rename(item.file.c_str(), (item.file + ".1").c_str());
                }
            }
            std::lock_guard lock(state->mutex);
            state->queuedBytes -= item.lines.size();
            state->lastFinished = item.lastSequence;
            state->progress.notify_all();
            if (state->stopping) {
                return;
            }
        }
    }
}

}  // namespace

LogWriter::LogWriter(std::string label, std::size_t maxQueuedBytes)
    : label_(std::move(label)), state_(std::make_shared<detail::WriterState>(maxQueuedBytes)) {
    worker_ = std::thread([state = state_, label = label_] { runWorker(state, label); });
}

LogWriter::~LogWriter() {
    const bool drained = drain(std::chrono::seconds(2));
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->workAvailable.notify_all();
        state_->progress.notify_all();
    }
    if (drained) {
        worker_.join();
    } else {
        // Stuck in a system call: the thread owns the shared state and ends once it returns.
        worker_.detach();
    }
}

void LogWriter::append(std::filesystem::path file, std::string message) {
    state_->pushLine(file, message, false);
}

void LogWriter::appendWaiting(std::filesystem::path file, std::string message) {
    state_->pushLine(file, message, true);
}

void LogWriter::rotateIfLarger(std::filesystem::path file, std::uintmax_t limitBytes) {
    state_->pushRotation(file, limitBytes, false);
}

void LogWriter::keepSmallerThan(std::filesystem::path file, std::uintmax_t limitBytes) {
    state_->pushRotation(file, limitBytes, true);
}

bool LogWriter::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    const std::uint64_t target = state_->lastQueued;
    return state_->progress.wait_for(lock, timeout, [&] { return state_->lastFinished >= target; });
}

}  // namespace kalvento::log
