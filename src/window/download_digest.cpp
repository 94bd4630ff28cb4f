#include "window/download_digest.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>

namespace kalvento::window {

namespace {

std::string_view trimmed(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isBase64Character(char c) {
    return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
}

// ":BASE64:" as its bytes; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> byteSequence(std::string_view value) {
    if (value.size() < 2 || value.front() != ':' || value.back() != ':') {
        return std::nullopt;
    }
    std::string text(value.substr(1, value.size() - 2));
    for (char c : text) {
        if (!isBase64Character(c)) {
            return std::nullopt;
        }
    }
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    std::vector<std::uint8_t> bytes(decoded, decoded + length);
    g_free(decoded);
    return bytes;
}

bool isCodingIdentity(std::string_view encoding) {
    encoding = trimmed(encoding);
    if (encoding.empty()) {
        return true;
    }
    return encoding.size() == 8 && g_ascii_strncasecmp(encoding.data(), "identity", 8) == 0;
}

}  // namespace

std::optional<DownloadDigest> parseDigestField(std::string_view field) {
    std::optional<DownloadDigest> sha512;
    while (!field.empty()) {
        // Byte sequences hold no comma, so members split at every one.
        const std::size_t comma = field.find(',');
        std::string_view member = field.substr(0, comma);
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);

        member = trimmed(member.substr(0, member.find(';')));
        const std::size_t equals = member.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string key(trimmed(member.substr(0, equals)));
        for (char& c : key) {
            c = g_ascii_tolower(c);
        }
        std::optional<std::vector<std::uint8_t>> bytes =
            byteSequence(trimmed(member.substr(equals + 1)));
        if (!bytes) {
            continue;
        }
        if (key == "sha-256" && bytes->size() == 32) {
            return DownloadDigest{DownloadDigest::Algorithm::sha256, std::move(*bytes)};
        }
        if (key == "sha-512" && bytes->size() == 64 && !sha512) {
            sha512 = DownloadDigest{DownloadDigest::Algorithm::sha512, std::move(*bytes)};
        }
    }
    return sha512;
}

std::optional<DownloadDigest> expectedDownloadDigest(std::string_view contentDigest,
                                                     std::string_view reprDigest,
                                                     std::string_view contentEncoding) {
    if (!isCodingIdentity(contentEncoding)) {
        return std::nullopt;
    }
    if (std::optional<DownloadDigest> digest = parseDigestField(contentDigest)) {
        return digest;
    }
    return parseDigestField(reprDigest);
}

std::optional<std::vector<std::uint8_t>> digestOfFile(int descriptor,
                                                      DownloadDigest::Algorithm algorithm,
                                                      const std::atomic<bool>* cancelled) {
    GChecksum* checksum = g_checksum_new(
        algorithm == DownloadDigest::Algorithm::sha256 ? G_CHECKSUM_SHA256 : G_CHECKSUM_SHA512);
    // Large reads: the whole cost is the hash, and a stop is noticed within about a millisecond.
    std::vector<std::uint8_t> buffer(1 << 18);
    bool readAll = false;
    while (cancelled == nullptr || !cancelled->load(std::memory_order_relaxed)) {
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count == 0) {
            readAll = true;
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        g_checksum_update(checksum, buffer.data(), count);
    }
    std::optional<std::vector<std::uint8_t>> result;
    if (readAll) {
        std::vector<std::uint8_t> bytes(64);
        gsize length = bytes.size();
        g_checksum_get_digest(checksum, bytes.data(), &length);
        bytes.resize(length);
        result = std::move(bytes);
    }
    g_checksum_free(checksum);
    return result;
}

std::string checkFileDigest(int descriptor, const DownloadDigest& digest,
                            const std::atomic<bool>* cancelled) {
    std::optional<std::vector<std::uint8_t>> actual =
        digestOfFile(descriptor, digest.algorithm, cancelled);
    if (!actual) {
        return "Het gedownloade bestand kon niet worden gelezen.";
    }
    if (*actual != digest.bytes) {
        return "De inhoud van het bestand komt niet overeen met de controlesom van de server; de "
               "download is onvolledig of beschadigd.";
    }
    return "";
}

}  // namespace kalvento::window
