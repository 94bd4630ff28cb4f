#include "window/web_data_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvento::window {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class WebDataFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kalvento-webdata-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        home_ = pattern;
        data_ = home_ / "share/nl.kalvento.Kalvento/webkit";
        cache_ = home_ / "cache/nl.kalvento.Kalvento/webkit";
        previousMask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousMask_);
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
    // A file or folder of an earlier start, as the engine makes them under umask 022.
    void make(const fs::path& path, mode_t mode, bool folder = false) {
        fs::create_directories(folder ? path : path.parent_path());
        if (!folder) {
            std::ofstream(path) << "inhoud";
        }
        ::chmod(path.c_str(), mode);
    }
    void prepare() { prepareWebDataFolders(data_, cache_); }

    fs::path home_;
    fs::path data_;
    fs::path cache_;
    mode_t previousMask_ = 0;
};

TEST_F(WebDataFolders, AFirstStartMakesThemTheOwnersAlone) {
    prepare();
    for (const fs::path& folder : {data_, cache_}) {
        EXPECT_EQ(modeOf(folder.parent_path()), 0700u) << folder;
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    // The databases are there before the engine opens them, empty, 0600.
    for (const fs::path& database : {data_ / "cookies.sqlite", cache_ / "hsts-storage.sqlite"}) {
        EXPECT_EQ(modeOf(database), 0600u) << database;
        EXPECT_EQ(fs::file_size(database), 0u) << database;
    }
    std::ofstream(data_ / "cookies.sqlite") << "cookies";
    prepare();
    EXPECT_EQ(fs::file_size(data_ / "cookies.sqlite"), 7u) << "an existing database is kept";
}

// The data of an earlier version, made with the umask: every account could
// read the cookies and the local storage.
TEST_F(WebDataFolders, AnEarlierStartsDataIsTightenedOnceThroughout) {
    const fs::path outside = home_ / "elders.txt";
    make(outside, 0644);
    make(data_.parent_path(), 0755, true);
    make(data_ / "cookies.sqlite", 0644);
    make(data_ / "localstorage/http_127.0.0.1_3210.localstorage", 0644);
    make(data_ / "storage/KKAC/KKAC/origin", 0644);
    make(cache_, 0777, true);
    make(cache_ / "hsts-storage.sqlite", 0666);
    make(cache_ / "WebKitCache/Version 17/Records/AB/Resource/0123", 0644);
    fs::create_symlink(outside, cache_ / "WebKitCache/link");

    prepare();
    for (const fs::path& top : {data_.parent_path(), cache_.parent_path()}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
            if (entry.is_symlink()) {
                continue;
            }
            EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
        }
    }
    EXPECT_EQ(modeOf(outside), 0644u) << "a link inside is not followed";

    // Once the folders are the owner's, a start looks no further than them:
    // the engine's own files inside keep the mode it gave them.
    make(cache_ / "WebKitCache/Version 17/Records/AB/Resource/4567", 0644);
    prepare();
    EXPECT_EQ(modeOf(cache_ / "WebKitCache/Version 17/Records/AB/Resource/4567"), 0644u);
}

TEST_F(WebDataFolders, AnotherAccountsFolderIsLeftAsItIs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another account";
    }
    make(data_, 0755, true);
    ASSERT_EQ(::chown(data_.parent_path().c_str(), 54321, 54321), 0);
    prepare();
    EXPECT_EQ(modeOf(data_.parent_path()), 0755u);
    EXPECT_FALSE(fs::exists(data_ / "cookies.sqlite"));
    EXPECT_EQ(modeOf(cache_), 0700u) << "the other folder is prepared all the same";
}

}  // namespace
}  // namespace kalvento::window
