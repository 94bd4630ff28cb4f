#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvento::window {

// Injected into every frame at document start. It tells the launcher, through the script message
// handler below and before the navigation or file chooser happens, what the engine's own requests
// hide: that a clicked link carries a download attribute, and whether a file input asks for a
// folder.
extern const char* const kPageHooksScript;
inline constexpr const char* kPageHooksMessageName = "kalventoPageHooks";

struct PageHookMessage {
    enum class Kind { download, directory } kind;
    std::string url;     // download: the link's absolute address
    bool value = false;  // directory: whether the chooser should pick folders

    bool operator==(const PageHookMessage&) const = default;
};

// The message fields as the handler reads them; nullopt for an unknown kind or a download without
// an address.
std::optional<PageHookMessage> parsePageHookMessage(std::string_view kind, std::string_view url,
                                                    bool value);

}  // namespace kalvento::window
