#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace kalvento::window {

// The first free name for a download in folder: the suggested name's last path component as it
// is ("", "." and ".." become "download"), then "stem 2.ext", "stem 3.ext", ... The extension is
// what follows the last dot; a name whose only dot leads (".bashrc") or that ends in a dot
// ("name.") has none, so its numbered form is ".bashrc 2" or "name. 2". exists must be true for
// any item at the path, file or folder.
std::filesystem::path uniqueDownloadURL(
    const std::filesystem::path& in, std::string_view suggestedFilename,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace kalvento::window
