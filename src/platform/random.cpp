#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace kalvento::platform {

std::optional<std::array<std::uint8_t, 16>> randomBytes() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<std::string> randomHex() {
    std::optional<std::array<std::uint8_t, 16>> bytes = randomBytes();
    if (!bytes) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (std::uint8_t byte : *bytes) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

}  // namespace kalvento::platform
