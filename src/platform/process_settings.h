#pragma once

#include <string>
#include <vector>

namespace kalvento::platform {

// Whether GDK will open a Wayland display, from how the process was started
// (null: the variable is unset): GDK_BACKEND's first choice when it names one,
// otherwise GDK tries Wayland first, which succeeds where WAYLAND_DISPLAY is set.
bool gdkOpensWayland(const char* gdkBackend, const char* waylandDisplay);

// Sets the environment the launcher's own process (and the web engine's, which
// inherits it) runs with, before GTK starts. Returns the names it set, those the
// user had not set: the programs the launcher starts for the user must not get them.
std::vector<std::string> applyOwnProcessSettings();

}  // namespace kalvento::platform
