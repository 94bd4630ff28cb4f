// What a download puts on record, and what a later start removes of a killed launcher's
// downloads: only what that launcher made, exactly as it made it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "temporary_folder.h"
#include "window/download_files.h"
#include "window/download_records.h"

namespace kalvento::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DownloadRecordsTest : public ::testing::Test {
  protected:
    fs::path downloads() const { return temporary_ / "Downloads"; }
    fs::path records() const { return temporary_ / "records"; }
    void SetUp() override { fs::create_directory(downloads()); }

    // A launcher that reserves name, writes part of it as the engine does, and is then killed:
    // a child process that ends without running a destructor.
    void killedDuringADownload(const std::string& name, bool written = true) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto* record = new DownloadRecord(records());
            auto* files = new DownloadFiles(
                downloads(), name, [record](const auto& footprint) { record->write(footprint); });
            if (written) {
                std::ofstream(files->engineDestination().string() + ".wkdownload") << "half";
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    testing::TemporaryFolder temporary_;
};

TEST_F(DownloadRecordsTest, ARecordIsTheOwnersAloneAndGoesWithTheDownload) {
    {
        DownloadRecord record(records());
        DownloadFiles files(
            downloads(), "rapport.csv",
            [&record](const DownloadFootprint& footprint) { record.write(footprint); });
        ASSERT_EQ(namesIn(records()).size(), 1u);
        const fs::path file = records() / *namesIn(records()).begin();
        struct stat info;
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(records().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The last step's footprint: the reservation and the private folder.
        EXPECT_EQ(parseDownloadRecord(contentOf(file)), files.footprint());
        EXPECT_FALSE(files.footprint().stagingName.empty());
    }
    EXPECT_TRUE(fs::is_empty(records()));
    EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(DownloadRecordsTest, WhatAKilledLauncherMadeGoesAndNothingElse) {
    struct Case {
        const char* what;
        std::function<void(const DownloadFootprint&)> meanwhile;  // what happened since
        std::set<std::string> left;                               // in Downloads afterwards
        bool logged;
    };
    const fs::path folder = downloads();
    const Case cases[] = {
        {"left as it was", [](const DownloadFootprint&) {}, {"bestaand.txt"}, true},
        {"the user's own file now at the name",
         [&folder](const DownloadFootprint& footprint) {
             fs::remove(folder / footprint.reservedName);
             std::ofstream(folder / footprint.reservedName) << "van de gebruiker";
         },
         {"bestaand.txt", "rapport.csv"},
         true},
        {"an empty file of the user's at the name",
         [&folder](const DownloadFootprint& footprint) {
             fs::remove(folder / footprint.reservedName);
             std::ofstream(folder / footprint.reservedName);
             // A file system may give the freed inode to the new file at once, and a coarse
             // clock the same time: a second later, as a person would make it, it differs.
             fs::last_write_time(folder / footprint.reservedName,
                                 fs::last_write_time(folder / footprint.reservedName) + 1s);
         },
         {"bestaand.txt", "rapport.csv"},
         true},
        {"something else in the private folder",
         [&folder](const DownloadFootprint& footprint) {
             std::ofstream(folder / footprint.stagingName / "notitie.txt") << "van de gebruiker";
         },
         {"bestaand.txt", "staging"},
         true},
        {"both gone already",
         [&folder](const DownloadFootprint& footprint) {
             fs::remove(folder / footprint.reservedName);
             fs::remove_all(folder / footprint.stagingName);
         },
         {"bestaand.txt"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(downloads());
        fs::create_directory(downloads());
        std::ofstream(downloads() / "bestaand.txt") << "al hier";
        killedDuringADownload("rapport.csv");
        ASSERT_EQ(namesIn(records()).size(), 1u);
        std::optional<DownloadFootprint> footprint =
            parseDownloadRecord(contentOf(records() / *namesIn(records()).begin()));
        ASSERT_TRUE(footprint);
        c.meanwhile(*footprint);

        const std::vector<std::string> removed = removeDownloadsLeftBehind(records());
        EXPECT_EQ(removed,
                  c.logged ? std::vector<std::string>{"rapport.csv"} : std::vector<std::string>{});
        std::set<std::string> left;
        for (const std::string& name : namesIn(downloads())) {
            left.insert(name == footprint->stagingName ? "staging" : name);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(contentOf(downloads() / "bestaand.txt"), "al hier");
        EXPECT_TRUE(fs::is_empty(records()));
    }
}

TEST_F(DownloadRecordsTest, ADownloadWithoutARecordHereIsNotTouched) {
    // Another instance's download (its records elsewhere), running now.
    DownloadFiles running(downloads(), "van-de-ander.csv");
    const std::set<std::string> before = namesIn(downloads());
    killedDuringADownload("rapport.csv", false);
    // A record that is no record, and one that names a folder it did not make.
    std::ofstream(records() / "download-kapot") << "geen sleutelbestand";
    DownloadFootprint foreign = running.footprint();
    foreign.stagingName = "Documenten";
    std::ofstream(records() / "download-vreemd") << downloadRecordText(foreign);
    fs::create_directory(downloads() / "Documenten");

    EXPECT_EQ(removeDownloadsLeftBehind(records()), std::vector<std::string>{"rapport.csv"});
    std::set<std::string> expected = before;
    expected.insert("Documenten");
    EXPECT_EQ(namesIn(downloads()), expected);
    EXPECT_TRUE(fs::is_empty(records()));
    EXPECT_EQ(removeDownloadsLeftBehind(temporary_ / "ontbreekt"), std::vector<std::string>{});
}

TEST(DownloadRecord, TextRoundTripsAndOnlyARecordParses) {
    const DownloadFootprint footprint{"/home/u/Downloads",
                                      "rapport.csv",
                                      {1, 2, 3, 4},
                                      ".kalvento-download-abc123",
                                      {5, 6, 0, 0}};
    EXPECT_EQ(parseDownloadRecord(downloadRecordText(footprint)), footprint);
    DownloadFootprint reservedOnly = footprint;
    reservedOnly.stagingName.clear();
    reservedOnly.staging = {};
    EXPECT_EQ(parseDownloadRecord(downloadRecordText(reservedOnly)), reservedOnly);

    struct Case {
        const char* what;
        std::function<void(DownloadFootprint&)> change;
    };
    const Case refused[] = {
        {"a relative folder", [](auto& f) { f.folder = "Downloads"; }},
        {"a name with a separator", [](auto& f) { f.reservedName = "../.bashrc"; }},
        {"a dot-dot name", [](auto& f) { f.reservedName = ".."; }},
        {"a private folder not of ours", [](auto& f) { f.stagingName = ".ssh"; }},
        {"a nested private folder", [](auto& f) { f.stagingName = ".kalvento-download-a/b"; }},
    };
    for (const Case& c : refused) {
        DownloadFootprint changed = footprint;
        c.change(changed);
        EXPECT_FALSE(parseDownloadRecord(downloadRecordText(changed))) << c.what;
    }
    EXPECT_FALSE(parseDownloadRecord("[Download]\nFolder=/x\n"));
    EXPECT_FALSE(parseDownloadRecord("geen sleutelbestand"));
}

}  // namespace
}  // namespace kalvento::window
