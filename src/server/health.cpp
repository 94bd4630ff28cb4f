#include "server/health.h"

#include <glib.h>

#include "platform/gobject_ptr.h"
#include "server/server_contract.h"

namespace kalvento::server {

bool isHealthyAnswer(std::optional<unsigned> status, const std::optional<std::string>& body) {
    if (!status || *status != 200 || !body) {
        return false;
    }
    if (!g_utf8_validate(body->data(), static_cast<gssize>(body->size()), nullptr)) {
        return false;
    }
    return body->find(healthMarker) != std::string::npos;
}

std::optional<std::string> endpointURL(const std::string& baseURL, std::string_view path) {
    std::string relative(path);
    platform::GCharsPtr resolved(
        g_uri_resolve_relative(baseURL.c_str(), relative.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::optional<std::uint16_t> portOfURL(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (port <= 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace kalvento::server
