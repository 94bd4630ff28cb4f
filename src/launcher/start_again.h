#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.h"

// Starting Kalvento anew once a quit is over, when a start came in meanwhile:
// main() executes the program again in the same process.
namespace kalvento::launcher {

// What /proc/self/exe names: the running program's own path, or nothing.
// Read at the start: once an upgrade has replaced the file, it names the old,
// deleted program.
std::filesystem::path runningProgram();

// The path to start the program again by, resolved at its start. argv0 as the
// shell found it (a path with a slash against workingFolder; a bare name as
// the first executable of that name on pathVariable, where an empty entry is
// the working folder) when that is the running program itself, so a link it
// went through is kept; otherwise the running program's path. An upgrade puts
// the new program at that path, or points that link at it.
std::filesystem::path programToStartAgain(std::string_view argv0, std::string_view pathVariable,
                                          const std::filesystem::path& workingFolder,
                                          const std::filesystem::path& runningProgram);

// The environment to start again in: the one the program was started with,
// with the later start's startup id and activation token in place of the first
// start's, which are spent; without either when the later start had none.
std::vector<std::string> environmentToStartAgain(std::vector<std::string> startEnvironment,
                                                 const platform::StartupIdentity& laterStart);

// Replaces this process with program in environment. Returns only when that
// failed, with the reason.
std::string startAgain(const std::filesystem::path& program,
                       const std::vector<std::string>& environment);

}  // namespace kalvento::launcher
