#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/platform_error.h"
#include "server/bundle.h"
#include "temporary_folder.h"

namespace kalvento::server {
namespace {

namespace fs = std::filesystem;
using platform::PlatformError;

using TempFolder = testing::TemporaryFolder;

class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }

  private:
    mode_t previous_;
};

void writeFile(const fs::path& file, mode_t mode) {
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), mode);
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::set<fs::path> contentsOf(const fs::path& folder) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.insert(entry.path());
    }
    return found;
}

bool bundleIsIncomplete(const std::optional<fs::path>& resourceFolder) {
    return !locateServer(resourceFolder).has_value();
}

TEST(LocateServer, CompleteBundleGivesItsThreePaths) {
    TempFolder resources;
    fs::create_directories(resources.path() / "runtime");
    fs::create_directories(resources.path() / "app");
    writeFile(resources.path() / "runtime/node", 0755);
    writeFile(resources.path() / "app/server.js", 0644);

    ServerLocation location = locateServer(resources.path()).value();
    EXPECT_EQ(location.runtimeExecutable, resources.path() / "runtime/node");
    EXPECT_EQ(location.serverFolder, resources.path() / "app");
    EXPECT_EQ(location.serverScript, resources.path() / "app/server.js");
}

TEST(LocateServer, RuntimeMayBeALinkToTheSystemRuntime) {
    // The build tree and development installs link runtime/node to the machine's runtime.
    TempFolder resources;
    fs::create_directories(resources.path() / "runtime");
    fs::create_directories(resources.path() / "app");
    writeFile(resources.path() / "real-node", 0755);
    fs::create_symlink(resources.path() / "real-node", resources.path() / "runtime/node");
    writeFile(resources.path() / "app/server.js", 0644);
    EXPECT_FALSE(bundleIsIncomplete(resources.path()));

    fs::remove(resources.path() / "real-node");
    EXPECT_TRUE(bundleIsIncomplete(resources.path()));
}

TEST(LocateServer, IncompleteBundles) {
    enum class Runtime { executable, missing, notExecutable, folder };
    struct Case {
        const char* name;
        Runtime runtime;
        bool script;
    };
    const Case cases[] = {
        {"runtime missing", Runtime::missing, true},
        // Root passes an X_OK test only when some execute bit is set, so 0644 fails for root too.
        {"runtime not executable", Runtime::notExecutable, true},
        {"runtime is a folder", Runtime::folder, true},
        {"script missing", Runtime::executable, false},
        {"runtime and script missing", Runtime::missing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder resources;
        fs::create_directories(resources.path() / "runtime");
        fs::create_directories(resources.path() / "app");
        switch (c.runtime) {
            case Runtime::executable:
                writeFile(resources.path() / "runtime/node", 0755);
                break;
            case Runtime::notExecutable:
                writeFile(resources.path() / "runtime/node", 0644);
                break;
            case Runtime::folder:
                fs::create_directories(resources.path() / "runtime/node");
                ::chmod((resources.path() / "runtime/node").c_str(), 0755);
                break;
            case Runtime::missing:
                break;
        }
        if (c.script) {
            writeFile(resources.path() / "app/server.js", 0644);
        }
        const std::set<fs::path> before = contentsOf(resources.path());

        EXPECT_TRUE(bundleIsIncomplete(resources.path()));
        EXPECT_EQ(contentsOf(resources.path()), before) << "the test must not create anything";
    }
    EXPECT_TRUE(bundleIsIncomplete(std::nullopt));
}

TEST(StorageRoot, WithoutOverrideUsesTheUserDataFolderAndCreatesIt) {
    TempFolder temp;
    const fs::path dataHome = temp.path() / "home/.local/share";
    for (const char* override : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(override == nullptr ? "unset" : "empty");
        fs::remove_all(temp.path() / "home");
        EXPECT_EQ(storageRoot(override, [&] { return dataHome; }), dataHome / "Kalvento");
        EXPECT_TRUE(fs::is_directory(dataHome));
    }
}

TEST(StorageRoot, UserDataFolderThatCannotBeCreatedIsAPlatformError) {
    TempFolder temp;
    writeFile(temp.path() / "home", 0644);
    const fs::path dataHome = temp.path() / "home/share";
    try {
        storageRoot(nullptr, [&] { return dataHome; });
        FAIL() << "expected a PlatformError";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find(g_strerror(ENOTDIR)), std::string::npos)
            << error.what();
    }
}

