#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace kalvento::server {

// An exclusive advisory lock on a folder and a file of the storage, held for
// the life of the process and of every process that inherited its
// descriptors. The kernel drops it when the last of them dies, so a crash
// leaves no stale lock.
//
// A lock on a file holds the file's inode, not its name: a sync tool or a
// cleanup that replaces the file would let the next process lock the new one.
// So the folder, which such tools leave in place, is locked as well, where the
// file system locks folders (local ones do; NFS and SMB refuse it). The file
// is checked after locking to be the one its name still leads to.
class StorageLock {
  public:
    // The launcher's own lock, in the storage root with the root as its
    // folder: one launcher per storage root.
    static constexpr const char* launcherFile = "kalvento.lock";
    // The servers' lock, in the storage root with the data folder as its
    // folder: each server inherits it, so it stays held while a server of
    // ours lives, also one that outlived its launcher.
    static constexpr const char* serverFile = "server.lock";

    // Locks folder (unless nothing is given; where it cannot be opened or its
    // file system refuses a lock on a folder, the file alone must do), then
    // file (created when missing). Nothing when another process holds either
    // for longer than patience (at once by default). Throws PlatformError when
    // the file cannot be opened or locked at all, or keeps being replaced.
    static std::optional<StorageLock> acquire(const std::optional<std::filesystem::path>& folder,
                                              const std::filesystem::path& file,
                                              std::chrono::milliseconds patience = {});

    // The descriptors that hold the lock, for handing it on to a child; they
    // are closed at exec unless the child keeps them.
    std::vector<int> descriptors() const;
    bool holdsFolder() const { return folder_ >= 0; }

    StorageLock(StorageLock&& other) noexcept;
    StorageLock& operator=(StorageLock&&) = delete;
    StorageLock(const StorageLock&) = delete;
    ~StorageLock();

  private:
    StorageLock(int folder, int file) : folder_(folder), file_(file) {}
    int folder_ = -1;
    int file_ = -1;
};

}  // namespace kalvento::server
