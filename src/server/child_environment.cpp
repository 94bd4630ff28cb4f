#include "server/child_environment.h"

#include <algorithm>

#include <string_view>
#include <utility>

#include "server/server_contract.h"

extern char** environ;

namespace kalvento::server {

std::string folderForEnvironment(const std::filesystem::path& folder) {
    std::string text = std::filesystem::absolute(folder).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& inherited,
                                          const ServerEnvironment& server) {
    namespace contract = server::contract;
    const std::pair<std::string_view, std::string> variables[] = {
        {contract::dataFolderVariable, folderForEnvironment(server.dataFolder)},
        {contract::backupFolderVariable, folderForEnvironment(server.backupFolder)},
        {contract::hostVariable, std::string(contract::listenHost)},
        {contract::portVariable, std::to_string(server.port)},
        {contract::nodeEnvironmentVariable, "production"},
        {contract::telemetryVariable, "1"},
        {contract::tokenVariable, server.launcherToken},
        {contract::sessionVariable, server.launcherSession},
    };
    std::vector<std::string> environment = inherited;
    for (const auto& [name, value] : variables) {
        auto named = [&name = name](const std::string& existing) {
            return existing.size() > name.size() && existing.compare(0, name.size(), name) == 0 &&
                   existing[name.size()] == '=';
        };
        std::string entry = std::string(name) + "=" + value;
        auto first = std::find_if(environment.begin(), environment.end(), named);
        if (first == environment.end()) {
            environment.push_back(std::move(entry));
            continue;
        }
        // Replaced where it was; a repeated inherited entry of the name goes.
        *first = std::move(entry);
        environment.erase(std::remove_if(first + 1, environment.end(), named), environment.end());
    }
    return environment;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace kalvento::server
