#pragma once

#include <filesystem>
#include <optional>

namespace kalvento::server {

// An exclusive advisory lock on a file in the storage root, held for the life
// of the process. The kernel drops it when the process dies, so a crash leaves
// no stale lock behind.
class StorageLock {
  public:
    // Nothing when another process holds the lock. Throws PlatformError when the
    // lock file cannot be opened at all.
    static std::optional<StorageLock> acquire(const std::filesystem::path& storageRoot);

    StorageLock(StorageLock&& other) noexcept;
    StorageLock& operator=(StorageLock&&) = delete;
    StorageLock(const StorageLock&) = delete;
    ~StorageLock();

  private:
    explicit StorageLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace kalvento::server
