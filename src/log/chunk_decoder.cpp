#include "log/chunk_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kalvento::log {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

unsigned char byteAt(std::string_view text, std::size_t index) {
    return static_cast<unsigned char>(text[index]);
}

// Length in bytes of the line break that starts text, or 0.
std::size_t breakAtStart(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const unsigned char first = byteAt(text, 0);
    if (first >= 0x0A && first <= 0x0D) {
        return 1;
    }
    if (first == 0xC2 && text.size() >= 2 && byteAt(text, 1) == 0x85) {
        return 2;
    }
    if (first == 0xE2 && text.size() >= 3 && byteAt(text, 1) == 0x80 &&
        (byteAt(text, 2) == 0xA8 || byteAt(text, 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

// Length in bytes of the line break that ends text, or 0.
std::size_t breakAtEnd(std::string_view text) {
    const std::size_t size = text.size();
    if (size == 0) {
        return 0;
    }
    const unsigned char last = byteAt(text, size - 1);
    if (last >= 0x0A && last <= 0x0D) {
        return 1;
    }
    if (last == 0x85 && size >= 2 && byteAt(text, size - 2) == 0xC2) {
        return 2;
    }
    if ((last == 0xA8 || last == 0xA9) && size >= 3 && byteAt(text, size - 2) == 0x80 &&
        byteAt(text, size - 3) == 0xE2) {
        return 3;
    }
    return 0;
}

struct Bounds {
    std::size_t begin;
    std::size_t end;
};

Bounds withoutBreaksAtEnds(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (std::size_t length = breakAtStart(text.substr(begin, end - begin))) {
        begin += length;
    }
    while (std::size_t length = breakAtEnd(text.substr(begin, end - begin))) {
        end -= length;
    }
    return {begin, end};
}

// Appends the valid UTF-8 form of input to out and returns how many bytes at its end start a
// character that is not complete yet. Invalid sequences are replaced the way WHATWG decoders do:
// a byte that cannot continue the current sequence ends it and is then looked at on its own.
std::size_t decodeInto(std::string_view input, std::string& out) {
    const std::size_t size = input.size();
    std::size_t copyFrom = 0;  // start of the valid run not yet copied
    std::size_t i = 0;
    auto replace = [&](std::size_t invalidFrom, std::size_t resumeAt) {
        out.append(input.substr(copyFrom, invalidFrom - copyFrom));
        out.append(kReplacement);
        copyFrom = resumeAt;
    };
    while (i < size) {
        // Most output is ASCII: skip it eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, input.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) != 0) {
                break;
            }
            i += 8;
        }
        if (i == size) {
            break;
        }
        const unsigned char lead = byteAt(input, i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range also rules out overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4).
        std::size_t needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            lower = lead == 0xE0 ? 0xA0 : lower;
            upper = lead == 0xED ? 0x9F : upper;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            lower = lead == 0xF0 ? 0x90 : lower;
            upper = lead == 0xF4 ? 0x8F : upper;
        } else {
            replace(i, i + 1);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        std::size_t seen = 0;
        while (seen < needed) {
            if (next == size) {
                out.append(input.substr(copyFrom, i - copyFrom));
                return size - i;
            }
            const unsigned char byte = byteAt(input, next);
            if (byte < lower || byte > upper) {
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            ++seen;
            ++next;
        }
        if (seen < needed) {
            replace(i, next);
        }
        i = next;
    }
    out.append(input.substr(copyFrom));
    return 0;
}

}  // namespace

std::string trimNewlines(std::string_view utf8) {
    const Bounds bounds = withoutBreaksAtEnds(utf8);
    return std::string(utf8.substr(bounds.begin, bounds.end - bounds.begin));
}

std::optional<std::string> Utf8ChunkDecoder::messageFor(std::string_view chunk) {
    if (chunk.empty()) {
        return std::nullopt;
    }
    std::string joined;
    std::string_view input = chunk;
    if (!pending_.empty()) {
        joined.reserve(pending_.size() + chunk.size());
        joined.append(pending_).append(chunk);
        input = joined;
    }
    std::string text;
    text.reserve(input.size());
    const std::size_t held = decodeInto(input, text);
    pending_.assign(input.substr(input.size() - held));
    if (held == input.size()) {
        return std::nullopt;
    }
    const Bounds bounds = withoutBreaksAtEnds(text);
    text.erase(bounds.end);
    text.erase(0, bounds.begin);
    return text;
}

std::optional<std::string> Utf8ChunkDecoder::finish() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    pending_.clear();
    return std::string(kReplacement);
}

}  // namespace kalvento::log
