#include "server/port_probe.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <cstring>

namespace kalvento::server {

ProbeSocketCalls systemProbeSocketCalls() {
    return {
        .createSocket =
            [] {
                int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // Bind the way the server's listen will (Node sets this too): a port
                // left with only TIME-WAIT connections by the last server is free,
                // one with a listener still taken. Keeping the port keeps the page's
                // origin, and so its stored data, across a quick restart.
                int on = 1;
                if (descriptor >= 0) {
                    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
                }
                return descriptor;
            },
        .bind =
            [](int descriptor, const sockaddr_in& address) {
                return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address),
                              sizeof(address));
            },
        .close = [](int descriptor) { ::close(descriptor); },
    };
}

sockaddr_in loopbackProbeAddress(std::int64_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    return address;
}

std::optional<std::int64_t> probeFreePort(std::int64_t first, std::int64_t last,
                                          const ProbeSocketCalls& calls) {
    for (std::int64_t candidate = first; candidate <= last; ++candidate) {
        int descriptor = calls.createSocket();
        if (descriptor < 0) {
            continue;  // counts as taken
        }
        int bound = calls.bind(descriptor, loopbackProbeAddress(candidate));
        calls.close(descriptor);
        if (bound == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> baseURLForPort(std::int64_t port) {
    std::string text = "http://127.0.0.1:" + std::to_string(port);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    g_uri_unref(uri);
    return text;
}

}  // namespace kalvento::server
