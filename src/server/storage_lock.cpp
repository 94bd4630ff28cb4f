#include "server/storage_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/platform_error.h"
#include "platform/private_folder.h"

namespace kalvento::server {

namespace {

using Clock = std::chrono::steady_clock;
using platform::Descriptor;

constexpr std::chrono::milliseconds kRetryPause{50};
// A file replaced between its open and its lock is opened again; one that keeps
// being replaced this often is not a lock any more.
constexpr int kReplacedAttempts = 20;

[[noreturn]] void throwPlatformError(const std::filesystem::path& path, int error) {
    throw platform::PlatformError(path.string() + ": " + g_strerror(error));
}

// 0 once descriptor holds an exclusive lock, otherwise flock's error:
// EWOULDBLOCK when another still held it at the deadline.
int lockBefore(int descriptor, Clock::time_point deadline) {
    for (;;) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EWOULDBLOCK && Clock::now() < deadline) {
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        return error;
    }
}

// Whether file's name still leads to the inode that descriptor has open. A
// lock file that gives others any right (an earlier version's) is set to 0600.
bool nameLeadsTo(const std::filesystem::path& file, int descriptor) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor, &opened) != 0) {
        return false;
    }
    platform::tightenOpenFile(descriptor, opened);
    return ::stat(file.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

}  // namespace

std::optional<StorageLock> StorageLock::acquire(const std::optional<std::filesystem::path>& folder,
                                                const std::filesystem::path& file,
                                                std::chrono::milliseconds patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    Descriptor folderLock;
    if (folder) {
        folderLock = Descriptor(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // -1: the folder could not be opened, which leaves the file alone too.
        const int error = folderLock ? lockBefore(folderLock.get(), deadline) : -1;
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (error != 0) {
            // NFS takes an exclusive flock only on a file open for writing
            // (EBADF on a folder); whatever the reason, the file alone holds
            // what it held before.
            folderLock = Descriptor();
        }
    }
    for (int attempt = 0; attempt < kReplacedAttempts; ++attempt) {
        Descriptor fileLock(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fileLock) {
            throwPlatformError(file, errno);
        }
        const int error = lockBefore(fileLock.get(), deadline);
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (error != 0) {
            throwPlatformError(file, error);
        }
        // A lock on a file that was removed or replaced since it was opened
        // keeps nobody out: the next process opens, and locks, the new one.
        if (nameLeadsTo(file, fileLock.get())) {
            return StorageLock(folderLock.release(), fileLock.release());
        }
    }
    throw platform::PlatformError(file.string() + ": het bestand wordt steeds vervangen");
}

std::vector<int> StorageLock::descriptors() const {
    std::vector<int> held;
    for (int descriptor : {folder_, file_}) {
        if (descriptor >= 0) {
            held.push_back(descriptor);
        }
    }
    return held;
}

StorageLock::StorageLock(StorageLock&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), file_(std::exchange(other.file_, -1)) {}

StorageLock::~StorageLock() {
    for (int descriptor : {folder_, file_}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

}  // namespace kalvento::server
