#include "launcher/start_again.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace kalvento::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view startupIdVariable = "DESKTOP_STARTUP_ID";
constexpr std::string_view activationTokenVariable = "XDG_ACTIVATION_TOKEN";

bool isExecutableFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

bool sameFile(const fs::path& one, const fs::path& other) {
    std::error_code error;
    bool same = fs::equivalent(one, other, error);
    return !error && same;
}

fs::path absoluteIn(const fs::path& workingFolder, const fs::path& path) {
    return path.is_absolute() ? path : workingFolder / path;
}

// What a shell (execvp) starts for argv0.
std::optional<fs::path> startedAs(std::string_view argv0, std::string_view pathVariable,
                                  const fs::path& workingFolder) {
    if (argv0.empty()) {
        return std::nullopt;
    }
    if (argv0.find('/') != std::string_view::npos) {
        return absoluteIn(workingFolder, fs::path(argv0));
    }
    for (std::size_t start = 0;;) {
        std::size_t end = pathVariable.find(':', start);
        std::string_view folder = pathVariable.substr(start, end - start);
        fs::path candidate =
            (folder.empty() ? workingFolder : absoluteIn(workingFolder, fs::path(folder))) /
            fs::path(argv0);
        if (isExecutableFile(candidate)) {
            return candidate;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
}

bool names(const std::string& entry, std::string_view variable) {
    return entry.size() > variable.size() && entry.compare(0, variable.size(), variable) == 0 &&
           entry[variable.size()] == '=';
}

}  // namespace

fs::path runningProgram() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

fs::path programToStartAgain(std::string_view argv0, std::string_view pathVariable,
                             const fs::path& workingFolder, const fs::path& runningProgram) {
    std::optional<fs::path> started = startedAs(argv0, pathVariable, workingFolder);
    // argv[0] is whatever the caller put there (a login shell's "-name", a
    // made-up name): it counts only where it leads to this very program.
    if (started && (runningProgram.empty() || sameFile(*started, runningProgram))) {
        return *started;
    }
    return runningProgram;
}

std::vector<std::string> environmentToStartAgain(std::vector<std::string> startEnvironment,
                                                 const platform::StartupIdentity& laterStart) {
    std::erase_if(startEnvironment, [](const std::string& entry) {
        return names(entry, startupIdVariable) || names(entry, activationTokenVariable);
    });
    if (laterStart.startupId) {
        startEnvironment.push_back(std::string(startupIdVariable) + "=" + *laterStart.startupId);
    }
    if (laterStart.activationToken) {
        startEnvironment.push_back(std::string(activationTokenVariable) + "=" +
                                   *laterStart.activationToken);
    }
    return startEnvironment;
}

std::string startAgain(const fs::path& program, const std::vector<std::string>& environment) {
    if (program.empty()) {
        return "het pad van het programma is onbekend";
    }
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string name = program.string();
    char* arguments[] = {name.data(), nullptr};
    // Its server has ended and the locks go with their descriptors, so the new
    // start finds the data free.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(name.c_str(), arguments, envp.data());
    return std::strerror(errno);
}

}  // namespace kalvento::launcher
