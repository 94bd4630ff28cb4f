#include "window/download_tracker.h"

#include <utility>

namespace kalvento::window {

void DownloadTracker::setExpectedLength(std::optional<std::uint64_t> contentLength) {
    expected_ = contentLength == std::uint64_t{0} ? std::nullopt : contentLength;
}

void DownloadTracker::addReceived(std::uint64_t bytes) {
    received_ += bytes;
}

std::optional<DownloadTracker::Outcome> DownloadTracker::onFailed(std::string errorDescription) {
    if (std::exchange(decided_, true)) {
        return std::nullopt;
    }
    return Outcome{false, std::move(errorDescription)};
}

std::optional<DownloadTracker::Outcome> DownloadTracker::onFinished() {
    if (std::exchange(decided_, true)) {
        return std::nullopt;
    }
    if (expected_ && received_ != *expected_) {
        return Outcome{false, "De download is onvolledig (" + std::to_string(received_) + " van " +
                                  std::to_string(*expected_) + " bytes ontvangen)."};
    }
    return Outcome{true, ""};
}

std::optional<std::uint64_t> expectedDownloadLength(std::optional<std::uint64_t> contentLength,
                                                    std::string_view contentEncoding) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!contentEncoding.empty() && isBlank(contentEncoding.front())) {
        contentEncoding.remove_prefix(1);
    }
    while (!contentEncoding.empty() && isBlank(contentEncoding.back())) {
        contentEncoding.remove_suffix(1);
    }
    std::string coding(contentEncoding);
    for (char& c : coding) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (!coding.empty() && coding != "identity") {
        return std::nullopt;
    }
    return contentLength;
}

std::string downloadLogLine(const DownloadTracker::Outcome& outcome) {
    if (outcome.success) {
        return "Download vanuit het appvenster voltooid.";
    }
    return "Download vanuit het appvenster mislukt: " + outcome.errorDescription;
}

std::string downloadFailureAlertText(const std::string& description) {
    return "Het bestand kon niet worden gedownload.\n\n" + description;
}

}  // namespace kalvento::window
