#include <cstdlib>

#include <gio/gio.h>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/browser_login.h"
#include "launcher/launcher_error.h"
#include "server/bundle.h"
#include "server/child_environment.h"
#include "server/port_probe.h"
#include "server/server_contract.h"
#include "server/storage_lock.h"

namespace kalvento::launcher {

namespace {

// How long a start waits for the server of an earlier launcher that is still
// ending (a killed launcher's server gets its parent-death signal) before it
// says that server still runs.
constexpr std::chrono::milliseconds earlierServerPatience{3000};

}  // namespace

void AdministrationAppDelegate::startApplication() {
    // Bundle and storage folders.
    std::optional<server::ServerLocation> location = server::locateServer(context_.resourceFolder);
    if (!location) {
        throw LauncherError::incompleteBundle();
    }
    std::filesystem::path root = server::storageRoot(std::getenv("ADMIN_DESKTOP_STORAGE_ROOT"), [] {
        return std::filesystem::path(g_get_user_data_dir());
    });
    server::StorageFolders folders = server::storageFoldersUnder(root);
    std::vector<server::WideStorageFolder> wideFolders = server::createStorageFolders(folders);
    backupDirectory = folders.backups;
    logURL = folders.logs / "server.log";
    startNotes_.clear();
    for (const server::WideStorageFolder& folder : wideFolders) {
        startNotes_.push_back(server::wideStorageFolderLogLine(folder));
    }

    // A second launcher without a session bus must never start a server on the same data.
    std::optional<server::StorageLock> lock =
        server::StorageLock::acquire(root, root / server::StorageLock::launcherFile);
    if (!lock) {
        throw AlreadyRunningError();
    }
    storageLock_ = std::make_unique<server::StorageLock>(std::move(*lock));
    // No launcher holds the data, but a server of an earlier one may still run.
    std::optional<server::StorageLock> serverLock = server::StorageLock::acquire(
        folders.data, root / server::StorageLock::serverFile, earlierServerPatience);
    if (!serverLock) {
        throw EarlierServerRunningError();
    }
    serverLock_ = std::make_unique<server::StorageLock>(std::move(*serverLock));
    // Only this instance uses its own names there: what a killed run left can go.
    const char* id = g_application_get_application_id(G_APPLICATION(context_.application));
    browserLogins_ = std::make_unique<BrowserLoginFiles>(
        browserLoginFolder(), std::string(id != nullptr ? id : build::applicationId) + ".login-");
    browserLogins_->removeLeftovers();
    for (std::string& line : removeDownloadsLeftBehind()) {
        startNotes_.push_back(std::move(line));
    }

    // Port and address.
    std::optional<std::int64_t> port = server::probeFreePort(firstPort, lastPort);
    if (!port) {
        throw LauncherError::noPort();
    }
    std::optional<std::string> address = server::baseURLForPort(*port);
    if (!address) {
        throw LauncherError::noPort();
    }
    baseURL = address;

    createStatusItem();

    server::ServerEnvironment environment{
        .dataFolder = folders.data,
        .backupFolder = folders.backups,
        .port = *port,
        .launcherToken = launcherToken,
        .launcherSession = launcherSession_,
    };
    launchServer(*location, environment);
}

}  // namespace kalvento::launcher
