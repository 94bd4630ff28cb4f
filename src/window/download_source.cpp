#include "window/download_source.h"

#include <glib.h>

#include "window/navigation.h"

namespace kalvento::window {

namespace {

bool hasScheme(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() && url[scheme.size()] == ':' &&
           g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
}

}  // namespace

DownloadSourceDecision decideDownloadSource(const std::optional<std::string>& baseURL,
                                            std::string_view url) {
    if (isLocalApplicationURL(baseURL, url) || hasScheme(url, "data")) {
        return {true, std::nullopt};
    }
    // blob:ORIGIN/UUID: a page can only read blobs of its own origin.
    if (hasScheme(url, "blob")) {
        return {isLocalApplicationURL(baseURL, url.substr(5)), std::nullopt};
    }
    return {false, externalOpenTarget(url)};
}

}  // namespace kalvento::window
