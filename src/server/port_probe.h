#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kalvento::server {

// The three socket calls of the probe, replaceable so tests can make them fail.
struct ProbeSocketCalls {
    std::function<int()> createSocket;
    std::function<int(int descriptor, const sockaddr_in& address)> bind;
    std::function<void(int descriptor)> close;
};
ProbeSocketCalls systemProbeSocketCalls();

// The loopback address a candidate port is probed on.
sockaddr_in loopbackProbeAddress(std::int64_t port);

// The first port of [first, last] that a fresh TCP socket with SO_REUSEADDR can
// bind on 127.0.0.1: no listener on it, TIME-WAIT connections allowed.
// Each probe socket is closed whatever its bind returned; none is left listening.
std::optional<std::int64_t> probeFreePort(std::int64_t first, std::int64_t last,
                                          const ProbeSocketCalls& calls = systemProbeSocketCalls());

// "http://127.0.0.1:" + port, or nothing when that does not parse as an address.
std::optional<std::string> baseURLForPort(std::int64_t port);

}  // namespace kalvento::server
