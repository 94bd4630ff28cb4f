#include "log/visible_controls.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kalvento::log {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// The bytes that may need a change: C0 but tab and line feed, DEL, the
// backslash and the first byte of a C1 character's UTF-8 form.
constexpr std::array<bool, 256> kLook = [] {
    std::array<bool, 256> look{};
    for (int byte = 0; byte < 0x20; ++byte) {
        look[byte] = byte != '\t' && byte != '\n';
    }
    look[0x7F] = look['\\'] = look[0xC2] = true;
    return look;
}();

std::uint64_t zeroBytes(std::uint64_t word) {
    return (word - kOnes) & ~word & kHighs;
}

// Whether any of eight bytes is one to look at (a byte below 0x20, DEL, a
// backslash or 0xC2); tab and line feed are looked at and kept.
bool mayNeedALook(std::uint64_t word) {
    const std::uint64_t below0x20 = (word - kOnes * 0x20) & ~word & kHighs;
    return (below0x20 | zeroBytes(word ^ (kOnes * 0x7F)) | zeroBytes(word ^ (kOnes * '\\')) |
            zeroBytes(word ^ (kOnes * 0xC2))) != 0;
}

int upperHexValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// The value of the two upper-case hexadecimal digits at text[at], or -1.
int hexPairAt(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) {
        return -1;
    }
    const int high = upperHexValue(text[at]);
    const int low = upperHexValue(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Whether the backslash at text[at] begins one of the forms written here.
bool beginsAForm(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) {
        return false;
    }
    if (text[at + 1] == 'x') {
        const int value = hexPairAt(text, at + 2);
        return value == '\\' || value == 0x7F || (value >= 0 && value < 0x20 && kLook[value]);
    }
    if (text.substr(at + 1, 3) == "u00") {
        const int value = hexPairAt(text, at + 4);
        return value >= 0x80 && value <= 0x9F;
    }
    return false;
}

void appendHex(std::string& out, const char* prefix, unsigned char value) {
    out.append(prefix);
    out.push_back(kHexDigits[value >> 4]);
    out.push_back(kHexDigits[value & 0x0F]);
}

}  // namespace

void appendWithVisibleControls(std::string& out, std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t copied = 0;  // text before this is in out
    std::size_t i = 0;
    auto copyUpTo = [&](std::size_t end) { out.append(data + copied, end - copied); };
    while (i < size) {
        // Most text needs no change: skip it eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            if (mayNeedALook(word)) {
                break;
            }
            i += 8;
        }
        const std::size_t stop = std::min(i + 8, size);
        while (i < stop) {
            const auto byte = static_cast<unsigned char>(data[i]);
            if (!kLook[byte]) {
                ++i;
                continue;
            }
            if (byte == '\r' && i + 1 < size && data[i + 1] == '\n') {
                copyUpTo(i);
                copied = ++i;  // the line feed is kept
            } else if (byte < 0x20 || byte == 0x7F) {
                copyUpTo(i);
                appendHex(out, "\\x", byte);
                copied = ++i;
            } else if (byte == 0xC2) {
                const auto next = i + 1 < size ? static_cast<unsigned char>(data[i + 1]) : 0;
                if (next >= 0x80 && next <= 0x9F) {
                    copyUpTo(i);
                    appendHex(out, "\\u00", next);
                    copied = i += 2;
                } else {
                    ++i;
                }
            } else if (beginsAForm(text, i)) {  // a backslash
                copyUpTo(i);
                out.append("\\x5C");
                copied = ++i;
            } else {
                ++i;
            }
        }
    }
    copyUpTo(size);
}

std::string withVisibleControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendWithVisibleControls(out, text);
    return out;
}

}  // namespace kalvento::log
