#include "launcher/update_feed.h"

#include <gtest/gtest.h>

namespace kalvento::launcher {
namespace {

using platform::AlertStyle;
using platform::DialogSpec;
using Version = std::vector<int>;

TEST(UpdateFeedTest, ParsesVersionsStrictly) {
    const struct {
        const char* text;
        std::optional<Version> expected;
    } cases[] = {
        {"1", Version{1}},
        {"1.2", Version{1, 2}},
        {"0.1.0", Version{0, 1, 0}},
        {"1.2.3.4", Version{1, 2, 3, 4}},
        {"v1.2", Version{1, 2}},
        {"10.020", Version{10, 20}},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"V1.2", std::nullopt},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1.a", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.-2", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseVersion(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(UpdateFeedTest, ComparesVersionsComponentWise) {
    const struct {
        Version a, b;
        int expected;
    } cases[] = {
        {{0, 2, 0}, {0, 1, 0}, 1}, {{0, 1, 0}, {0, 2, 0}, -1}, {{0, 1, 0}, {0, 1, 0}, 0},
        {{1, 2}, {1, 2, 0, 0}, 0}, {{1, 2, 0, 1}, {1, 2}, 1},  {{1}, {1, 0, 1}, -1},
        {{0, 10}, {0, 9}, 1},  // numeric, not textual
        {{2}, {1, 99, 99}, 1},
    };
    for (const auto& c : cases) {
        const int result = compareVersions(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.expected)
            << formatVersion(c.a) << " vs " << formatVersion(c.b);
    }
}

TEST(UpdateFeedTest, ParsesFeed) {
    const struct {
        const char* json;
        std::optional<UpdateFeed> expected;
    } cases[] = {
        {R"({"version":"0.2.0","url":"https://example.org/download"})",
         UpdateFeed{{0, 2, 0}, "https://example.org/download"}},
        {R"({"version":"v3","notes":"ignored"})", UpdateFeed{{3}, std::nullopt}},
        {R"({"url":"https://example.org/download"})", std::nullopt},
        {R"({"version":"0.2.0")", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {R"(["0.2.0"])", std::nullopt},
        {R"("0.2.0")", std::nullopt},
        {R"({"version":2})", std::nullopt},
        {R"({"version":null})", std::nullopt},
        {R"({"version":"two"})", std::nullopt},
        {R"({"version":"0.2.0","url":42})", std::nullopt},
        {R"({"version":"0.2.0","url":{"href":"https://example.org"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseUpdateFeed(c.json), c.expected) << c.json;
    }
}

TEST(UpdateFeedTest, JudgesResponse) {
    const char* newer = R"({"version":"0.2.0","url":"https://example.org/download"})";
    const struct {
        unsigned status;
        const char* body;
        bool truncated;
        UpdateVerdict verdict;
        const char* reason;
    } cases[] = {
        {200, newer, false, UpdateVerdict::newer, ""},
        {200, R"({"version":"0.1"})", false, UpdateVerdict::upToDate, ""},
        {200, R"({"version":"0.0.9"})", false, UpdateVerdict::upToDate, ""},
        {203, newer, false, UpdateVerdict::newer, ""},
        {200, newer, true, UpdateVerdict::failed, "ongeldig antwoord van de updateserver"},
        {200, "<html>", false, UpdateVerdict::failed, "ongeldig antwoord van de updateserver"},
        {204, "", false, UpdateVerdict::failed, "ongeldig antwoord van de updateserver"},
        {500, newer, false, UpdateVerdict::failed, "de updateserver antwoordde met status 500"},
        {404, "", false, UpdateVerdict::failed, "de updateserver antwoordde met status 404"},
        {304, "", false, UpdateVerdict::failed, "de updateserver antwoordde met status 304"},
    };
    for (const auto& c : cases) {
        const UpdateOutcome outcome = judgeUpdateResponse(c.status, c.body, c.truncated, "0.1.0");
        EXPECT_EQ(outcome.verdict, c.verdict) << c.status << ' ' << c.body;
        EXPECT_EQ(outcome.failureReason, c.reason) << c.status << ' ' << c.body;
        EXPECT_EQ(outcome.feed.has_value(), c.verdict != UpdateVerdict::failed);
    }
}

TEST(UpdateFeedTest, DialogForEachVerdict) {
    const auto feed = [](Version version, std::optional<std::string> url) {
        return std::optional<UpdateFeed>(UpdateFeed{std::move(version), std::move(url)});
    };
    const std::vector<std::string> ok = {"OK"};
    const std::vector<std::string> openOrLater = {"Downloadpagina openen", "Later"};
    const std::string newerText =
        "Er is een nieuwe versie van Kalvento beschikbaar: 0.2.0. U gebruikt versie 0.1.0.";
    const struct {
        const char* name;
        UpdateVerdict verdict;
        std::optional<UpdateFeed> feed;
        std::string reason;
        DialogSpec expected;
        std::optional<std::string> page;
    } cases[] = {
        {"up to date",
         UpdateVerdict::upToDate,
         feed({0, 1, 0}, "https://example.org/download"),
         "",
         {AlertStyle::informational, "Kalvento",
          "U gebruikt de nieuwste versie van Kalvento (0.1.0).", ok, std::nullopt},
         std::nullopt},
        {"newer with https page",
         UpdateVerdict::newer,
         feed({0, 2, 0}, "https://example.org/download"),
         "",
         {AlertStyle::informational, "Kalvento", newerText, openOrLater, std::nullopt},
         "https://example.org/download"},
        {"newer with http page",
         UpdateVerdict::newer,
         feed({0, 2, 0}, "HTTP://example.org/download"),
         "",
         {AlertStyle::informational, "Kalvento", newerText, openOrLater, std::nullopt},
         "HTTP://example.org/download"},
        {"newer without a page",
         UpdateVerdict::newer,
         feed({1, 0}, std::nullopt),
         "",
         {AlertStyle::informational, "Kalvento",
          "Er is een nieuwe versie van Kalvento beschikbaar: 1.0. U gebruikt versie 0.1.0.", ok,
          std::nullopt},
         std::nullopt},
        {"newer with file page",
         UpdateVerdict::newer,
         feed({0, 2, 0}, "file:///x"),
         "",
         {AlertStyle::informational, "Kalvento", newerText, ok, std::nullopt},
         std::nullopt},
        {"newer with javascript page",
         UpdateVerdict::newer,
         feed({0, 2, 0}, "javascript:alert(1)"),
         "",
         {AlertStyle::informational, "Kalvento", newerText, ok, std::nullopt},
         std::nullopt},
        {"newer with hostless page",
         UpdateVerdict::newer,
         feed({0, 2, 0}, "https:///download"),
         "",
         {AlertStyle::informational, "Kalvento", newerText, ok, std::nullopt},
         std::nullopt},
        {"newer with relative page",
         UpdateVerdict::newer,
         feed({0, 2, 0}, "/download"),
         "",
         {AlertStyle::informational, "Kalvento", newerText, ok, std::nullopt},
         std::nullopt},
        {"failed",
         UpdateVerdict::failed,
         std::nullopt,
         "de updateserver antwoordde met status 500",
         {AlertStyle::critical, "Kalvento",
          "Controleren op updates is mislukt: de updateserver antwoordde met status 500", ok,
          std::nullopt},
         std::nullopt},
        {"not configured",
         UpdateVerdict::notConfigured,
         std::nullopt,
         "",
         {AlertStyle::informational, "Kalvento",
          "Automatische updates zijn voor deze installatie niet ingesteld.", ok, std::nullopt},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DialogSpec dialog = updateDialog(c.verdict, "0.1.0", c.feed, c.reason);
        EXPECT_EQ(dialog.style, c.expected.style);
        EXPECT_EQ(dialog.messageText, c.expected.messageText);
        EXPECT_EQ(dialog.informativeText, c.expected.informativeText);
        EXPECT_EQ(dialog.buttons, c.expected.buttons);
        EXPECT_EQ(dialog.textField, std::nullopt);
        EXPECT_EQ(offeredDownloadPage(c.verdict, c.feed), c.page);
    }
}

}  // namespace
}  // namespace kalvento::launcher
