#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string_view>

namespace kalvento::server {

// Inodes of the listening TCP sockets that take connections to 127.0.0.1:port,
// read from the text of /proc/net/tcp or /proc/net/tcp6 (loopback and wildcard
// listeners, IPv4-mapped included).
std::set<unsigned long> loopbackListenerInodes(std::string_view procNetTcp, std::uint16_t port);

// Whether every listener that takes connections to 127.0.0.1:port belongs to
// the process `root` or one of its descendants, and there is at least one.
// The port was free when probed, but any local program could have bound it
// before our child did.
bool loopbackListenerBelongsTo(pid_t root, std::uint16_t port);

}  // namespace kalvento::server
