// Quitting: the polite request to the server, the bounded wait for it to go,
// the forced stop, and the plain terminate path that asks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>

#include "launcher_harness.h"

namespace kalvento::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kForcedStop =
    "De lokale server reageerde niet op het afsluitverzoek en wordt geforceerd gestopt.";

std::vector<FixtureRecord> requestsTo(LauncherHarness& harness, const std::string& url) {
    std::vector<FixtureRecord> matching;
    for (FixtureRecord& request : harness.fixtureRecords("request")) {
        if (request.text({"url"}) == url) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool startsWithAny(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

void openWindow(LauncherHarness& harness) {
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }, 15s));
}

TEST(LauncherShutdown, ObedientServerStopsAtOnceAndQuitTwiceQuitsOnce) {
    LauncherHarness harness("healthy");
    ASSERT_NO_FATAL_FAILURE(openWindow(harness));

    harness.delegate().stopAndQuit();
    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    std::int64_t quitAt = epochMilliseconds();
    // The answer is in the log by the time the application ends, even though
    // the wait noticed the server's exit at once.
    EXPECT_TRUE(contains(harness.logLines(), "Veilig afsluitverzoek verstuurd: 200."));
    harness.spinFor(300ms);

    std::vector<FixtureRecord> shutdowns = requestsTo(harness, "/api/system/shutdown");
    ASSERT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(shutdowns[0].text({"method"}), "POST");
    EXPECT_EQ(shutdowns[0].text({"headers", "x-administration-launcher-token"}),
              harness.delegate().serverToken());
    // What a server that refuses other addresses and other sites' posts lets through.
    for (const FixtureRecord& request : harness.fixtureRecords("request")) {
        EXPECT_EQ("http://" + request.text({"headers", "host"}).value_or(""),
                  *harness.delegate().serverAddress())
            << *request.text({"url"});
        EXPECT_FALSE(request.text({"headers", "origin"})) << *request.text({"url"});
    }
    std::vector<FixtureRecord> exits = harness.fixtureRecords("exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].number("code"), 0);
    // The exit is noticed at once, not at the end of the five-second wait.
    EXPECT_LE(quitAt - exits[0].time, 300);
    EXPECT_TRUE(harness.fixtureRecords("signal").empty());

    EXPECT_EQ(harness.desktop().quits, 1);
    EXPECT_TRUE(harness.desktop().modals.empty());
    std::vector<std::string> lines = harness.logLines();
    EXPECT_FALSE(contains(lines, kForcedStop));
    EXPECT_FALSE(startsWithAny(lines, "De lokale server is onverwacht gestopt"));
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

struct StubbornCase {
    const char* name;
    const char* modes;
    std::string firstLine;
    std::chrono::milliseconds firstLineAfter;  // about
};

void PrintTo(const StubbornCase& stubborn, std::ostream* out) {
    *out << stubborn.name;
}

class StubbornServer : public ::testing::TestWithParam<StubbornCase> {};

TEST_P(StubbornServer, IsStoppedByForceAfterFiveSecondsWhileTheLoopRuns) {
    const StubbornCase& stubborn = GetParam();
    LauncherHarness harness(stubborn.modes);
    ASSERT_NO_FATAL_FAILURE(openWindow(harness));

    // The main loop keeps its pace during the wait.
    std::vector<Clock::time_point> ticks;
    unsigned ticker = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            static_cast<std::vector<Clock::time_point>*>(data)->push_back(Clock::now());
            return G_SOURCE_CONTINUE;
        },
        &ticks);

    auto asked = Clock::now();
    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntilLogLine(stubborn.firstLine, 5s));
    auto firstLineAt = Clock::now() - asked;
    EXPECT_NEAR(std::chrono::duration<double>(firstLineAt).count(),
                std::chrono::duration<double>(stubborn.firstLineAfter).count(), 0.5);
    EXPECT_EQ(harness.desktop().quits, 0);

    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }, 10s));
    auto quitAfter = Clock::now() - asked;
    g_source_remove(ticker);
    EXPECT_GE(quitAfter, 4900ms);
    EXPECT_LE(quitAfter, 6500ms);

    ASSERT_GE(ticks.size(), 2u);
    EXPECT_GE(ticks.size(), 60u) << "the main loop stalled during the wait";
    Clock::duration longestGap{};
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    }
    EXPECT_LT(longestGap, 300ms);

    EXPECT_TRUE(harness.spinUntilFixturesGone());
    std::vector<std::string> lines = harness.logLines();
    EXPECT_TRUE(contains(lines, kForcedStop));
    EXPECT_FALSE(startsWithAny(lines, "De lokale server is onverwacht gestopt"));
    std::vector<FixtureRecord> signals = harness.fixtureRecords("signal");
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].text({"signal"}), "SIGTERM");
    EXPECT_EQ(requestsTo(harness, "/api/system/shutdown").size(), 1u);
    EXPECT_TRUE(harness.desktop().modals.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StubbornServer,
    ::testing::Values(StubbornCase{"NoAnswer", "healthy,ignore-shutdown",
                                   std::string("Veilig afsluitverzoek mislukte: ") +
                                       g_strerror(ETIMEDOUT),
                                   2000ms},
                      StubbornCase{"AnswersButStays", "healthy,shutdown-keep-running",
                                   "Veilig afsluitverzoek verstuurd: 200.", 0ms}),
    [](const ::testing::TestParamInfo<StubbornCase>& info) {
        return std::string(info.param.name);
    });

