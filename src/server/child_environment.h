#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvento::server {

struct ServerEnvironment {
    std::filesystem::path dataFolder;
    std::filesystem::path backupFolder;
    std::int64_t port = 0;
    std::string launcherToken;
    std::string launcherSession;  // the window's kalvento_session cookie
};

// The child's environment: a copy of the launcher's own (NAME=value entries),
// with the server's eight variables set in their order, each replacing an
// inherited one of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& inherited,
                                          const ServerEnvironment& server);

// The launcher's own environment as NAME=value entries.
std::vector<std::string> currentEnvironment();

// A path as the server expects it: absolute, without a trailing slash.
std::string folderForEnvironment(const std::filesystem::path& folder);

}  // namespace kalvento::server
