#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::window {

// One download's signals, reduced to the single outcome to act on. The engine reports an
// optional failure and then always a finish; some cut-off transfers only finish, which the byte
// count against the announced length exposes.
class DownloadTracker {
  public:
    struct Outcome {
        bool success;
        std::string errorDescription;

        bool operator==(const Outcome&) const = default;
    };

    // From the response; 0 means unknown, like a missing length.
    void setExpectedLength(std::optional<std::uint64_t> contentLength);
    void addReceived(std::uint64_t bytes);

    std::uint64_t received() const { return received_; }
    std::optional<std::uint64_t> expectedLength() const { return expected_; }
    bool decided() const { return decided_; }

    // The first terminal event decides; every later one returns nullopt.
    std::optional<Outcome> onFailed(std::string errorDescription);
    std::optional<Outcome> onFinished();

  private:
    std::optional<std::uint64_t> expected_;
    std::uint64_t received_ = 0;
    bool decided_ = false;
};

// The length to hold the received bytes against. With a content coding (gzip, br, ...) the header
// counts the encoded bytes while the engine reports decoded ones, so the length is not usable.
std::optional<std::uint64_t> expectedDownloadLength(std::optional<std::uint64_t> contentLength,
                                                    std::string_view contentEncoding);

std::string downloadLogLine(const DownloadTracker::Outcome& outcome);
std::string downloadFailureAlertText(const std::string& description);

}  // namespace kalvento::window
