#pragma once

#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace kalvento::window {

// Whether opening a file of that name and content type (as GIO gives it for the saved file, the
// type its default application is chosen by) could start a program rather than show a document:
// desktop entries, scripts, executables of Linux and Windows, and the packages and archives that
// install or run programs. Judged by the name's extension and by the content type, either one
// enough.
bool canRunCode(std::string_view fileName, std::string_view contentType);

// The notice of a finished download: where the file went, a click opens it, "Map tonen" shows it
// in its folder. A file that can run code is never opened from the notice: the click shows it in
// its folder too, and the body says why. Each download has its own, so several stay side by
// side.
platform::NotificationSpec downloadNotification(const std::string& fileName,
                                                const std::string& folderName,
                                                const std::string& fileURI,
                                                std::string_view contentType);

}  // namespace kalvento::window
