#pragma once

#include <cstdint>
#include <string_view>

namespace kalvento {

// The loopback port range probed at every start, inclusive.
inline constexpr std::int64_t firstPort = 3210;
inline constexpr std::int64_t lastPort = 3219;
// What a healthy answer of the local server must contain, exactly.
inline constexpr std::string_view healthMarker = "\"application\":\"kalvento\"";

}  // namespace kalvento
