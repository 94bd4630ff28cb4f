#include "server/child_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvento::server {
namespace {

namespace fs = std::filesystem;

const ServerEnvironment server{
    .dataFolder = "/home/u/.local/share/Kalvento/data",
    .backupFolder = "/home/u/.local/share/Kalvento/backups",
    .port = 3213,
    .launcherToken = "0123456789ABCDEF0123456789ABCDEF",
    .launcherSession = "00112233445566778899aabbccddeeff",
};

const std::vector<std::string> serverVariables = {
    "ADMIN_DATA_DIR=/home/u/.local/share/Kalvento/data",
    "ADMIN_BACKUP_DIR=/home/u/.local/share/Kalvento/backups",
    "HOSTNAME=127.0.0.1",
    "PORT=3213",
    "NODE_ENV=production",
    "NEXT_TELEMETRY_DISABLED=1",
    "ADMIN_LAUNCHER_TOKEN=0123456789ABCDEF0123456789ABCDEF",
    "ADMIN_LAUNCHER_SESSION=00112233445566778899aabbccddeeff",
};

std::vector<std::string> entriesNamed(const std::vector<std::string>& environment,
                                      const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& entry : environment) {
        if (entry.starts_with(name + "=")) {
            found.push_back(entry);
        }
    }
    return found;
}

TEST(ChildEnvironment, EightVariablesInOrder) {
    EXPECT_EQ(childEnvironment({}, server), serverVariables);
}

TEST(ChildEnvironment, InheritedVariablesReplacedOrKept) {
    const std::vector<std::string> inherited = {
        "PATH=/usr/bin:/bin",
        "PORT=8080",
        "ADMIN_DESKTOP_STORAGE_ROOT=/srv/opslag",
        "PORTAL=1",        // a longer name starting with PORT
        "NODE_ENVX=test",  // a longer name starting with NODE_ENV
        "HOSTNAME=werkplek",
        "ADMIN_LAUNCHER_TOKEN=",          // inherited empty value
        "ADMIN_LAUNCHER_SESSION=geerfd",  // a launcher's server that started Kalvento
        "LANG=nl_NL.UTF-8",
        "PORT=9090",  // a repeated name must not survive beside the replacement
    };
    const std::vector<std::string> environment = childEnvironment(inherited, server);

    for (const std::string& expected : serverVariables) {
        const std::string name = expected.substr(0, expected.find('='));
        EXPECT_EQ(entriesNamed(environment, name), std::vector<std::string>{expected}) << name;
    }
    for (const char* kept : {"PATH=/usr/bin:/bin", "ADMIN_DESKTOP_STORAGE_ROOT=/srv/opslag",
                             "PORTAL=1", "NODE_ENVX=test", "LANG=nl_NL.UTF-8"}) {
        EXPECT_EQ(std::count(environment.begin(), environment.end(), kept), 1) << kept;
    }
    EXPECT_EQ(environment.size(), inherited.size() - 1 + 4);
    // The server's variables not inherited follow in their own order.
    EXPECT_EQ(std::vector<std::string>(environment.end() - 4, environment.end()),
              (std::vector<std::string>{serverVariables[0], serverVariables[1], serverVariables[4],
                                        serverVariables[5]}));
}

TEST(ChildEnvironment, FoldersAbsoluteWithoutTrailingSlash) {
    ServerEnvironment slashed = server;
    slashed.dataFolder = "/home/u/Kalvento/data/";
    slashed.backupFolder = "/home/u/Kalvento//backups//";
    const std::vector<std::string> environment = childEnvironment({}, slashed);
    EXPECT_EQ(environment[0], "ADMIN_DATA_DIR=/home/u/Kalvento/data");
    EXPECT_EQ(environment[1], "ADMIN_BACKUP_DIR=/home/u/Kalvento/backups");

    EXPECT_EQ(folderForEnvironment("relatief/data/"),
              (fs::current_path() / "relatief/data").string());
    EXPECT_EQ(folderForEnvironment("/"), "/");
}

}  // namespace
}  // namespace kalvento::server
