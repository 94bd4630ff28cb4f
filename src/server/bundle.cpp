#include "server/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <system_error>

#include "platform/platform_error.h"

namespace kalvento::server {

namespace fs = std::filesystem;
using platform::PlatformError;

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
    return {.data = root / "data", .backups = root / "backups", .logs = root / "logs"};
}

void createFolderWithParents(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            // The umask must not widen or narrow what a new folder gets.
            ::chmod(prefix.c_str(), 0700);
            continue;
        }
        int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                continue;
            }
            throwPlatformError(prefix, ENOTDIR);
        }
        throwPlatformError(prefix, error);
    }
}

void createStorageFolders(const StorageFolders& folders) {
    createFolderWithParents(folders.data);
    createFolderWithParents(folders.backups);
    createFolderWithParents(folders.logs);
}

}  // namespace kalvento::server
