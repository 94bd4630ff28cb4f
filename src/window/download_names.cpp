#include "window/download_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kalvento::window {

std::filesystem::path uniqueDownloadURL(
    const std::filesystem::path& in, std::string_view suggestedFilename,
    const std::function<bool(const std::filesystem::path&)>& exists) {
    std::string name(suggestedFilename.substr(suggestedFilename.rfind('/') + 1));
    if (name.empty() || name == "." || name == "..") {
        name = "download";
    }
    std::filesystem::path candidate = in / name;
    if (!exists(candidate)) {
        return candidate;
    }

    std::string stem = name;
    std::string extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && dot + 1 != name.size()) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (unsigned long long counter = 2;; ++counter) {
        candidate = in / (stem + ' ' + std::to_string(counter) + extension);
        if (!exists(candidate)) {
            return candidate;
        }
    }
}

namespace {

// A path that cannot even be examined counts as free: creating it then reports the real error
// instead of the search running on forever.
bool existsOnDisk(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::filesystem::path reserveUniqueDownloadPath(const std::filesystem::path& folder,
                                                std::string_view suggested) {
    while (true) {
        std::filesystem::path candidate = uniqueDownloadURL(folder, suggested, existsOnDisk);
        // The process umask applies to the 0666 mode.
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        const int error = errno;
        if (error != EEXIST) {
            throw std::system_error(error, std::generic_category(),
                                    "cannot create " + candidate.string());
        }
    }
}

}  // namespace kalvento::window
