#include "window/download_records.h"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/gobject_ptr.h"
#include "platform/private_folder.h"

namespace kalvento::window {

namespace {

constexpr const char* kGroup = "Download";
constexpr std::string_view kRecordPrefix = "download-";
constexpr std::string_view kNewRecordPrefix = "nieuw-";

void setIdentity(GKeyFile* file, const char* prefix, const FileIdentity& identity) {
    const std::string name(prefix);
    g_key_file_set_uint64(file, kGroup, (name + "Device").c_str(), identity.device);
    g_key_file_set_uint64(file, kGroup, (name + "Inode").c_str(), identity.inode);
    g_key_file_set_int64(file, kGroup, (name + "Seconds").c_str(), identity.modifiedSeconds);
    g_key_file_set_int64(file, kGroup, (name + "Nanoseconds").c_str(),
                         identity.modifiedNanoseconds);
}

bool readIdentity(GKeyFile* file, const char* prefix, FileIdentity& identity) {
    const std::string name(prefix);
    platform::GErrorPtr error;
    identity.device = g_key_file_get_uint64(file, kGroup, (name + "Device").c_str(), error.out());
    if (error) {
        return false;
    }
    identity.inode = g_key_file_get_uint64(file, kGroup, (name + "Inode").c_str(), error.out());
    if (error) {
        return false;
    }
    identity.modifiedSeconds =
        g_key_file_get_int64(file, kGroup, (name + "Seconds").c_str(), error.out());
    if (error) {
        return false;
    }
    identity.modifiedNanoseconds =
        g_key_file_get_int64(file, kGroup, (name + "Nanoseconds").c_str(), error.out());
    return !error;
}

std::optional<std::string> readString(GKeyFile* file, const char* key) {
    platform::GCharsPtr value(g_key_file_get_string(file, kGroup, key, nullptr));
    if (!value) {
        return std::nullopt;
    }
    return std::string(value.get());
}

// One name directly in a folder: no separator, not "." or "..".
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool sameObject(const struct stat& info, const FileIdentity& identity) {
    return static_cast<std::uint64_t>(info.st_dev) == identity.device &&
           static_cast<std::uint64_t>(info.st_ino) == identity.inode;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Removes the private folder stagingName in downloads when it is the one the record names,
// with the engine's two files in it. true when it is gone.
bool removeStaging(int downloads, const DownloadFootprint& footprint) {
    struct stat info;
    if (::fstatat(downloads, footprint.stagingName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        !sameObject(info, footprint.staging)) {
        return false;
    }
    platform::Descriptor staging(::openat(downloads, footprint.stagingName.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat held;
    if (!staging || ::fstat(staging.get(), &held) != 0 || !sameObject(held, footprint.staging)) {
        return false;
    }
    removeEngineFiles(staging.get(), footprint.reservedName);
    // Fails, and leaves the folder, when anything else is in it.
    return ::unlinkat(downloads, footprint.stagingName.c_str(), AT_REMOVEDIR) == 0;
}

// Removes the reservation when it still is the empty file the record names. true when it went.
bool removeReservation(int downloads, const DownloadFootprint& footprint) {
    struct stat info;
    if (::fstatat(downloads, footprint.reservedName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size != 0 ||
        fileIdentityOf(info) != footprint.reservation) {
        return false;
    }
    return ::unlinkat(downloads, footprint.reservedName.c_str(), 0) == 0;
}

}  // namespace

std::filesystem::path downloadRecordsFolder(std::string_view applicationId) {
    return std::filesystem::path(g_get_user_state_dir()) / "Kalvento" / "downloads" /
           std::string(applicationId);
}

std::string downloadRecordText(const DownloadFootprint& footprint) {
    platform::GKeyFilePtr file(g_key_file_new());
    g_key_file_set_string(file.get(), kGroup, "Folder", footprint.folder.c_str());
    g_key_file_set_string(file.get(), kGroup, "Reservation", footprint.reservedName.c_str());
    setIdentity(file.get(), "Reservation", footprint.reservation);
    g_key_file_set_string(file.get(), kGroup, "Staging", footprint.stagingName.c_str());
    setIdentity(file.get(), "Staging", footprint.staging);
    platform::GCharsPtr text(g_key_file_to_data(file.get(), nullptr, nullptr));
    return text ? text.get() : "";
}

std::optional<DownloadFootprint> parseDownloadRecord(std::string_view text) {
    platform::GKeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE,
                                   nullptr)) {
        return std::nullopt;
    }
    DownloadFootprint footprint;
    std::optional<std::string> folder = readString(file.get(), "Folder");
    std::optional<std::string> reserved = readString(file.get(), "Reservation");
    std::optional<std::string> staging = readString(file.get(), "Staging");
    if (!folder || !reserved || !staging || folder->empty() || folder->front() != '/' ||
        !isPlainName(*reserved) || (!staging->empty() && !isPlainName(*staging)) ||
        !readIdentity(file.get(), "Reservation", footprint.reservation) ||
        !readIdentity(file.get(), "Staging", footprint.staging)) {
        return std::nullopt;
    }
    // Only a folder of the launcher's own making is ever a private folder.
    if (!staging->empty() && !staging->starts_with(kStagingFolderPrefix)) {
        return std::nullopt;
    }
    footprint.folder = *folder;
    footprint.reservedName = *reserved;
    footprint.stagingName = *staging;
    return footprint;
}

DownloadRecord::DownloadRecord(std::filesystem::path folder) : folder_(std::move(folder)) {}

DownloadRecord::~DownloadRecord() {
    if (!file_.empty()) {
        ::unlink(file_.c_str());
    }
}

void DownloadRecord::write(const DownloadFootprint& footprint) {
    if (platform::makeFolderWithParents(folder_) != 0) {
        return;
    }
    // mkstemp makes the file 0600 under a name of its own; it replaces the record in one step.
    std::string next = (folder_ / (std::string(kNewRecordPrefix) + "XXXXXX")).string();
    platform::Descriptor fd(::mkstemp(next.data()));
    if (!fd) {
        return;
    }
    const bool written = writeAll(fd.get(), downloadRecordText(footprint));
    fd = platform::Descriptor();
    std::string target = file_.string();
    if (file_.empty()) {
        // Named once, after the new file's own random part.
        target = (folder_ /
                  (std::string(kRecordPrefix) +
                   std::filesystem::path(next).filename().string().substr(kNewRecordPrefix.size())))
                     .string();
    }
    if (!written || ::rename(next.c_str(), target.c_str()) != 0) {
        ::unlink(next.c_str());
        return;
    }
    file_ = target;
}

std::vector<std::string> removeDownloadsLeftBehind(const std::filesystem::path& folder) {
    std::vector<std::string> removed;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kNewRecordPrefix)) {
            ::unlink(entry.path().c_str());  // a replacement a killed launcher never renamed
            continue;
        }
        if (!name.starts_with(kRecordPrefix)) {
            continue;
        }
        platform::GCharsPtr text;
        gsize length = 0;
        std::optional<DownloadFootprint> footprint;
        if (g_file_get_contents(entry.path().c_str(), text.out(), &length, nullptr)) {
            footprint = parseDownloadRecord(std::string_view(text.get(), length));
        }
        if (footprint) {
            platform::Descriptor downloads(
                ::open(footprint->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (downloads) {
                bool any =
                    !footprint->stagingName.empty() && removeStaging(downloads.get(), *footprint);
                any = removeReservation(downloads.get(), *footprint) || any;
                if (any) {
                    removed.push_back(footprint->reservedName);
                }
            }
        }
        ::unlink(entry.path().c_str());
    }
    return removed;
}

}  // namespace kalvento::window
