#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::window {

// Which file or folder it is, as lstat tells it: another one at the same name differs.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};
FileIdentity fileIdentityOf(const struct stat& info);

// What one download has put into the downloads folder so far: its reserved (empty) name and,
// once made, its private folder.
struct DownloadFootprint {
    std::filesystem::path folder;
    std::string reservedName;
    FileIdentity reservation;
    std::string stagingName;  // empty until the private folder is made
    FileIdentity staging;     // its device and inode; a folder's time changes as it fills

    bool operator==(const DownloadFootprint&) const = default;
};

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
    // noted hears of each step's footprint as soon as it is in the folder (the reservation, then
    // the private folder too), so a record of it can outlive a killed launcher.
    DownloadFiles(const std::filesystem::path& folder, std::string_view suggestedName,
                  const std::function<void(const DownloadFootprint&)>& noted = {});
    // As release(), as far as it goes.
    ~DownloadFiles();
    DownloadFiles(const DownloadFiles&) = delete;
    DownloadFiles& operator=(const DownloadFiles&) = delete;

    const std::filesystem::path& reservedPath() const { return reservedPath_; }
    DownloadFootprint footprint() const;
    // The file the engine is to write.
    std::filesystem::path engineDestination() const;

    struct Landing {
        std::optional<std::filesystem::path> path;  // where the file now is, on success
        std::string error;                          // why not, otherwise (Dutch)
    };
    struct Staged {
        int descriptor = -1;  // the finished file, open for reading; the caller closes it
        std::string error;    // why it cannot be read, otherwise (Dutch)
    };
    // The finished file as the engine left it in our private folder, for its digest to be read.
    Staged openStaged() const;
    // Moves the finished file onto the reservation, or, when that name no longer holds our
    // reservation, onto the next free name. The digest, when there is one, has been checked.
    Landing land();

    // Removes the private folder with the engine's names in it, and the reservation unless the
    // download landed on it. False while the private folder could not be removed (the engine put
    // its file back in as it was emptied, or the folder cannot be changed): a later call tries
    // again. Once true, nothing of this object is left in the folder.
    bool release();

  private:
    void releaseAndClose();
    bool removeStagingFolder();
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
    FileIdentity reservationIdentity_;
    FileIdentity stagingIdentity_;
    bool reservationHeld_ = false;
};

// Moves from/fromName to to/toName without replacing anything there: renameat2 with
// RENAME_NOREPLACE, else (a file system that does not offer it) a hard link and an unlink.
// Returns 0 or the errno; EEXIST when the name is taken.
int moveWithoutReplacing(int fromFolder, const char* fromName, int toFolder, const char* toName);

// The name of every private folder begins so; the clean-up at start takes no other folder.
inline constexpr std::string_view kStagingFolderPrefix = ".kalvento-download-";
// Removes from a private folder what the engine may have written there for name: the file
// and the temporary it writes first.
void removeEngineFiles(int stagingFolder, const std::string& name);

}  // namespace kalvento::window
