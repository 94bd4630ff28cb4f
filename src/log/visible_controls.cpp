#include "log/visible_controls.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kalvento::log {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The bytes that are not plain ASCII text: what the rule may change (a C0
// byte but tab and line feed, DEL, the backslash) and every byte of 0x80 or
// more.
constexpr std::array<bool, 256> kNotPlain = [] {
    std::array<bool, 256> notPlain{};
    for (int byte = 0; byte < 256; ++byte) {
        notPlain[byte] =
            (byte < 0x20 && byte != '\t' && byte != '\n') || byte >= 0x7F || byte == '\\';
    }
    return notPlain;
}();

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
        return value >= 0 && value < 0x80 && kNotPlain[value] && value != '\t' && value != '\n';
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

namespace {

// The scans below skip plain text many bytes at a time and return the index
// of the first byte that is not plain, or, with found false, where the last
// few bytes begin that are too few for a step. The log takes floods of
// server output, nearly all of it plain text.

#if defined(__x86_64__) || defined(__i386__)
// A byte plus one, taken as signed, is above 0x20 exactly for the bytes from
// 0x20 to 0x7E; plain are those and the line feed, but for the backslash. A
// tab ends the scan too: tabs are rare in logs, and one compare less pays for
// them.
std::size_t scanSse2(const char* data, std::size_t i, std::size_t size, bool& found) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i limit = _mm_set1_epi8(0x20);
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(bytes, one), limit);
        const __m128i plain =
            _mm_andnot_si128(_mm_cmpeq_epi8(bytes, backslash),
                             _mm_or_si128(printable, _mm_cmpeq_epi8(bytes, lineFeed)));
        const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
        if (others != 0) {
            found = true;
            return i + static_cast<std::size_t>(__builtin_ctz(others));
        }
    }
    found = false;
    return i;
}

// The same, 64 bytes a step, where the processor has AVX2 (most since 2013).
__attribute__((target("avx2"))) inline __m256i plainBytes(__m256i bytes) {
    const __m256i printable =
        _mm256_cmpgt_epi8(_mm256_add_epi8(bytes, _mm256_set1_epi8(1)), _mm256_set1_epi8(0x20));
    return _mm256_andnot_si256(
        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\')),
        _mm256_or_si256(printable, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))));
}

__attribute__((target("avx2"))) std::size_t scanAvx2(const char* data, std::size_t i,
                                                     std::size_t size, bool& found) {
    for (; i + 64 <= size; i += 64) {
        const __m256i first =
            plainBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)));
        const __m256i second =
            plainBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32)));
        if (_mm256_movemask_epi8(_mm256_and_si256(first, second)) != -1) {
            const std::uint64_t plain =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(first)) |
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(second)))
                    << 32;
            found = true;
            return i + static_cast<std::size_t>(__builtin_ctzll(~plain));
        }
    }
    return scanSse2(data, i, size, found);
}

// Asked once, at load: a static initializer may run before libgcc's own.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
// Eight bytes a step without vector instructions; a word with a byte that is
// not plain is left to the byte loop.
std::size_t scanWords(const char* data, std::size_t i, std::size_t size, bool& found) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    // The high bit of every zero byte of word, exactly.
    auto zeroBytes = [](std::uint64_t word) {
        return ~(((word & ~kHighs) + ~kHighs) | word) & kHighs;
    };
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        const std::uint64_t below0x20 = ~(((word & ~kHighs) + kOnes * 0x60) | word) & kHighs;
        const std::uint64_t control = below0x20 & ~zeroBytes(word ^ (kOnes * '\n'));
        if ((control | (word & kHighs) | zeroBytes(word ^ (kOnes * 0x7F)) |
             zeroBytes(word ^ (kOnes * '\\'))) != 0) {
            break;
        }
    }
    found = false;
    return i;
}
#endif

}  // namespace

namespace visible {

std::size_t nextNotPlain(std::string_view text, std::size_t from) {
    const char* data = text.data();
    const std::size_t size = text.size();
    bool found = false;
#if defined(__x86_64__) || defined(__i386__)
    std::size_t i =
        kHasAvx2 ? scanAvx2(data, from, size, found) : scanSse2(data, from, size, found);
#else
    std::size_t i = scanWords(data, from, size, found);
#endif
    while (!found && i < size && !kNotPlain[static_cast<unsigned char>(data[i])]) {
        ++i;
    }
    return i;
}

std::size_t appendAsciiAt(std::string& out, std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\t') {
        out.push_back('\t');
        return at + 1;
    }
    if (byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
        return at + 1;  // the line feed that follows is the line break
    }
    if (byte == '\\') {
        out.append(beginsAForm(text, at) ? "\\x5C" : "\\");
    } else {
        appendHex(out, "\\x", byte);
    }
    return at + 1;
}

void appendC1(std::string& out, unsigned char second) {
    appendHex(out, "\\u00", second);
}

}  // namespace visible

void appendWithVisibleControls(std::string& out, std::string_view text) {
    const std::size_t size = text.size();
    std::size_t copied = 0;  // text before this is in out
    std::size_t i = 0;
    while ((i = visible::nextNotPlain(text, i)) < size) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < size ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x80) {
            out.append(text.substr(copied, i - copied));
            copied = i = visible::appendAsciiAt(out, text, i);
        } else if (visible::isC1(byte, next)) {
            out.append(text.substr(copied, i - copied));
            visible::appendC1(out, next);
            copied = i += 2;
        } else {
            ++i;
        }
    }
    out.append(text.substr(copied));
}

std::string withVisibleControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendWithVisibleControls(out, text);
    return out;
}

}  // namespace kalvento::log
