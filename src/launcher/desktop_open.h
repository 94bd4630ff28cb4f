#pragma once

#include <string>
#include <string_view>

namespace kalvento::launcher {

// What the user is told, and what the log says, when the desktop could not open
// an address or a folder: the address itself, or the local path of a file URI.
struct OpenFailureReport {
    std::string alertText;
    std::string logLine;

    bool operator==(const OpenFailureReport&) const = default;
};

OpenFailureReport describeOpenFailure(std::string_view uri, std::string_view reason);

}  // namespace kalvento::launcher
