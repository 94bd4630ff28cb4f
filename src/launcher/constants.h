#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kalvento {

// The loopback port range probed at every start, inclusive.
inline constexpr std::int64_t firstPort = 3210;
inline constexpr std::int64_t lastPort = 3219;
// What a healthy answer of the local server must contain, exactly.
inline constexpr std::string_view healthMarker = "\"application\":\"kalvento\"";
// How long a start waits for the server of an earlier launcher that is still
// ending (a killed launcher's server gets its parent-death signal) before it
// says that server still runs.
inline constexpr std::chrono::milliseconds earlierServerPatience{3000};

}  // namespace kalvento
