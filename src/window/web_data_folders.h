#pragma once

#include <filesystem>

namespace kalvento::window {

// Makes the web view's data and cache folders, and the application folders
// they lie in, the user's alone before the engine writes there: missing ones
// are made with mode 0700, and one of the user's own that gives others any
// right is set to 0700. When one was found so, its contents (an earlier
// start's cookies, local storage, IndexedDB, cache and service workers) are
// tightened once as well. The engine makes its own files with the umask
// (0644 mostly); the folders are what keeps them from others. The cookie and
// HSTS databases are made 0600 before the engine opens them, and it keeps
// that mode for them and their journals. Another account's folder is left
// as it is. Failures are left to the engine, which reports its own.
void prepareWebDataFolders(const std::filesystem::path& dataFolder,
                           const std::filesystem::path& cacheFolder);

}  // namespace kalvento::window
