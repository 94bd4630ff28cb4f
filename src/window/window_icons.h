#pragma once

#include <filesystem>

namespace kalvento::window {

// Gives every window of the process (the main window, its dialogs, the alerts)
// the bundle's icon in the sizes in iconsFolder (share/kalvento/icons), which an
// X11 window carries as _NET_WM_ICON: window managers, task bars and Alt+Tab
// show it without looking the desktop file up. A size that is missing or does
// not load is left out; returns how many loaded.
int useBundleWindowIcons(const std::filesystem::path& iconsFolder);

}  // namespace kalvento::window
