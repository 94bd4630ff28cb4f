#include "window/download_names.h"
#include "window/download_digest.h"
#include "window/download_files.h"

#include "temporary_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kalvento::window {
namespace {

namespace fs = std::filesystem;

TEST(UniqueDownloadURL, FirstFreeName) {
    struct Case {
        const char* suggested;
        std::set<std::string> taken;
        const char* expected;
    };
    const Case cases[] = {
        {"rapport.pdf", {}, "rapport.pdf"},
        {"rapport.pdf", {"rapport.pdf"}, "rapport 2.pdf"},
        {"rapport.pdf", {"rapport.pdf", "rapport 2.pdf"}, "rapport 3.pdf"},
        {"rapport.pdf", {"rapport.pdf", "rapport 3.pdf"}, "rapport 2.pdf"},
        {"archief.tar.gz", {"archief.tar.gz"}, "archief.tar 2.gz"},
        {"README", {"README"}, "README 2"},
        {".bashrc", {".bashrc"}, ".bashrc 2"},
        {"naam.", {"naam."}, "naam. 2"},
        {"", {}, "download"},
        {"", {"download"}, "download 2"},
        {"", {"download", "download 2"}, "download 3"},
        {".", {}, "download"},
        {"..", {"download"}, "download 2"},
        {"map/", {}, "download"},
        {"map/rapport.pdf", {}, "rapport.pdf"},
        {"/etc/../passwd", {}, "passwd"},
        {" rapport .pdf ", {" rapport .pdf "}, " rapport  2.pdf "},
        {"a\\b:c?.txt", {}, "a\\b:c?.txt"},
        {"rapport.pdf",
         {"rapport.pdf", "rapport 2.pdf", "rapport 3.pdf", "rapport 4.pdf", "rapport 5.pdf",
          "rapport 6.pdf", "rapport 7.pdf", "rapport 8.pdf", "rapport 9.pdf", "rapport 10.pdf"},
         "rapport 11.pdf"},
    };
    const fs::path folder = "/home/u/Downloads";
    for (const Case& c : cases) {
        auto exists = [&](const fs::path& p) {
            EXPECT_EQ(p.parent_path(), folder);
            return c.taken.count(p.filename().string()) > 0;
        };
        EXPECT_EQ(uniqueDownloadURL(folder, c.suggested, exists), folder / c.expected)
            << '"' << c.suggested << '"';
    }
}

class DownloadFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = temporary_.path(); }
    void TearDown() override { held_.clear(); }

    // Reserves a name and keeps the reservation for the rest of the test.
    fs::path reserveUniqueDownloadPath(const fs::path& folder, const std::string& name) {
        auto files = std::make_unique<DownloadFiles>(folder, name);
        fs::path path = files->reservedPath();
        std::lock_guard lock(heldMutex_);
        held_.push_back(std::move(files));
        return path;
    }

    // The finished file checked against digest, when there is one, then moved into place, as a
    // download does.
    static DownloadFiles::Landing landChecked(DownloadFiles& files,
                                              const std::optional<DownloadDigest>& digest) {
        if (digest) {
            DownloadFiles::Staged staged = files.openStaged();
            if (staged.descriptor < 0) {
                return {std::nullopt, staged.error};
            }
            std::string error = checkFileDigest(staged.descriptor, *digest);
            ::close(staged.descriptor);
            if (!error.empty()) {
                return {std::nullopt, error};
            }
        }
        return files.land();
    }

    // Writes what the engine would write, at the destination it was given.
    static void writeAsTheEngine(const DownloadFiles& files, const std::string& content) {
        std::ofstream(files.engineDestination(), std::ios::binary) << content;
    }

    // The names in folder_, without the private folders of downloads still held.
    std::set<std::string> visibleNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            std::string name = entry.path().filename().string();
            if (!name.starts_with(".kalvento-download-")) {
                names.insert(name);
            }
        }
        return names;
    }

    testing::TemporaryFolder temporary_{"kalvento-download"};
    fs::path folder_;
    std::mutex heldMutex_;
    std::vector<std::unique_ptr<DownloadFiles>> held_;
};

TEST_F(DownloadFilesTest, EachCallClaimsTheNextFreeName) {
    EXPECT_EQ(reserveUniqueDownloadPath(folder_, "x.txt"), folder_ / "x.txt");
    EXPECT_EQ(reserveUniqueDownloadPath(folder_, "x.txt"), folder_ / "x 2.txt");
    EXPECT_TRUE(fs::is_regular_file(folder_ / "x.txt"));
    EXPECT_EQ(fs::file_size(folder_ / "x 2.txt"), 0u);
}

