#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform_error.h"
#include "server/bundle.h"
#include "server/storage_lock.h"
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

TEST(StorageFolders, ExistingFoldersThatOthersCouldReachBecomeTheOwnersAlone) {
    struct Case {
        const char* name;
        mode_t root, data, backups, logs;  // 0: missing
        std::vector<std::pair<std::string, mode_t>> reported;
    };
    const Case cases[] = {
        {"all 0755",
         0755,
         0755,
         0755,
         0755,
         {{"", 0755}, {"data", 0755}, {"backups", 0755}, {"logs", 0755}}},
        {"all 0777, logs missing",
         0777,
         0777,
         0777,
         0,
         {{"", 0777}, {"data", 0777}, {"backups", 0777}}},
        {"group only, special bits",
         0750,
         02770,
         01700,
         0700,
         {{"", 0750}, {"data", 02770}, {"backups", 01700}}},
        {"already the owner's", 0700, 0700, 0700, 0700, {}},
        {"the owner's, not writable", 0700, 0500, 0700, 0700, {}},
    };
    UmaskGuard guard(0022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const fs::path root = temp.path() / "Kalvento";
        const StorageFolders folders = storageFoldersUnder(root);
        const std::pair<const fs::path*, mode_t> made[] = {{&root, c.root},
                                                           {&folders.data, c.data},
                                                           {&folders.backups, c.backups},
                                                           {&folders.logs, c.logs}};
        for (const auto& [folder, mode] : made) {
            if (mode != 0) {
                fs::create_directory(*folder);
                ::chmod(folder->c_str(), mode);
            }
        }
        writeFile(root / "data/boeken.db", 0644);

        std::vector<std::pair<std::string, mode_t>> reported;
        for (const WideStorageFolder& wide : createStorageFolders(folders)) {
            EXPECT_EQ(wide.error, 0);
            reported.emplace_back(wide.folder.lexically_relative(root).string(), wide.previousMode);
        }
        for (auto& [name, mode] : reported) {
            name = name == "." ? "" : name;
        }
        EXPECT_EQ(reported, c.reported);
        for (const auto& [folder, mode] : made) {
            // The owner keeps what the owner had; only the others' rights go.
            const mode_t expected = mode == 0 ? 0700 : (mode & 0700);
            EXPECT_EQ(modeOf(*folder), expected) << *folder;
        }
        EXPECT_EQ(modeOf(root / "data/boeken.db"), 0644u) << "the server's files are its own";
        ::chmod(folders.data.c_str(), 0700);  // so the temporary folder can be removed
    }
}

TEST(StorageFolders, TheLogLineForAFolderThatWasTooWide) {
    EXPECT_EQ(wideStorageFolderLogLine({"/thuis/a/Kalvento/data", 0755, 0}),
              "De rechten van de map /thuis/a/Kalvento/data waren te ruim (0755) en zijn "
              "beperkt tot de eigenaar.");
    EXPECT_EQ(wideStorageFolderLogLine({"/media/stick/Kalvento", 0777, EPERM}),
              std::string("De rechten van de map /media/stick/Kalvento zijn te ruim (0777) en "
                          "konden niet worden beperkt: ") +
                  g_strerror(EPERM));
}

TEST(StorageFolders, LinksToTheUsersOwnFoldersAreFollowed) {
    TempFolder temp;
    const fs::path root = temp.path() / "Kalvento";
    const fs::path elsewhere = temp.path() / "schijf/gegevens";
    fs::create_directories(root);
    fs::create_directories(elsewhere);
    ::chmod(root.c_str(), 0700);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, root / "data");

    const std::vector<WideStorageFolder> wide = createStorageFolders(storageFoldersUnder(root));
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].folder, root / "data");
    EXPECT_TRUE(fs::is_symlink(root / "data"));
    EXPECT_EQ(modeOf(elsewhere), 0700u);
}

