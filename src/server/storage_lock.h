#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace kalvento::server {

// An exclusive advisory lock on a file in the storage root, held for the life
// of the process and of every process that inherited its descriptor. The
// kernel drops it when the last of them dies, so a crash leaves no stale lock.
class StorageLock {
  public:
    // The launcher's own lock: one launcher per storage root.
    static constexpr const char* launcherFile = "kalvento.lock";
    // The servers' lock: each server inherits it, so it stays held while a
    // server of ours lives, also one that outlived its launcher.
    static constexpr const char* serverFile = "server.lock";

    // Nothing when another process holds the lock for longer than patience
    // (at once by default). Throws PlatformError when the lock file cannot be
    // opened at all.
    static std::optional<StorageLock> acquire(const std::filesystem::path& storageRoot,
                                              const char* fileName,
                                              std::chrono::milliseconds patience = {});

    // For handing the lock on to a child; closed at exec unless the child keeps it.
    int descriptor() const { return descriptor_; }

    StorageLock(StorageLock&& other) noexcept;
    StorageLock& operator=(StorageLock&&) = delete;
    StorageLock(const StorageLock&) = delete;
    ~StorageLock();

  private:
    explicit StorageLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace kalvento::server
