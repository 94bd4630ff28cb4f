#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::window {

// A checksum the server announced for a download's bytes.
struct DownloadDigest {
    enum class Algorithm { sha256, sha512 };
    Algorithm algorithm = Algorithm::sha256;
    std::vector<std::uint8_t> bytes;

    bool operator==(const DownloadDigest&) const = default;
};

// Reads a Content-Digest or Repr-Digest field value (RFC 9530: a structured dictionary such as
// `sha-256=:BASE64:, sha-512=:BASE64:`): the sha-256 member, else sha-512. Keys are matched
// without regard to case, parameters after ';' are ignored. nullopt when neither is present or its
// value is not a byte sequence of that algorithm's length; other algorithms are not checked.
std::optional<DownloadDigest> parseDigestField(std::string_view field);

// The digest to hold the saved file against, from the response's headers (empty text: absent).
// Content-Digest first, else Repr-Digest; with a content coding the engine saves decoded bytes
// that neither covers, so there is then nothing to check.
std::optional<DownloadDigest> expectedDownloadDigest(std::string_view contentDigest,
                                                     std::string_view reprDigest,
                                                     std::string_view contentEncoding);

// The digest of the file open as descriptor, read from where it stands to its end; nullopt when
// it cannot be read, or once cancelled is set (looked at between blocks). Safe on any thread.
std::optional<std::vector<std::uint8_t>> digestOfFile(int descriptor,
                                                      DownloadDigest::Algorithm algorithm,
                                                      const std::atomic<bool>* cancelled = nullptr);

// Why the file open as descriptor does not hold the bytes digest stands for (Dutch), or "" when
// it does. Safe on any thread; cancelled as for digestOfFile.
std::string checkFileDigest(int descriptor, const DownloadDigest& digest,
                            const std::atomic<bool>* cancelled = nullptr);

}  // namespace kalvento::window
