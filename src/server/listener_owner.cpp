#include "server/listener_owner.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kalvento::server {

namespace {

constexpr std::string_view listenState = "0A";

bool takesLoopbackConnections(std::string_view hexAddress) {
    // IPv4 entries are one 32-bit word in host order; IPv6 entries four of them.
    static constexpr std::string_view accepted[] = {
        "0100007F",                          // 127.0.0.1
        "00000000",                          // 0.0.0.0
        "00000000000000000000000000000000",  // ::
        "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
    };
    for (std::string_view address : accepted) {
        if (hexAddress == address) {
            return true;
        }
    }
    return false;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Parent of every process, from /proc/<pid>/stat (the field after the command name).
std::map<pid_t, pid_t> parentsOfAllProcesses() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return parents;
    }
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        std::string stat = readFile(std::string("/proc/") + entry->d_name + "/stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        if (rest >> state >> parent) {
            parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
        }
    }
    ::closedir(proc);
    return parents;
}

std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, pid_t> parents = parentsOfAllProcesses();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

std::set<unsigned long> socketInodesOf(pid_t pid) {
    std::set<unsigned long> inodes;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) {
        return inodes;
    }
    while (dirent* entry = ::readdir(fds)) {
        char target[64];
        std::string link = folder + "/" + entry->d_name;
        ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (length <= 0) {
            continue;
        }
        std::string_view text(target, static_cast<std::size_t>(length));
        if (text.starts_with("socket:[") && text.ends_with("]")) {
            inodes.insert(std::strtoul(std::string(text.substr(8)).c_str(), nullptr, 10));
        }
    }
    ::closedir(fds);
    return inodes;
}

}  // namespace

std::set<unsigned long> loopbackListenerInodes(std::string_view procNetTcp, std::uint16_t port) {
    std::set<unsigned long> inodes;
    std::istringstream lines{std::string(procNetTcp)};
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        std::size_t colon = local.find(':');
        if (colon == std::string::npos || state != listenState) {
            continue;
        }
        unsigned long localPort = std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16);
        if (localPort == port && takesLoopbackConnections(local.substr(0, colon))) {
            inodes.insert(std::strtoul(inode.c_str(), nullptr, 10));
        }
    }
    return inodes;
}

bool loopbackListenerBelongsTo(pid_t root, std::uint16_t port) {
    std::set<unsigned long> listeners = loopbackListenerInodes(readFile("/proc/net/tcp"), port);
    listeners.merge(loopbackListenerInodes(readFile("/proc/net/tcp6"), port));
    if (listeners.empty()) {
        return false;
    }
    std::set<unsigned long> owned;
    for (pid_t pid : processTree(root)) {
        owned.merge(socketInodesOf(pid));
    }
    for (unsigned long inode : listeners) {
        if (!owned.contains(inode)) {
            return false;
        }
    }
    return true;
}

}  // namespace kalvento::server
