#include "window/download_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvento::window {
namespace {

using Outcome = DownloadTracker::Outcome;

// Events in the order the engine may deliver them; the outcomes acted on.
enum class Event { failed, finished };

std::vector<Outcome> run(DownloadTracker& tracker, const std::vector<Event>& events) {
    std::vector<Outcome> acted;
    for (Event event : events) {
        auto outcome = event == Event::failed ? tracker.onFailed("Verbinding verbroken")
                                              : tracker.onFinished();
        if (outcome) {
            acted.push_back(*outcome);
        }
    }
    return acted;
}

TEST(DownloadTracker, ExactlyOneOutcomePerDownload) {
    struct Case {
        const char* label;
        std::vector<Event> events;
        Outcome expected;
    };
    const Outcome failure{false, "Verbinding verbroken"};
    const Case cases[] = {
        {"failed then finished", {Event::failed, Event::finished}, failure},
        {"finished alone", {Event::finished}, {true, ""}},
        {"late failure after finish", {Event::finished, Event::failed}, {true, ""}},
        {"repeated finish", {Event::finished, Event::finished}, {true, ""}},
        {"failed twice", {Event::failed, Event::failed, Event::finished}, failure},
    };
    for (const Case& c : cases) {
        DownloadTracker tracker;
        tracker.setExpectedLength(10);
        tracker.addReceived(10);
        const auto acted = run(tracker, c.events);
        ASSERT_EQ(acted.size(), 1u) << c.label;
        EXPECT_EQ(acted[0], c.expected) << c.label;
    }
}

TEST(DownloadTracker, FinishIsHeldAgainstTheAnnouncedLength) {
    struct Case {
        std::optional<std::uint64_t> expected;
        std::vector<std::uint64_t> chunks;
        Outcome outcome;
    };
    const Case cases[] = {
        {100, {60, 40}, {true, ""}},
        {100, {30, 30}, {false, "De download is onvolledig (60 van 100 bytes ontvangen)."}},
        {100, {}, {false, "De download is onvolledig (0 van 100 bytes ontvangen)."}},
        {100, {70, 70}, {false, "De download is onvolledig (140 van 100 bytes ontvangen)."}},
        {std::nullopt, {60}, {true, ""}},
        {0, {60}, {true, ""}},
        {std::nullopt, {}, {true, ""}},
        {5'000'000'000, {4'000'000'000, 1'000'000'000}, {true, ""}},
    };
    for (const Case& c : cases) {
        DownloadTracker tracker;
        tracker.setExpectedLength(c.expected);
        for (std::uint64_t chunk : c.chunks) {
            tracker.addReceived(chunk);
        }
        EXPECT_EQ(tracker.onFinished(), c.outcome) << c.expected.value_or(0);
        EXPECT_EQ(tracker.onFailed("te laat"), std::nullopt);
    }
}

TEST(DownloadTracker, EncodedBodiesHaveNoUsableLength) {
    EXPECT_EQ(expectedDownloadLength(100, ""), 100u);
    EXPECT_EQ(expectedDownloadLength(100, " Identity "), 100u);
    EXPECT_EQ(expectedDownloadLength(100, "gzip"), std::nullopt);
    EXPECT_EQ(expectedDownloadLength(100, "br"), std::nullopt);
    EXPECT_EQ(expectedDownloadLength(std::nullopt, ""), std::nullopt);
}

TEST(DownloadTracker, Texts) {
    EXPECT_EQ(downloadLogLine({true, ""}), "Download vanuit het appvenster voltooid.");
    EXPECT_EQ(downloadLogLine({false, "Schijf vol"}),
              "Download vanuit het appvenster mislukt: Schijf vol");
    EXPECT_EQ(downloadFailureAlertText("Schijf vol"),
              "Het bestand kon niet worden gedownload.\n\nSchijf vol");
}

}  // namespace
}  // namespace kalvento::window
