#include "window/navigation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kalvento::window {

namespace {

// A URL parser after the browsers' (WHATWG) rules, limited to absolute URLs. It is stricter in
// two ways: embedded control characters (tabs and newlines included) make the text unparsable
// instead of being dropped, and spaces in opaque paths ("mailto:a b") are encoded like everywhere
// else so the desktop's handlers get a clean URI. Non-ASCII host names get punycode after a
// lower-casing of the European scripts only, without Unicode normalisation.

struct ParsedURL {
    std::string scheme;
    bool special = false;
    std::string username, password;
    std::optional<std::string> host;  // present exactly when the URL has an authority
    std::optional<int> port;          // as written, default ports included
    std::string path;                 // serialised; opaque text when opaquePath
    bool opaquePath = false;
    std::optional<std::string> query, fragment;
};

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}
char toLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = toLower(c);
    }
    return out;
}

std::optional<int> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool isSpecialScheme(std::string_view scheme) {
    return defaultPort(scheme).has_value() || scheme == "file";
}

// Percent-encode sets, beyond the bytes every set encodes (controls, non-ASCII).
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view kOpaqueSet = " ";

void appendEncoded(std::string& out, std::string_view text, std::string_view set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || set.find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
}

std::string encoded(std::string_view text, std::string_view set) {
    std::string out;
    appendEncoded(out, text, set);
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
            isHexDigit(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- IPv4 ----

// One dotted part: decimal, 0x-hex or 0-octal. Values past 2^32 are clamped, which is enough to
// reject them later.
std::optional<std::uint64_t> parseIPv4Number(std::string_view part) {
    if (part.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && isHexDigit(c)) {
            digit = hexValue(c);
        } else if (isDigit(c) && c - '0' < radix) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
    }
    return value;
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool endsInNumber(std::string_view host) {
    auto parts = splitOn(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    bool allDigits = !last.empty();
    for (char c : last) {
        allDigits = allDigits && isDigit(c);
    }
    return allDigits || parseIPv4Number(last).has_value();
}

// nullopt for an invalid address; the caller has already seen that the host ends in a number.
std::optional<std::string> parseIPv4(std::string_view host) {
    auto parts = splitOn(host, '.');
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parseIPv4Number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::uint64_t lastLimit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= lastLimit) {
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            out += '.';
        }
    }
    return out;
}

// ---- IPv6 ----

std::optional<std::string> parseIPv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int pieceIndex = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        compress = ++pieceIndex;
    }
    while (p < input.size()) {
        if (pieceIndex == 8) {
            return std::nullopt;
        }
        if (at(p) == ':') {
            if (compress != -1) {
                return std::nullopt;
            }
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && isHexDigit(at(p))) {
            value = value * 16 + hexValue(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // Embedded IPv4 address in the last two pieces.
            if (length == 0 || pieceIndex > 6) {
                return std::nullopt;
            }
            p -= length;
            int numbersSeen = 0;
            while (p < input.size()) {
                int piece = -1;
                if (numbersSeen > 0) {
                    if (at(p) != '.' || numbersSeen >= 4) {
                        return std::nullopt;
                    }
                    ++p;
                }
                if (!isDigit(at(p))) {
                    return std::nullopt;
                }
                while (isDigit(at(p))) {
                    const int digit = at(p) - '0';
                    if (piece == 0) {
                        return std::nullopt;
                    }
                    piece = piece == -1 ? digit : piece * 10 + digit;
                    if (piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                address[pieceIndex] =
                    static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) {
                    ++pieceIndex;
                }
            }
            if (numbersSeen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p >= input.size()) {
                return std::nullopt;
            }
        } else if (p < input.size()) {
            return std::nullopt;
        }
        address[pieceIndex++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = pieceIndex - compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces becomes "::".
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        std::string piece;
        unsigned value = address[i];
        do {
            piece.insert(piece.begin(), kHex[value & 0xF]);
            value >>= 4;
        } while (value != 0);
        out += piece;
        if (i != 7) {
            out += ':';
        }
    }
    return out + "]";
}

// ---- Domains ----

std::optional<std::vector<char32_t>> decodeUTF8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        if (lead < 0x80) {
            extra = 0;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size()) {
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// RFC 3492 punycode of one label that holds at least one non-ASCII code point.
std::string punycode(const std::vector<char32_t>& input) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    for (char32_t c : input) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        }
    }
    const std::uint32_t basicCount = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basicCount;
    if (basicCount > 0) {
        out += '-';
    }
    std::uint32_t n = 0x80, delta = 0, bias = 72;
    while (handled < input.size()) {
        std::uint32_t m = 0x10FFFF + 1;
        for (char32_t c : input) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n) {
                ++delta;
            }
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = base;; k += base) {
                    const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                    if (q < t) {
                        break;
                    }
                    out += digit(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                out += digit(q);
                bias = adapt(delta, handled + 1, handled == basicCount);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

constexpr std::string_view kForbiddenHostCodePoints = " #/:<>?@[\\]^|";

bool hasForbiddenDomainCodePoint(std::string_view host) {
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%' ||
            kForbiddenHostCodePoints.find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Lower case for the capitals of the Latin, Greek and Cyrillic blocks; other scripts pass as they
// are.
char32_t foldCase(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    // Latin Extended-A alternates capital/small, shifting parity at U+0139 and U+0179.
    const bool evenCapital =
        (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenCapital && c % 2 == 0) || (oddCapital && c % 2 == 1)) {
        return c + 1;
    }
    return c;
}

std::optional<std::string> domainToASCII(std::string_view domain) {
    auto codePoints = decodeUTF8(domain);
    if (!codePoints) {
        return std::nullopt;
    }
    std::string out;
    std::vector<char32_t> label;
    auto flush = [&] {
        bool ascii = true;
        for (char32_t& c : label) {
            c = foldCase(c);
            ascii = ascii && c < 0x80;
        }
        if (ascii) {
            for (char32_t c : label) {
                out += static_cast<char>(c);
            }
        } else {
            out += "xn--" + punycode(label);
        }
        label.clear();
    };
    for (char32_t c : *codePoints) {
        if (c == '.') {
            flush();
            out += '.';
        } else {
            label.push_back(c);
        }
    }
    flush();
    return out;
}

// The host of a special URL: bracketed IPv6, IPv4 in any of its spellings, or a domain.
std::optional<std::string> parseSpecialHost(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return std::nullopt;
        }
        return parseIPv6(input.substr(1, input.size() - 2));
    }
    auto ascii = domainToASCII(percentDecoded(input));
    if (!ascii || ascii->empty() || hasForbiddenDomainCodePoint(*ascii)) {
        return std::nullopt;
    }
    if (endsInNumber(*ascii)) {
        return parseIPv4(*ascii);
    }
    return ascii;
}

