#include "window/download_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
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

class ReserveUniqueDownloadPath : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kalvento-download-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(ReserveUniqueDownloadPath, EachCallClaimsTheNextFreeName) {
    EXPECT_EQ(reserveUniqueDownloadPath(folder_, "x.txt"), folder_ / "x.txt");
    EXPECT_EQ(reserveUniqueDownloadPath(folder_, "x.txt"), folder_ / "x 2.txt");
    EXPECT_TRUE(fs::is_regular_file(folder_ / "x.txt"));
    EXPECT_EQ(fs::file_size(folder_ / "x 2.txt"), 0u);
}

TEST_F(ReserveUniqueDownloadPath, ConcurrentReservationsNeverShareAName) {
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

TEST_F(ReserveUniqueDownloadPath, FoldersAndDanglingLinksCountAsTaken) {
    fs::create_directory(folder_ / "x.txt");
    fs::create_symlink(folder_ / "nowhere", folder_ / "x 2.txt");
    EXPECT_EQ(reserveUniqueDownloadPath(folder_, "x.txt"), folder_ / "x 3.txt");
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
}

TEST_F(ReserveUniqueDownloadPath, ModeFollowsTheUmask) {
    const mode_t previous = ::umask(027);
    const fs::path path = reserveUniqueDownloadPath(folder_, "x.txt");
    ::umask(previous);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ReserveUniqueDownloadPath, OtherErrorsThrow) {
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

}  // namespace
}  // namespace kalvento::window