TEST(LauncherShutdown, ASignalDuringTheQuitCallsOffTheStartThatCameInMeanwhile) {
    // The session ends (SIGTERM at logout) while the quit waits for a server that stays: the
    // start that came in meanwhile is not made into a session that is going away.
    LauncherHarness harness("healthy,shutdown-keep-running");
    ASSERT_NO_FATAL_FAILURE(openWindow(harness));
    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntilLogLine("Veilig afsluitverzoek verstuurd: 200.", 5s));
    EXPECT_TRUE(harness.delegate().applicationShouldHandleReopen(true));
    harness.delegate().terminateWithoutStartingAgain();
    EXPECT_EQ(harness.desktop().quits, 1);
    EXPECT_FALSE(harness.delegate().startsAgainAfterQuit());
    EXPECT_EQ(harness.delegate().quitPhase(), launcher::QuitPhase::terminating);
    EXPECT_TRUE(harness.spinUntilFixturesGone(10s));
}

// The answer's status is all the launcher wants: an endless body is never read,
// so neither the memory nor the quit waits for it.
TEST(LauncherShutdown, AnEndlessAnswerIsLoggedByItsStatusAndLeftUnread) {
    LauncherHarness harness("healthy,shutdown-endless");
    ASSERT_NO_FATAL_FAILURE(openWindow(harness));
    std::int64_t before = residentMemoryKiB();
    resetPeakResidentMemory();

    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    std::int64_t grown = peakResidentMemoryKiB() - before;
    std::cout << "resident memory " << before / 1024 << " MiB before the quit, peak "
              << (before + grown) / 1024 << " MiB\n";
    EXPECT_TRUE(!residentMemoryIsMeaningful || grown < 32 * 1024)
        << grown << " KiB more: the launcher read the answer";
    EXPECT_TRUE(harness.spinUntilFixturesGone());
    std::vector<std::string> lines = harness.logLines();
    EXPECT_TRUE(contains(lines, "Veilig afsluitverzoek verstuurd: 200."));
    EXPECT_FALSE(contains(lines, kForcedStop));
    std::vector<FixtureRecord> answers = harness.fixtureRecords("endless");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_LT(answers[0].number("bytes").value_or(0), 16 << 20);
    std::vector<FixtureRecord> exits = harness.fixtureRecords("exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].number("code"), 0);
    EXPECT_TRUE(harness.fixtureRecords("signal").empty());
}

TEST(LauncherShutdown, QuitDuringStartupStopsThePolling) {
    LauncherHarness harness("healthy-after=10000");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return requestsTo(harness, "/api/health").size() >= 2; }));

    std::int64_t quitAt = epochMilliseconds();
    delegate.stopAndQuit();
    EXPECT_FALSE(delegate.checkingHealth());
    std::int64_t attempts = delegate.healthChecksSent();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    harness.spinFor(1200ms);

    EXPECT_EQ(delegate.healthChecksSent(), attempts);
    for (const FixtureRecord& health : requestsTo(harness, "/api/health")) {
        // One sent just before the quit may still be on its way.
        EXPECT_LT(health.time, quitAt + 100) << "a poll after the quit";
    }
    EXPECT_EQ(requestsTo(harness, "/api/system/shutdown").size(), 1u);
    EXPECT_TRUE(harness.fixtureRecords("signal").empty());
    EXPECT_FALSE(delegate.administrationOpened());
    EXPECT_TRUE(harness.desktop().modals.empty());
    EXPECT_FALSE(contains(harness.logLines(), kForcedStop));
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

TEST(LauncherShutdown, PlainTerminateAsksNothingAndSignalsTheServer) {
    LauncherHarness harness("healthy");
    ASSERT_NO_FATAL_FAILURE(openWindow(harness));
    std::vector<std::string> linesBefore = harness.logLines();

    harness.delegate().terminate();
    EXPECT_EQ(harness.desktop().quits, 1);
    EXPECT_TRUE(harness.spinUntilFixturesGone());
    harness.spinFor(300ms);

    std::vector<FixtureRecord> signals = harness.fixtureRecords("signal");
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].text({"signal"}), "SIGTERM");
    EXPECT_TRUE(requestsTo(harness, "/api/system/shutdown").empty());
    EXPECT_EQ(harness.logLines(), linesBefore);
    EXPECT_TRUE(harness.desktop().modals.empty());
    EXPECT_EQ(harness.desktop().quits, 1);
}

}  // namespace
}  // namespace kalvento::testing
