#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kalvento::launcher {

// The application's id, and so its name on the session bus: one instance per
// storage root. The default root (no override, or one naming the same folder)
// keeps the plain id that the desktop file and the desktop's own calls use;
// any other root gets an id of its own, derived from the folder, so
// administrations on different roots run side by side, each with its window,
// while a second start on the same root still reaches the one that has it.
std::string applicationIdForStorageRoot(std::string_view plainId, const char* overrideValue,
                                        const std::filesystem::path& userDataFolder);

}  // namespace kalvento::launcher