std::optional<std::string> parseOpaqueHost(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return std::nullopt;
        }
        return parseIPv6(input.substr(1, input.size() - 2));
    }
    if (input.find_first_of(kForbiddenHostCodePoints) != std::string_view::npos) {
        return std::nullopt;
    }
    return encoded(input, "");
}

// ---- Paths ----

bool isSingleDot(std::string_view s) {
    return s == "." || lowered(s) == "%2e";
}
bool isDoubleDot(std::string_view s) {
    const std::string l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// text is everything between the authority (or scheme) and the query, starting with a separator
// unless empty.
std::string parsePath(std::string_view text, bool special) {
    auto isSeparator = [&](char c) { return c == '/' || (special && c == '\\'); };
    if (text.empty() && !special) {
        return "";
    }
    if (!text.empty() && isSeparator(text.front())) {
        text.remove_prefix(1);
    }
    std::vector<std::string> segments;
    while (true) {
        std::size_t end = 0;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        const std::string_view segment = text.substr(0, end);
        const bool last = end == text.size();
        if (isDoubleDot(segment)) {
            if (!segments.empty()) {
                segments.pop_back();
            }
            if (last) {
                segments.emplace_back();
            }
        } else if (isSingleDot(segment)) {
            if (last) {
                segments.emplace_back();
            }
        } else {
            segments.push_back(encoded(segment, kPathSet));
        }
        if (last) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    std::string out;
    for (const std::string& segment : segments) {
        out += '/' + segment;
    }
    return out;
}

// ---- Authority ----

// Splits "user:pass@host:port" and fills the URL; false when it is not valid.
bool parseAuthority(std::string_view authority, ParsedURL& url) {
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const std::size_t colon = userinfo.find(':');
        url.username = encoded(userinfo.substr(0, colon), kUserinfoSet);
        if (colon != std::string_view::npos) {
            url.password = encoded(userinfo.substr(colon + 1), kUserinfoSet);
        }
        if (authority.empty()) {
            return false;
        }
    }
    std::size_t colon = std::string_view::npos;
    bool insideBrackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') {
            insideBrackets = true;
        } else if (authority[i] == ']') {
            insideBrackets = false;
        } else if (authority[i] == ':' && !insideBrackets) {
            colon = i;
            break;
        }
    }
    const std::string_view hostText = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (hostText.empty()) {
            return false;
        }
        const std::string_view portText = authority.substr(colon + 1);
        if (!portText.empty()) {
            long value = 0;
            for (char c : portText) {
                if (!isDigit(c)) {
                    return false;
                }
                value = value * 10 + (c - '0');
                if (value > 65535) {
                    return false;
                }
            }
            url.port = static_cast<int>(value);
        }
    }
    if (hostText.empty()) {
        if (url.special || !url.username.empty() || !url.password.empty()) {
            return false;
        }
        url.host = "";
        return true;
    }
    url.host = url.special ? parseSpecialHost(hostText) : parseOpaqueHost(hostText);
    return url.host.has_value();
}

