#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kalvento::platform {

// 128 bits from the kernel's random source; nullopt when it cannot give them.
std::optional<std::array<std::uint8_t, 16>> randomBytes();
// The same as 32 lower-case hexadecimal digits: a name or secret nobody can guess.
std::optional<std::string> randomHex();

}  // namespace kalvento::platform
