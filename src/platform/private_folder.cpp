#include "platform/private_folder.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kalvento::platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::optional<std::string> linkTextAt(int parent, const fs::path& name) {
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(parent, name.c_str(), text, sizeof text);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(length));
}

int tightenEntry(const char* path, const struct stat* info, int kind, FTW*) {
    // FTW_PHYS reports links as links: they are never followed or changed. Only
    // the rights of others go; an owner's own bits (a file's x) stay.
    const bool entry =
        kind == FTW_D || kind == FTW_DNR || (kind == FTW_F && S_ISREG(info->st_mode));
    const mode_t mode = info->st_mode & 07777;
    if (entry && info->st_uid == ::geteuid() && folderIsWider(mode)) {
        ::chmod(path, mode & kFolderMode);
    }
    return 0;
}

}  // namespace

Descriptor::Descriptor(Descriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool folderIsWider(mode_t mode) {
    return (mode & 07777 & ~kFolderMode) != 0;
}

bool fileIsWider(mode_t mode) {
    return (mode & 07777 & ~kFileMode) != 0;
}

PrivateFolder openPrivateFolder(int parent, const fs::path& name) {
    PrivateFolder result;
    bool created = false;
    int descriptor = -1;
    // A few rounds: another process may make or remove the name in between.
    for (int attempt = 0; attempt < 4 && descriptor < 0; ++attempt) {
        descriptor =
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor >= 0) {
            break;
        }
        const int error = errno;
        if (error == ENOENT) {
            if (::mkdirat(parent, name.c_str(), kFolderMode) == 0) {
                created = true;
            } else if (errno != EEXIST) {
                result.error = errno;
                return result;
            }
            continue;
        }
        struct stat link {};
        if ((error == ELOOP || error == ENOTDIR) &&
            ::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            result.linkTarget = linkTextAt(parent, name);
            descriptor = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (descriptor < 0) {
                result.error = errno;
                return result;
            }
            break;
        }
        result.error = error;
        return result;
    }
    if (descriptor < 0) {
        result.error = EAGAIN;
        return result;
    }
    result.folder = Descriptor(descriptor);

    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        result.error = errno;
        result.folder = Descriptor();
        return result;
    }
    result.previousMode = info.st_mode & 07777;
    if (info.st_uid != ::geteuid()) {
        result.found = PrivateFolder::Found::foreign;
    } else if (created) {
        // The umask must not widen or narrow what a new folder gets.
        if (result.previousMode != kFolderMode) {
            ::fchmod(descriptor, kFolderMode);
        }
        result.found = PrivateFolder::Found::created;
    } else if (folderIsWider(result.previousMode)) {
        // Some file systems (FAT mounted "quiet", SMB without Unix extensions) take a chmod
        // without complaint and change nothing: only what the folder says afterwards counts.
        struct stat after {};
        if (::fchmod(descriptor, result.previousMode & kFolderMode) != 0) {
            result.found = PrivateFolder::Found::tooWide;
            result.tightenError = errno;
        } else if (::fstat(descriptor, &after) != 0 || folderIsWider(after.st_mode & 07777)) {
            result.found = PrivateFolder::Found::tooWide;
            result.tightenError = ENOTSUP;
        } else {
            result.found = PrivateFolder::Found::tightened;
        }
    }
    return result;
}

int makeFolderWithParents(const fs::path& folder, fs::path* failedAt) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), kFolderMode) == 0) {
            // The umask must not widen or narrow what a new folder gets.
            ::chmod(prefix.c_str(), kFolderMode);
            continue;
        }
        int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                continue;
            }
            error = ENOTDIR;
        }
        if (failedAt != nullptr) {
            *failedAt = prefix;
        }
        return error;
    }
    return 0;
}

void tightenOpenFile(int descriptor, const struct stat& info) {
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && fileIsWider(info.st_mode)) {
        ::fchmod(descriptor, info.st_mode & kFileMode);
    }
}

void tightenFileIfWider(int parent, const fs::path& name) {
    // Non-blocking, so a FIFO in its place does not hold the caller.
    const Descriptor file(
        ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file && ::fstat(file.get(), &info) == 0) {
        tightenOpenFile(file.get(), info);
    }
}

void tightenTree(const fs::path& folder) {
    ::nftw(folder.c_str(), tightenEntry, 16, FTW_PHYS);
}

}  // namespace kalvento::platform