TEST_F(DownloadFilesTest, ConcurrentReservationsNeverShareAName) {
    constexpr int kThreads = 8, kEach = 25;
    std::mutex mutex;
    std::set<fs::path> reserved;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                try {
                    fs::path path = reserveUniqueDownloadPath(folder_, "x.txt");
                    std::lock_guard lock(mutex);
                    reserved.insert(path);
                } catch (const std::exception& e) {
                    std::lock_guard lock(mutex);
                    errors.push_back(e.what());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(reserved.size(), std::size_t{kThreads * kEach});
    EXPECT_TRUE(reserved.count(folder_ / ("x " + std::to_string(kThreads * kEach) + ".txt")));
}

TEST_F(DownloadFilesTest, FoldersAndDanglingLinksCountAsTaken) {
    fs::create_directory(folder_ / "x.txt");
    fs::create_symlink(folder_ / "nowhere", folder_ / "x 2.txt");
    EXPECT_EQ(reserveUniqueDownloadPath(folder_, "x.txt"), folder_ / "x 3.txt");
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
}

TEST_F(DownloadFilesTest, ModeFollowsTheUmask) {
    const mode_t previous = ::umask(027);
    const fs::path path = reserveUniqueDownloadPath(folder_, "x.txt");
    ::umask(previous);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(DownloadFilesTest, OtherErrorsThrow) {
    struct Case {
        fs::path folder;
        std::string name;
        int error;
    };
    const Case cases[] = {
        {folder_, std::string(300, 'a') + ".txt", ENAMETOOLONG},
        {folder_ / "ontbreekt", "x.txt", ENOENT},
    };
    for (const Case& c : cases) {
        try {
            reserveUniqueDownloadPath(c.folder, c.name);
            ADD_FAILURE() << "no error for " << c.folder / c.name;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << e.what();
        }
    }
}

TEST_F(DownloadFilesTest, TheEngineWritesInAPrivateFolderAndTheFileMovesOntoItsName) {
    auto files = std::make_unique<DownloadFiles>(folder_, "rapport.pdf");
    const fs::path staging = files->engineDestination().parent_path();
    EXPECT_EQ(staging.parent_path(), folder_);
    EXPECT_TRUE(staging.filename().string().starts_with(".kalvento-download-"));
    EXPECT_EQ(fs::status(staging).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(files->engineDestination().filename(), "rapport.pdf");
    EXPECT_EQ(fs::file_size(folder_ / "rapport.pdf"), 0u);  // the reservation

    writeAsTheEngine(*files, "abc");
    DownloadFiles::Landing landing = landChecked(
        *files, parseDigestField("sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:"));
    ASSERT_EQ(landing.path, folder_ / "rapport.pdf") << landing.error;
    files.reset();
    EXPECT_EQ(visibleNames(), std::set<std::string>{"rapport.pdf"});
    EXPECT_FALSE(fs::exists(staging));
    std::ifstream saved(folder_ / "rapport.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "abc");
}

TEST_F(DownloadFilesTest, WhatDoesNotLandLeavesNothingBehind) {
    struct Case {
        const char* what;
        bool written;
        std::optional<std::string> digest;
    };
    const Case cases[] = {
        {"never written", false, std::nullopt},
        {"digest of other bytes", true, "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto files = std::make_unique<DownloadFiles>(folder_, "rapport.pdf");
        if (c.written) {
            writeAsTheEngine(*files, "abd");
        }
        DownloadFiles::Landing landing =
            landChecked(*files, c.digest ? parseDigestField(*c.digest) : std::nullopt);
        EXPECT_FALSE(landing.path);
        EXPECT_FALSE(landing.error.empty());
        files.reset();
        EXPECT_TRUE(fs::is_empty(folder_));
    }
}

TEST_F(DownloadFilesTest, APrivateFolderThatCannotBeEmptiedIsSaidSoAndALaterReleaseEndsIt) {
    DownloadFiles files(folder_, "rapport.pdf");
    const fs::path staging = files.engineDestination().parent_path();
    writeAsTheEngine(files, "");
    std::ofstream(staging / "rapport.pdf.wkdownload") << "abc";
    // Something the engine names otherwise: the folder stays, and so must its record.
    std::ofstream(staging / "anders") << "x";
    EXPECT_FALSE(files.release());
    EXPECT_TRUE(visibleNames().empty()) << "the reservation went at once";
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(staging), {}).size(), 1u);
    EXPECT_TRUE(fs::exists(staging / "anders"));

    fs::remove(staging / "anders");
    EXPECT_TRUE(files.release());
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_TRUE(files.release()) << "once released, it stays so";
}

TEST_F(DownloadFilesTest, AReservationThatIsNoLongerOursIsLeftAlone) {
    const fs::path outside = folder_ / "buiten";
    fs::create_directory(outside);
    fs::path downloads = folder_ / "Downloads";
    fs::create_directory(downloads);
    std::ofstream(outside / "doel") << "van iemand anders";
    auto files = std::make_unique<DownloadFiles>(downloads, "rapport.pdf");
    writeAsTheEngine(*files, "abc");
    fs::remove(downloads / "rapport.pdf");
    fs::create_symlink(outside / "doel", downloads / "rapport.pdf");

    DownloadFiles::Landing landing = files->land();
    ASSERT_EQ(landing.path, downloads / "rapport 2.pdf") << landing.error;
    files.reset();
    EXPECT_TRUE(fs::is_symlink(downloads / "rapport.pdf"));
    std::ifstream kept(outside / "doel");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "van iemand anders");
}

TEST_F(DownloadFilesTest, TheMoveNeverReplacesAName) {
    std::ofstream(folder_ / "a") << "a";
    std::ofstream(folder_ / "b") << "b";
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(moveWithoutReplacing(fd, "a", fd, "b"), EEXIST);
    fs::create_symlink(folder_ / "nergens", folder_ / "c");
    EXPECT_EQ(moveWithoutReplacing(fd, "a", fd, "c"), EEXIST);
    EXPECT_EQ(moveWithoutReplacing(fd, "a", fd, "d"), 0);
    ::close(fd);
    EXPECT_EQ(visibleNames(), (std::set<std::string>{"b", "c", "d"}));
    EXPECT_FALSE(fs::exists(folder_ / "nergens"));
}

}  // namespace
}  // namespace kalvento::window
