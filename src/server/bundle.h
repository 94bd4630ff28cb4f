#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvento::server {

// Where the local server lies inside the launcher's resource folder.
struct ServerLocation {
    std::filesystem::path runtimeExecutable;  // resource folder + "runtime/node"
    std::filesystem::path serverFolder;       // resource folder + "app"
    std::filesystem::path serverScript;       // server folder + "server.js"
};

struct StorageFolders {
    std::filesystem::path root;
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

// The root and the three folders under it, not yet created.
StorageFolders storageFoldersUnder(const std::filesystem::path& root);

// A storage folder that another account owns, or a link there to another
// account's folder: Kalvento writes nothing into it. Its text names the folder.
class ForeignFolderError : public std::runtime_error {
  public:
    explicit ForeignFolderError(const std::filesystem::path& folder,
                                const std::optional<std::string>& linkTarget = std::nullopt);
};

// A storage folder of the user's own that gave others rights.
struct WideStorageFolder {
    std::filesystem::path folder;
    mode_t previousMode = 0;
    int error = 0;  // why its rights could not be limited, or 0: they were
};

// Prepares the root (its missing parents first), then data, backups and logs,
// in that order, so that nobody but the user can reach the books: a missing
// folder is made with mode 0700, a folder of the user's own that gives others
// any right is set to its owner's rights (0755 becomes 0700). A folder that
// another account owns, or a link to one, stops it with ForeignFolderError
// before anything is written there; any other failure throws PlatformError
// and stops. Returns the folders that were too wide, in that order.
std::vector<WideStorageFolder> createStorageFolders(const StorageFolders& folders);

// The log line for a folder that was too wide.
std::string wideStorageFolderLogLine(const WideStorageFolder& folder);

// Creates one folder and its missing parents with mode 0700.
void createFolderWithParents(const std::filesystem::path& folder);

}  // namespace kalvento::server
