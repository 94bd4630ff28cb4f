#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvento::window {

struct DownloadSourceDecision {
    bool fetch;  // whether the window itself may download it
    // The address to hand to the default browser instead, already filtered for the desktop.
    std::optional<std::string> openExternally;

    bool operator==(const DownloadSourceDecision&) const = default;
};

// The window downloads only what comes from the local server or from the page itself (a data:
// address, or a blob: of the local server's origin). Any other address is the browser's business,
// past the same filter as other external addresses.
DownloadSourceDecision decideDownloadSource(const std::optional<std::string>& baseURL,
                                            std::string_view url);

}  // namespace kalvento::window
