#pragma once

#include <string>

#include "platform/desktop.h"

namespace kalvento::window {

// The notice of a finished download: where the file went, a click opens it, "Map tonen" shows it
// in its folder. Each download has its own, so several stay side by side.
platform::NotificationSpec downloadNotification(const std::string& fileName,
                                                const std::string& folderName,
                                                const std::string& fileURI);

}  // namespace kalvento::window
