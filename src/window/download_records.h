#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "window/download_files.h"

namespace kalvento::window {

// Where an instance (one storage root's application id) keeps a record of each download while
// it runs: $XDG_STATE_HOME/Kalvento/downloads/<application id>. Another storage root's instance,
// which may download into the same folder at the same time, has records of its own.
std::filesystem::path downloadRecordsFolder(std::string_view applicationId);

// The record of one running download: what it has put into the downloads folder, so that a
// later start can take it away when this launcher is killed before it could. Written 0600 in a
// 0700 folder, replaced whole (a new file renamed over it) at each step; removed with the
// object. A record that cannot be written costs the download nothing.
class DownloadRecord {
  public:
    explicit DownloadRecord(std::filesystem::path folder);
    ~DownloadRecord();
    DownloadRecord(const DownloadRecord&) = delete;
    DownloadRecord& operator=(const DownloadRecord&) = delete;

    void write(const DownloadFootprint& footprint);
    // Leaves the record where it is when this object goes: what it names is still there, for a
    // later start to take away.
    void keep() { file_.clear(); }

  private:
    std::filesystem::path folder_;
    std::filesystem::path file_;  // once written
};

// At a start, which holds its instance's lock: every record in folder belongs to a launcher of
// this instance that no longer runs. What each left goes where it still is exactly what that
// launcher made: its private folder (with the engine's two names in it, nothing else) and its
// empty reservation, the same file by device, inode and time. Anything else, a file the user
// put there included, stays. The records go. Returns the reserved names of the downloads whose
// leftovers were removed.
std::vector<std::string> removeDownloadsLeftBehind(const std::filesystem::path& folder);

// The record's text and back (a key file); nullopt for anything that is not one.
std::string downloadRecordText(const DownloadFootprint& footprint);
std::optional<DownloadFootprint> parseDownloadRecord(std::string_view text);

}  // namespace kalvento::window