std::optional<ParsedURL> parseAbsoluteURL(std::string_view input) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && isBlank(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && isBlank(input.back())) {
        input.remove_suffix(1);
    }
    for (char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return std::nullopt;
        }
    }

    if (input.empty() || !isAlpha(input.front())) {
        return std::nullopt;
    }
    std::size_t colon = 1;
    while (colon < input.size() &&
           (isAlpha(input[colon]) || isDigit(input[colon]) || input[colon] == '+' ||
            input[colon] == '-' || input[colon] == '.')) {
        ++colon;
    }
    if (colon == input.size() || input[colon] != ':') {
        return std::nullopt;
    }
    ParsedURL url;
    url.scheme = lowered(input.substr(0, colon));
    url.special = isSpecialScheme(url.scheme);
    std::string_view rest = input.substr(colon + 1);

    // Fragment and query come off first: neither can end anything before it.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = encoded(rest.substr(hash + 1), kFragmentSet);
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> rawQuery;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        rawQuery = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    auto isSeparator = [&](char c) { return c == '/' || (url.special && c == '\\'); };
    auto takeAuthority = [&] {
        std::size_t end = 0;
        while (end < rest.size() && !isSeparator(rest[end])) {
            ++end;
        }
        const std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        return authority;
    };

    if (url.scheme == "file") {
        url.host = "";
        if (rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1])) {
            rest.remove_prefix(2);
            const std::string_view hostText = takeAuthority();
            if (!hostText.empty()) {
                url.host = parseSpecialHost(hostText);
                if (!url.host) {
                    return std::nullopt;
                }
                if (*url.host == "localhost") {
                    url.host = "";
                }
            }
        }
        url.path = parsePath(rest, true);
    } else if (url.special) {
        while (!rest.empty() && isSeparator(rest.front())) {
            rest.remove_prefix(1);
        }
        if (!parseAuthority(takeAuthority(), url)) {
            return std::nullopt;
        }
        url.path = parsePath(rest, true);
    } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        if (!parseAuthority(takeAuthority(), url)) {
            return std::nullopt;
        }
        url.path = parsePath(rest, false);
    } else if (!rest.empty() && rest.front() == '/') {
        url.path = parsePath(rest, false);
    } else {
        url.opaquePath = true;
        url.path = encoded(rest, kOpaqueSet);
    }

    if (rawQuery) {
        url.query = encoded(*rawQuery, url.special ? kSpecialQuerySet : kQuerySet);
    }
    return url;
}

std::string serialize(const ParsedURL& url) {
    std::string out = url.scheme + ':';
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) {
                out += ':' + url.password;
            }
            out += '@';
        }
        out += *url.host;
        if (url.port && url.port != defaultPort(url.scheme)) {
            out += ':' + std::to_string(*url.port);
        }
    } else if (!url.opaquePath && url.path.starts_with("//")) {
        // Without this the first path segment would read as a host.
        out += "/.";
    }
    out += url.path;
    if (url.query) {
        out += '?' + *url.query;
    }
    if (url.fragment) {
        out += '#' + *url.fragment;
    }
    return out;
}

}  // namespace

std::optional<URLParts> parseURLParts(std::string_view url) {
    auto parsed = parseAbsoluteURL(url);
    if (!parsed) {
        return std::nullopt;
    }
    return URLParts{parsed->scheme, parsed->host, parsed->port};
}

bool isLocalApplicationURL(const std::optional<std::string>& baseURL, std::string_view url) {
    if (!baseURL) {
        return false;
    }
    const auto base = parseURLParts(*baseURL);
    const auto candidate = parseURLParts(url);
    if (!base || !candidate) {
        return false;
    }
    return base->scheme == candidate->scheme && base->host == candidate->host &&
           base->port == candidate->port;
}

ActionOutcome decideNavigationAction(const std::optional<std::string>& baseURL,
                                     const NavigationAction& action) {
    if (!action.url || action.url->empty()) {
        return {ActionDecision::cancel, std::nullopt};
    }
    if (action.isDownload) {
        return {ActionDecision::download, std::nullopt};
    }
    if (!action.hasTargetFrame) {
        return {ActionDecision::cancel, externalOpenTarget(*action.url)};
    }
    if (isLocalApplicationURL(baseURL, *action.url)) {
        return {ActionDecision::allow, std::nullopt};
    }
    return {ActionDecision::cancel, externalOpenTarget(*action.url)};
}

ResponseDecision decideNavigationResponse(const NavigationResponse& response) {
    return response.canShowMIMEType && !response.isAttachment ? ResponseDecision::allow
                                                              : ResponseDecision::download;
}

bool isAttachmentDisposition(std::string_view contentDisposition) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::string_view type = contentDisposition.substr(0, contentDisposition.find(';'));
    while (!type.empty() && isBlank(type.front())) {
        type.remove_prefix(1);
    }
    while (!type.empty() && isBlank(type.back())) {
        type.remove_suffix(1);
    }
    return lowered(type) == "attachment";
}

std::optional<std::string> externalOpenTarget(std::string_view url) {
    auto parsed = parseAbsoluteURL(url);
    if (!parsed) {
        return std::nullopt;
    }
    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
        return std::nullopt;
    }
    return serialize(*parsed);
}

std::optional<std::string> newWindowTarget(std::string_view requestedURL) {
    if (requestedURL.empty()) {
        return std::nullopt;
    }
    return externalOpenTarget(requestedURL);
}

}  // namespace kalvento::window
