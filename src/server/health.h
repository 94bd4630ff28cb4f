#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::server {

// Healthy: status exactly 200 and a body that, read as UTF-8, holds the marker
// as an exact run of characters. A body that is not valid UTF-8 counts as empty.
bool isHealthyAnswer(std::optional<unsigned> status, const std::optional<std::string>& body);

// path relative to baseURL (which has no path of its own), or nothing when no
// address results.
std::optional<std::string> endpointURL(const std::string& baseURL, std::string_view path);

// The explicit port of an address, or nothing.
std::optional<std::uint16_t> portOfURL(const std::string& url);

}  // namespace kalvento::server
