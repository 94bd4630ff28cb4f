#include "log/chunk_decoder.h"

#include "log/visible_controls.h"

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

// What a lead byte asks for: how many continuation bytes, and the range the first of them must
// lie in. That range also rules out overlong forms (E0, F0), surrogates (ED) and values above
// U+10FFFF (F4); the others are 80-BF. needed is 0 for ASCII and for bytes that lead nothing.
struct Lead {
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
};

Lead leadOf(unsigned char byte) {
    Lead lead;
    if (byte >= 0xC2 && byte <= 0xDF) {
        lead.needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        lead.needed = 2;
        lead.lower = byte == 0xE0 ? 0xA0 : 0x80;
        lead.upper = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        lead.needed = 3;
        lead.lower = byte == 0xF0 ? 0x90 : 0x80;
        lead.upper = byte == 0xF4 ? 0x8F : 0xBF;
    }
    return lead;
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

// How many bytes at the end of input begin a character that is not complete
// yet: a lead byte and the valid continuation bytes after it, fewer than the
// lead asks for. A lead byte never continues another character, so this is
// seen from the end alone.
std::size_t incompleteAtEnd(std::string_view input) {
    const std::size_t size = input.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char byte = byteAt(input, size - back);
        if (byte >= 0x80 && byte <= 0xBF) {
            continue;  // a continuation byte: its lead lies further back
        }
        const Lead lead = leadOf(byte);
        if (back - 1 >= lead.needed) {
            return 0;  // complete, ASCII or no lead at all
        }
        const bool validSoFar = back == 1 || (byteAt(input, size - back + 1) >= lead.lower &&
                                              byteAt(input, size - back + 1) <= lead.upper);
        return validSoFar ? back : 0;
    }
    return 0;
}

// Appends the valid UTF-8 form of input to out, in the log's visible form
// (withVisibleControls), in one pass. Invalid sequences are replaced the way
// WHATWG decoders do: a byte that cannot continue the current sequence ends
// it and is then looked at on its own; a sequence cut off by the end of input
// is invalid too.
void decodeVisibleInto(std::string_view input, std::string& out) {
    const std::size_t size = input.size();
    std::size_t copyFrom = 0;  // start of the run not yet copied
    std::size_t i = 0;
    auto copyUpTo = [&](std::size_t end) { out.append(input.substr(copyFrom, end - copyFrom)); };
    auto replace = [&](std::size_t invalidFrom, std::size_t resumeAt) {
        copyUpTo(invalidFrom);
        out.append(kReplacement);
        copyFrom = resumeAt;
    };
    // Most output is plain ASCII, which nextNotPlain skips many bytes at a time.
    while ((i = visible::nextNotPlain(input, i)) < size) {
        const unsigned char lead = byteAt(input, i);
        if (lead < 0x80) {
            copyUpTo(i);
            copyFrom = i = visible::appendAsciiAt(out, input, i);
            continue;
        }
        auto [needed, lower, upper] = leadOf(lead);
        if (needed == 0) {
            replace(i, i + 1);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        std::size_t seen = 0;
        while (seen < needed && next < size) {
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
        } else if (visible::isC1(lead, byteAt(input, i + 1))) {
            copyUpTo(i);
            visible::appendC1(out, byteAt(input, i + 1));
            copyFrom = next;
        }
        i = next;
    }
    copyUpTo(size);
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
    // Breaks at the ends are the same bytes before decoding as after it, so
    // they go first, and what is left is decoded once.
    const std::size_t held = incompleteAtEnd(input);
    const std::string_view complete = input.substr(0, input.size() - held);
    const Bounds bounds = withoutBreaksAtEnds(complete);
    std::string text;
    text.reserve(bounds.end - bounds.begin);
    decodeVisibleInto(complete.substr(bounds.begin, bounds.end - bounds.begin), text);
    std::string rest(input.substr(complete.size()));
    pending_.swap(rest);
    if (held == input.size()) {
        return std::nullopt;
    }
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
