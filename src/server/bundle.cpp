#include "server/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/platform_error.h"
#include "platform/private_folder.h"

namespace kalvento::server {

namespace fs = std::filesystem;
using platform::PlatformError;
using platform::PrivateFolder;

namespace {

[[noreturn]] void throwPlatformError(const fs::path& path, int error) {
    throw PlatformError(path.string() + ": " + g_strerror(error));
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool existsAnything(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

namespace {

std::string foreignFolderText(const std::filesystem::path& folder,
                              const std::optional<std::string>& linkTarget) {
    const std::string own = " Kalvento gebruikt alleen mappen van uzelf.";
    if (linkTarget) {
        return "De map " + folder.string() + " verwijst naar " + *linkTarget +
               ", een map van een andere gebruiker." + own;
    }
    return "De map " + folder.string() + " is van een andere gebruiker." + own;
}

}  // namespace

ForeignFolderError::ForeignFolderError(const std::filesystem::path& folder,
                                       const std::optional<std::string>& linkTarget)
    : std::runtime_error(foreignFolderText(folder, linkTarget)) {}

std::optional<fs::path> resourceFolderOfRunningExecutable() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    fs::path folder = executable.parent_path().parent_path() / "share" / "kalvento";
    if (!fs::is_directory(folder, error)) {
        return std::nullopt;
    }
    return folder;
}

std::optional<ServerLocation> locateServer(const std::optional<fs::path>& resourceFolder) {
    if (!resourceFolder) {
        return std::nullopt;
    }
    ServerLocation location{
        .runtimeExecutable = *resourceFolder / "runtime/node",
        .serverFolder = *resourceFolder / "app",
        .serverScript = *resourceFolder / "app" / "server.js",
    };
    // The runtime is tested first; the server folder has no test of its own.
    if (!isExecutableFile(location.runtimeExecutable)) {
        return std::nullopt;
    }
    if (!existsAnything(location.serverScript)) {
        return std::nullopt;
    }
    return location;
}

fs::path storageRoot(const char* overrideValue, const std::function<fs::path()>& userDataFolder) {
    if (overrideValue != nullptr && *overrideValue != '\0') {
        // Made absolute so the child, which runs in another folder, gets the same place.
        return fs::absolute(fs::path(overrideValue));
    }
    fs::path base = userDataFolder();
    if (g_mkdir_with_parents(base.c_str(), 0700) != 0) {
        throwPlatformError(base, errno);
    }
    return base / "Kalvento";
}

StorageFolders storageFoldersUnder(const fs::path& root) {
    return {
        .root = root, .data = root / "data", .backups = root / "backups", .logs = root / "logs"};
}

void createFolderWithParents(const fs::path& folder) {
    fs::path failedAt;
    if (int error = platform::makeFolderWithParents(folder, &failedAt)) {
        throwPlatformError(failedAt, error);
    }
}

namespace {

// Opens one storage folder (name inside parent) for the owner alone; throws
// before anything is written when it is another account's.
PrivateFolder openStorageFolder(int parent, const fs::path& name, const fs::path& shown,
                                std::vector<WideStorageFolder>& wide) {
    PrivateFolder folder = platform::openPrivateFolder(parent, name);
    if (folder.error != 0) {
        throwPlatformError(shown, folder.error);
    }
    switch (folder.found) {
        case PrivateFolder::Found::foreign:
            throw ForeignFolderError(shown, folder.linkTarget);
        case PrivateFolder::Found::tightened:
            wide.push_back({shown, folder.previousMode, 0});
            break;
        case PrivateFolder::Found::tooWide:
            wide.push_back({shown, folder.previousMode, folder.tightenError});
            break;
        case PrivateFolder::Found::created:
        case PrivateFolder::Found::ownerOnly:
            break;
    }
    return folder;
}

}  // namespace

std::vector<WideStorageFolder> createStorageFolders(const StorageFolders& folders) {
    std::vector<WideStorageFolder> wide;
    if (folders.root.has_parent_path() && folders.root.parent_path() != folders.root) {
        createFolderWithParents(folders.root.parent_path());
    }
    // The root first: once it is the owner's alone, nobody else can put a link
    // in place of a folder inside it. The others are opened from the root's
    // descriptor, so they are the ones inside the root that was checked.
    const PrivateFolder root = openStorageFolder(AT_FDCWD, folders.root, folders.root, wide);
    for (const fs::path* folder : {&folders.data, &folders.backups, &folders.logs}) {
        openStorageFolder(root.folder.get(), folder->lexically_relative(folders.root), *folder,
                          wide);
    }
    return wide;
}

std::string wideStorageFolderLogLine(const WideStorageFolder& folder) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(folder.previousMode));
    if (folder.error == 0) {
        return "De rechten van de map " + folder.folder.string() + " waren te ruim (" + mode +
               ") en zijn beperkt tot de eigenaar.";
    }
    return "De rechten van de map " + folder.folder.string() + " zijn te ruim (" + mode +
           ") en konden niet worden beperkt: " + g_strerror(folder.error);
}

}  // namespace kalvento::server