// Another account's folder, or a link to one, is never written into: the
// start stops with an alert that names it. Root alone can hand a folder to
// another account.
TEST(StorageFolders, AnotherAccountsFolderStopsTheStartBeforeAnythingIsWrittenThere) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another account";
    }
    constexpr uid_t kOther = 54321;
    struct Case {
        const char* name;
        const char* foreign;  // the folder another account owns, under the root ("" the root)
        bool throughLink;     // the storage folder is a link to that account's folder
        std::set<std::string> made;
    };
    const Case cases[] = {
        {"the root", "", false, {}},
        {"data", "data", false, {}},
        {"data, a link", "data", true, {}},
        {"backups", "backups", false, {"data"}},
        {"logs, a link", "logs", true, {"data", "backups"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const fs::path root = temp.path() / "Kalvento";
        const fs::path others = temp.path() / "van-b";
        fs::create_directories(others);
        ::chmod(others.c_str(), 0777);
        ASSERT_EQ(::chown(others.c_str(), kOther, kOther), 0);
        fs::path shown = root / c.foreign;
        if (std::string(c.foreign).empty()) {
            shown = root;
            fs::create_directories(root);
            ::chmod(root.c_str(), 0777);
            ASSERT_EQ(::chown(root.c_str(), kOther, kOther), 0);
        } else {
            fs::create_directories(root);
            if (c.throughLink) {
                fs::create_directory_symlink(others, shown);
            } else {
                fs::create_directory(shown);
                ::chmod(shown.c_str(), 0777);
                ASSERT_EQ(::chown(shown.c_str(), kOther, kOther), 0);
            }
        }
        const fs::path target = c.throughLink ? others : shown;
        const mode_t modeBefore = modeOf(target);

        try {
            createStorageFolders(storageFoldersUnder(root));
            ADD_FAILURE() << "expected a ForeignFolderError";
        } catch (const ForeignFolderError& error) {
            const std::string expected =
                c.throughLink ? "De map " + shown.string() + " verwijst naar " + others.string() +
                                    ", een map van een andere gebruiker. Kalvento gebruikt alleen "
                                    "mappen van uzelf."
                              : "De map " + shown.string() +
                                    " is van een andere gebruiker. Kalvento gebruikt alleen mappen "
                                    "van uzelf.";
            EXPECT_EQ(error.what(), expected);
        }
        EXPECT_TRUE(fs::is_empty(target)) << "nothing written into the other account's folder";
        EXPECT_EQ(modeOf(target), modeBefore) << "and its rights left as they were";
        for (const char* name : {"data", "backups", "logs"}) {
            if (name != std::string(c.foreign)) {
                EXPECT_EQ(fs::is_directory(root / name), c.made.contains(name)) << name;
            }
        }
    }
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

using namespace std::chrono_literals;

TEST(StorageLock, OneHolderAtATimeAndFreeOnceItsHolderIsGone) {
    TempFolder temp;
    const fs::path file = temp.path() / StorageLock::launcherFile;
    writeFile(file, 0644);  // as an earlier version left it
    std::optional<StorageLock> first = StorageLock::acquire(temp.path(), file);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->holdsFolder()) << "a local file system locks folders";
    EXPECT_EQ(first->descriptors().size(), 2u);
    EXPECT_EQ(modeOf(file), 0600u);

    EXPECT_FALSE(StorageLock::acquire(temp.path(), file));
    // The folder alone keeps the next out, and so does the file alone.
    EXPECT_FALSE(StorageLock::acquire(temp.path(), temp.path() / "ander.lock"));
    EXPECT_FALSE(StorageLock::acquire(std::nullopt, file));

    first.reset();
    EXPECT_TRUE(StorageLock::acquire(temp.path(), file));
}

// A sync tool or a cleanup replaced the lock file while a launcher held it:
// the folder's lock still keeps a second launcher out.
TEST(StorageLock, ALockFileReplacedWhileHeldStillKeepsTheNextOut) {
    struct Case {
        const char* name;
        void (*replace)(const fs::path& file);
    };
    const Case cases[] = {
        {"removed", [](const fs::path& file) { fs::remove(file); }},
        {"removed and made again",
         [](const fs::path& file) {
             fs::remove(file);
             writeFile(file, 0600);
         }},
        {"a copy renamed over it",
         [](const fs::path& file) {
             writeFile(file.string() + ".sync", 0600);
             fs::rename(file.string() + ".sync", file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const fs::path data = temp.path() / "data";
        fs::create_directory(data);
        const fs::path file = temp.path() / StorageLock::serverFile;
        std::optional<StorageLock> held = StorageLock::acquire(data, file);
        ASSERT_TRUE(held);
        c.replace(file);

        EXPECT_FALSE(StorageLock::acquire(data, file));
        held.reset();
        EXPECT_TRUE(StorageLock::acquire(data, file));
    }
}

// Where the folder cannot be locked (NFS), the file alone must do: a second
// process that waits for it, and meanwhile sees it replaced, must end up
// holding the file its name leads to, not the old one nobody opens again.
TEST(StorageLock, AFileReplacedWhileWaitingForItIsOpenedAgain) {
    TempFolder temp;
    const fs::path file = temp.path() / StorageLock::serverFile;
    std::optional<StorageLock> first = StorageLock::acquire(std::nullopt, file);
    ASSERT_TRUE(first);

    auto second = std::async(std::launch::async,
                             [&] { return StorageLock::acquire(std::nullopt, file, 3s); });
    std::this_thread::sleep_for(200ms);  // the second one waits for the old file
    writeFile(temp.path() / "nieuw", 0600);
    fs::rename(temp.path() / "nieuw", file);
    first.reset();

    std::optional<StorageLock> secondLock = second.get();
    ASSERT_TRUE(secondLock);
    EXPECT_FALSE(StorageLock::acquire(std::nullopt, file))
        << "the lock must be on the file that is there now";
}

}  // namespace
}  // namespace kalvento::server
