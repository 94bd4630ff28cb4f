#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalvento::launcher {

// What the command line asks for. The launcher takes no arguments of its own
// but these two; anything else is ignored, as a desktop file's or a user's
// stray argument must not keep the administration from opening.
enum class CommandLineRequest { start, help, version };

// arguments: the command line without the program's name. The first of
// --help and --version wins; after "--" nothing counts.
CommandLineRequest commandLineRequest(std::span<const std::string_view> arguments);

std::string usageText();
std::string versionText();

// Called first thing in main: prints the usage or the version for --help and
// --version and gives the exit status; nothing when the launcher is to start.
// Needs no display, no session bus and no storage folder.
std::optional<int> answerCommandLine(int argc, char** argv);

}  // namespace kalvento::launcher
