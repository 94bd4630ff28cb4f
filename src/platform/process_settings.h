#pragma once

#include <string>
#include <vector>

namespace kalvento::platform {

// Sets the environment the launcher's own process (and the web engine's, which
// inherits it) runs with, before GTK starts. Returns the names it set, those the
// user had not set: the programs the launcher starts for the user must not get them.
std::vector<std::string> applyOwnProcessSettings();

}  // namespace kalvento::platform
