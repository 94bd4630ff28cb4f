#include "window/download_names.h"

#include <string>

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

}  // namespace kalvento::window
