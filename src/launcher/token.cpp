#include "launcher/token.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "platform/random.h"

namespace kalvento::launcher {

namespace {

std::array<std::uint8_t, 16> randomBytes() {
    std::optional<std::array<std::uint8_t, 16>> bytes = platform::randomBytes();
    if (!bytes) {
        throw std::runtime_error("no random source");
    }
    return *bytes;
}

}  // namespace

std::string makeRandomUUID() {
    std::array<std::uint8_t, 16> bytes = randomBytes();
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

std::string makeLauncherToken() {
    std::string token;
    for (char c : makeRandomUUID()) {
        if (c != '-') {
            token += c;
        }
    }
    return token;
}

std::string makeRandomHex() {
    std::optional<std::string> text = platform::randomHex();
    if (!text) {
        throw std::runtime_error("no random source");
    }
    return *text;
}

std::string makeLauncherSession() {
    return makeRandomHex();
}

}  // namespace kalvento::launcher
