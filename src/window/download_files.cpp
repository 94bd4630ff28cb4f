#include "window/download_files.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "window/download_names.h"

namespace kalvento::window {

namespace {

// The engine writes name.wkdownload first, and renames it to name once it is complete.
constexpr std::string_view kEngineTemporarySuffix = ".wkdownload";

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

bool existsAt(int folder, const std::string& name) {
    struct stat info;
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

void removeEngineFiles(int stagingFolder, const std::string& name) {
    ::unlinkat(stagingFolder, name.c_str(), 0);
    ::unlinkat(stagingFolder, (name + std::string(kEngineTemporarySuffix)).c_str(), 0);
}

int moveWithoutReplacing(int fromFolder, const char* fromName, int toFolder, const char* toName) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
#endif
    // A link fails on a taken name just the same, and never follows a link there.
    if (::linkat(fromFolder, fromName, toFolder, toName, 0) == 0) {
        ::unlinkat(fromFolder, fromName, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    // A file system with neither (FAT, some network shares) has no links to plant either: a
    // check right before the rename is the best left.
    struct stat info;
    if (::fstatat(toFolder, toName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(fromFolder, fromName, toFolder, toName) == 0 ? 0 : errno;
}

FileIdentity fileIdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

DownloadFiles::DownloadFiles(const std::filesystem::path& folder, std::string_view suggestedName,
                             const std::function<void(const DownloadFootprint&)>& noted)
    : folder_(folder), suggestedName_(suggestedName) {
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        fail(errno, "cannot open " + folder.string());
    }
    try {
        while (true) {
            std::filesystem::path candidate = uniqueDownloadURL(
                folder_, suggestedName_, [this](const std::filesystem::path& path) {
                    return existsAt(folderFd_, path.filename().string());
                });
            const std::string name = candidate.filename().string();
            // The process umask applies to the 0666 mode.
            const int fd = ::openat(folderFd_, name.c_str(),
                                    O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                fail(errno, "cannot create " + candidate.string());
            }
            struct stat info;
            ::fstat(fd, &info);
            ::close(fd);
            reservedPath_ = candidate;
            reservationDevice_ = info.st_dev;
            reservationInode_ = info.st_ino;
            reservationIdentity_ = fileIdentityOf(info);
            reservationHeld_ = true;
            break;
        }
        if (noted) {
            noted(footprint());
        }

        // The engine's own temporary name must fit as well, or the transfer would fail only
        // once it starts, with the engine's message and the whole path in it.
        long longest = ::fpathconf(folderFd_, _PC_NAME_MAX);
        if (longest <= 0) {
            longest = NAME_MAX;
        }
        if (reservedPath_.filename().native().size() + kEngineTemporarySuffix.size() >
            static_cast<std::size_t>(longest)) {
            fail(ENAMETOOLONG, "no room for the temporary name beside " + reservedPath_.string());
        }

        // mkdtemp makes the folder 0700 with mkdir, which fails on any name that exists, a
        // link included; it then tries another name.
        std::string staging = (folder_ / (std::string(kStagingFolderPrefix) + "XXXXXX")).string();
        if (::mkdtemp(staging.data()) == nullptr) {
            fail(errno, "cannot create a folder in " + folder_.string());
        }
        stagingName_ = std::filesystem::path(staging).filename().string();
        stagingFd_ = ::openat(folderFd_, stagingName_.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stagingFd_ < 0) {
            const int error = errno;
            ::unlinkat(folderFd_, stagingName_.c_str(), AT_REMOVEDIR);
            stagingName_.clear();
            fail(error, "cannot open " + staging);
        }
        struct stat info;
        if (::fstat(stagingFd_, &info) == 0) {
            stagingIdentity_ = fileIdentityOf(info);
            stagingIdentity_.modifiedSeconds = 0;
            stagingIdentity_.modifiedNanoseconds = 0;
        }
        if (noted) {
            noted(footprint());
        }
    } catch (...) {
        releaseAndClose();
        throw;
    }
}

DownloadFiles::~DownloadFiles() {
    releaseAndClose();
}

void DownloadFiles::releaseAndClose() {
    release();
    for (int* descriptor : {&stagingFd_, &folderFd_}) {
        if (*descriptor >= 0) {
            ::close(*descriptor);
            *descriptor = -1;
        }
    }
}

bool DownloadFiles::release() {
    if (reservationHeld_ && reservationIsOurs()) {
        ::unlinkat(folderFd_, reservedPath_.filename().c_str(), 0);
    }
    reservationHeld_ = false;
    if (stagingFd_ >= 0) {
        if (!removeStagingFolder()) {
            return false;
        }
        ::close(stagingFd_);
        stagingFd_ = -1;
    }
    if (folderFd_ >= 0) {
        ::close(folderFd_);
        folderFd_ = -1;
    }
    return true;
}

bool DownloadFiles::removeStagingFolder() {
    // A cancelled engine may still create its file just as the folder is emptied: empty it again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        removeStaged();
        if (!stagingFolderIsOurs()) {
            return true;  // gone, or replaced by something that is not ours to remove
        }
        if (::unlinkat(folderFd_, stagingName_.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            return true;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) {
            return false;
        }
    }
    return false;
}

DownloadFootprint DownloadFiles::footprint() const {
    return {folder_, reservedPath_.filename().string(), reservationIdentity_,
            stagingFd_ >= 0 ? stagingName_ : std::string(), stagingIdentity_};
}

std::filesystem::path DownloadFiles::engineDestination() const {
    return folder_ / stagingName_ / reservedPath_.filename();
}

bool DownloadFiles::stagingFolderIsOurs() const {
    struct stat held;
    struct stat named;
    return ::fstat(stagingFd_, &held) == 0 &&
           ::fstatat(folderFd_, stagingName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool DownloadFiles::reservationIsOurs() const {
    struct stat info;
    return ::fstatat(folderFd_, reservedPath_.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISREG(info.st_mode) && info.st_dev == reservationDevice_ &&
           info.st_ino == reservationInode_ && info.st_size == 0;
}

void DownloadFiles::removeStaged() {
    removeEngineFiles(stagingFd_, reservedPath_.filename().string());
}

DownloadFiles::Staged DownloadFiles::openStaged() const {
    const std::string name = reservedPath_.filename().string();
    // The engine reached its file by name, through the private folder's name: only if that
    // still is our folder did it write where we think.
    if (stagingFd_ < 0 || !stagingFolderIsOurs()) {
        return {-1,
                "De tijdelijke map van de download is tijdens het downloaden "
                "vervangen."};
    }
    const int staged = ::openat(stagingFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (staged < 0 || ::fstat(staged, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (staged >= 0) {
            ::close(staged);
        }
        return {-1, "Het gedownloade bestand is niet gevonden."};
    }
    return {staged, ""};
}

DownloadFiles::Landing DownloadFiles::land() {
    const std::string name = reservedPath_.filename().string();
    Staged staged = openStaged();
    if (staged.descriptor < 0) {
        return {std::nullopt, staged.error};
    }
    ::close(staged.descriptor);

    // Our empty reservation makes way for the file; anything else at that name is left alone
    // and the file takes the next free name instead.
    std::string target = name;
    if (reservationHeld_ && reservationIsOurs()) {
        ::unlinkat(folderFd_, name.c_str(), 0);
    } else {
        target.clear();
    }
    reservationHeld_ = false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (target.empty()) {
            target = uniqueDownloadURL(folder_, suggestedName_,
                                       [this](const std::filesystem::path& path) {
                                           return existsAt(folderFd_, path.filename().string());
                                       })
                         .filename()
                         .string();
        }
        const int error = moveWithoutReplacing(stagingFd_, name.c_str(), folderFd_, target.c_str());
        if (error == 0) {
            return {folder_ / target, ""};
        }
        if (error != EEXIST) {
            return {std::nullopt,
                    std::string("Het bestand kon niet op zijn plaats worden gezet: ") +
                        g_strerror(error)};
        }
        target.clear();
    }
    return {std::nullopt, "Er is geen vrije bestandsnaam gevonden."};
}

}  // namespace kalvento::window