TEST(StorageRoot, OverrideIsTakenAsGivenAndMadeAbsolute) {
    TempFolder temp;
    const fs::path previous = fs::current_path();
    fs::current_path(temp.path());
    auto notAsked = [] {
        ADD_FAILURE() << "the user data folder must not be used with an override";
        return fs::path("/nonexistent");
    };
    const fs::path absolute = temp.path() / "elders";
    EXPECT_EQ(storageRoot(absolute.c_str(), notAsked), absolute);
    EXPECT_EQ(storageRoot("opslag/kalvento", notAsked), fs::current_path() / "opslag/kalvento");
    fs::current_path(previous);
}

TEST(StorageFolders, NewFoldersGetOwnerOnlyAccessWhateverTheUmask) {
    for (mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        TempFolder temp;
        const fs::path root = temp.path() / "a/b/Kalvento";
        StorageFolders folders = storageFoldersUnder(root);
        EXPECT_EQ(folders.data, root / "data");
        EXPECT_EQ(folders.backups, root / "backups");
        EXPECT_EQ(folders.logs, root / "logs");
        {
            UmaskGuard guard(mask);
            createStorageFolders(folders);
        }
        for (const fs::path& folder : {temp.path() / "a", temp.path() / "a/b", root, folders.data,
                                       folders.backups, folders.logs}) {
            EXPECT_TRUE(fs::is_directory(folder)) << folder;
            EXPECT_EQ(modeOf(folder), 0700u) << folder;
        }
    }
}

TEST(StorageFolders, ExistingFoldersKeepTheirPermissions) {
    TempFolder temp;
    const fs::path root = temp.path() / "Kalvento";
    fs::create_directories(root / "data");
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "data").c_str(), 0750);
    UmaskGuard guard(0022);

    createStorageFolders(storageFoldersUnder(root));
    EXPECT_EQ(modeOf(root), 0755u);
    EXPECT_EQ(modeOf(root / "data"), 0750u);
    EXPECT_EQ(modeOf(root / "backups"), 0700u);
    EXPECT_EQ(modeOf(root / "logs"), 0700u);
    // Running again on a complete tree changes nothing and does not fail.
    EXPECT_NO_THROW(createStorageFolders(storageFoldersUnder(root)));
    EXPECT_EQ(modeOf(root / "data"), 0750u);
}

TEST(StorageFolders, PlainFileInTheWayStopsAtTheFirstFailure) {
    struct Case {
        const char* blocked;
        std::set<std::string> created;
    };
    const Case cases[] = {
        {"data", {}},
        {"backups", {"data"}},
        {"logs", {"data", "backups"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        TempFolder temp;
        const fs::path root = temp.path() / "Kalvento";
        fs::create_directories(root);
        writeFile(root / c.blocked, 0644);
        try {
            createStorageFolders(storageFoldersUnder(root));
            ADD_FAILURE() << "expected a PlatformError";
        } catch (const PlatformError& error) {
            const std::string text = error.what();
            // The system's own wording for "not a folder" (or "exists"), after the path.
            const bool systemText = text.find(g_strerror(ENOTDIR)) != std::string::npos ||
                                    text.find(g_strerror(EEXIST)) != std::string::npos;
            EXPECT_TRUE(systemText) << text;
            EXPECT_NE(text.find((root / c.blocked).string()), std::string::npos) << text;
        }
        for (const char* name : {"data", "backups", "logs"}) {
            if (name == std::string(c.blocked)) {
                EXPECT_TRUE(fs::is_regular_file(root / name));
            } else {
                EXPECT_EQ(fs::is_directory(root / name), c.created.contains(name)) << name;
            }
        }
    }
}

}  // namespace
}  // namespace kalvento::server
