#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "window/download_digest.h"

namespace kalvento::window {

// Where one download is written, and its move into place. The final name is reserved in the
// downloads folder at once (an empty file, created exclusively), but the engine writes into a
// private folder of ours inside the downloads folder (mode 0700, a fresh unpredictable name, made
// by mkdir, which never follows a link), together with its own temporary name beside the file.
// No name in the downloads folder but the reserved one is ever opened; the finished file moves
// onto it by a rename that replaces nothing. Being inside the downloads folder, the private folder
// is on its file system and mount, so that move is always a rename, never a copy.
class DownloadFiles {
  public:
    // Throws std::system_error when the name cannot be reserved or the private folder not made.
    DownloadFiles(const std::filesystem::path& folder, std::string_view suggestedName);
    // Removes the private folder with whatever it still holds, and the reservation unless the
    // download landed on it.
    ~DownloadFiles();
    DownloadFiles(const DownloadFiles&) = delete;
    DownloadFiles& operator=(const DownloadFiles&) = delete;

    const std::filesystem::path& reservedPath() const { return reservedPath_; }
    // The file the engine is to write.
    std::filesystem::path engineDestination() const;

    struct Landing {
        std::optional<std::filesystem::path> path;  // where the file now is, on success
        std::string error;                          // why not, otherwise (Dutch)
    };
    // Checks the finished file against digest (when given) and moves it onto the reservation,
    // or, when that name no longer holds our reservation, onto the next free name.
    Landing land(const std::optional<DownloadDigest>& digest);

  private:
    void release();
    bool stagingFolderIsOurs() const;
    bool reservationIsOurs() const;
    void removeStaged();

    std::filesystem::path folder_;
    std::string suggestedName_;
    std::filesystem::path reservedPath_;
    std::string stagingName_;
    int folderFd_ = -1;
    int stagingFd_ = -1;
    dev_t reservationDevice_ = 0;
    ino_t reservationInode_ = 0;
    bool reservationHeld_ = false;
};

// Moves from/fromName to to/toName without replacing anything there: renameat2 with
// RENAME_NOREPLACE, else (a file system that does not offer it) a hard link and an unlink.
// Returns 0 or the errno; EEXIST when the name is taken.
int moveWithoutReplacing(int fromFolder, const char* fromName, int toFolder, const char* toName);

}  // namespace kalvento::window
