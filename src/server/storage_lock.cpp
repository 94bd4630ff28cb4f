#include "server/storage_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/platform_error.h"

namespace kalvento::server {

std::optional<StorageLock> StorageLock::acquire(const std::filesystem::path& storageRoot,
                                                const char* fileName,
                                                std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + patience;
    std::filesystem::path file = storageRoot / fileName;
    int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw platform::PlatformError(file.string() + ": " + g_strerror(errno));
    }
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        int error = errno;
        if (error == EWOULDBLOCK && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        ::close(descriptor);
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw platform::PlatformError(file.string() + ": " + g_strerror(error));
    }
    return StorageLock(descriptor);
}

StorageLock::StorageLock(StorageLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

StorageLock::~StorageLock() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

}  // namespace kalvento::server
