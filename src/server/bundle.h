#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace kalvento::server {

// Where the local server lies inside the launcher's resource folder.
struct ServerLocation {
    std::filesystem::path runtimeExecutable;  // resource folder + "runtime/node"
    std::filesystem::path serverFolder;       // resource folder + "app"
    std::filesystem::path serverScript;       // server folder + "server.js"
};

struct StorageFolders {
    std::filesystem::path data;
    std::filesystem::path backups;
    std::filesystem::path logs;
};

// <folder of the running executable>/../share/kalvento, when that folder exists.
std::optional<std::filesystem::path> resourceFolderOfRunningExecutable();

// The three paths, or nothing when the bundle is incomplete: no resource folder,
// no executable runtime (tested first) or no script.
std::optional<ServerLocation> locateServer(
    const std::optional<std::filesystem::path>& resourceFolder);

// The override when set and not empty (made absolute, nothing appended), else the
// user's data folder (created when missing) + "Kalvento". Throws PlatformError.
std::filesystem::path storageRoot(const char* overrideValue,
                                  const std::function<std::filesystem::path()>& userDataFolder);

// The three folders under the root, not yet created.
StorageFolders storageFoldersUnder(const std::filesystem::path& root);

// Creates data, backups and logs in that order, each with its missing parents,
// new folders with mode 0700, existing ones accepted as found. The first
// failure throws PlatformError and stops.
void createStorageFolders(const StorageFolders& folders);

// Creates one folder and its missing parents with mode 0700.
void createFolderWithParents(const std::filesystem::path& folder);

}  // namespace kalvento::server
