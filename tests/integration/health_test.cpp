// The start-up health check over real HTTP against the fixture server: when the
// window opens, when it must not, and how the polling behaves meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>

#include "launcher_harness.h"

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::regex kStartLine(R"(^--- Start Kalvento \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ---$)");

std::vector<FixtureRecord> healthRequests(const std::vector<FixtureRecord>& requests) {
    std::vector<FixtureRecord> health;
    std::copy_if(
        requests.begin(), requests.end(), std::back_inserter(health),
        [](const FixtureRecord& request) { return request.text({"url"}) == "/api/health"; });
    return health;
}

bool healthTimerRuns(LauncherHarness& harness) {
    return harness.delegate().checkingHealth();
}

struct VerdictCase {
    const char* name;
    const char* modes;
    bool opens;
    std::int64_t attemptsBeforeOpening;  // at least
    bool answers;                        // the fixture gets the requests at all
};

void PrintTo(const VerdictCase& verdict, std::ostream* out) {
    *out << verdict.name;
}

class HealthVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(HealthVerdict, DecidesWhetherTheWindowOpens) {
    const VerdictCase& verdict = GetParam();
    LauncherHarness harness(verdict.modes);
    auto& delegate = harness.delegate();
    harness.launch();

    if (verdict.opens) {
        ASSERT_TRUE(harness.spinUntil([&] { return delegate.administrationOpened(); }, 15s));
        EXPECT_GE(delegate.healthChecksSent(), verdict.attemptsBeforeOpening);
        EXPECT_TRUE(delegate.mainWindow());
        EXPECT_FALSE(healthTimerRuns(harness));
        std::int64_t attempts = delegate.healthChecksSent();
        harness.spinFor(1200ms);
        EXPECT_EQ(delegate.healthChecksSent(), attempts) << "polling went on after opening";
    } else {
        ASSERT_TRUE(harness.spinUntil([&] { return delegate.healthChecksSent() >= 5; }));
        std::int64_t attempts = delegate.healthChecksSent();
        harness.spinFor(1100ms);
        EXPECT_GT(delegate.healthChecksSent(), attempts);
        EXPECT_FALSE(delegate.administrationOpened());
        EXPECT_FALSE(delegate.mainWindow());
        EXPECT_TRUE(healthTimerRuns(harness));
        std::size_t asked = healthRequests(harness.fixtureRecords("request")).size();
        if (verdict.answers) {
            EXPECT_GE(asked, 3u) << "the verdict must come from real answers";
        } else {
            EXPECT_EQ(asked, 0u);
        }
    }
    EXPECT_TRUE(harness.desktop().modals.empty());

    delegate.terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HealthVerdict,
    ::testing::Values(VerdictCase{"Healthy", "healthy", true, 1, true},
                      VerdictCase{"MarkerNested", "marker-nested", true, 1, true},
                      VerdictCase{"HealthyAfterStartup", "healthy-after=1500", true, 3, true},
                      VerdictCase{"MarkerWithSpace", "marker-space", false, 0, true},
                      VerdictCase{"Status503", "status=503", false, 0, true},
                      VerdictCase{"NotUtf8", "non-utf8", false, 0, true},
                      VerdictCase{"OtherApplication", "no-marker", false, 0, true},
                      VerdictCase{"NotListening", "no-listen", false, 0, false}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST(LauncherHealth, PollsEveryHalfSecondFromTheLaunch) {
    LauncherHarness harness("healthy-after=60000");
    std::int64_t launched = epochMilliseconds();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().healthChecksSent() >= 6; }));

    std::vector<FixtureRecord> listening = harness.fixtureRecords("listening");
    std::vector<FixtureRecord> health = healthRequests(harness.fixtureRecords("request"));
    ASSERT_EQ(listening.size(), 1u);
    ASSERT_GE(health.size(), 3u);
    // The first poll goes out half a second after the launch; a server that was
    // slow to listen gets it at the first poll after that.
    // The bounds are loose where a loaded machine (the whole suite runs in
    // parallel, sometimes under the sanitizers) delays a timer; it never makes
    // one fire early. A late first tick is made up by the next one, which may
    // then follow sooner. The first tick waits longest: the window and the web
    // engine are made on the loop while the server starts (about 0.15 s on a
    // quiet machine, over a second with the whole suite under the sanitizers).
    EXPECT_GE(health[0].time - launched, 450);
    EXPECT_LE(health[0].time - std::max(launched + 500, listening[0].time), 2500);
    for (std::size_t i = 2; i < health.size(); ++i) {
        std::int64_t interval = health[i].time - health[i - 1].time;
        EXPECT_GE(interval, 400) << "between polls " << i - 1 << " and " << i;
        EXPECT_LE(interval, 1200) << "between polls " << i - 1 << " and " << i;
    }
    double average = static_cast<double>(health.back().time - health[1].time) /
                     static_cast<double>(health.size() - 2);
    EXPECT_NEAR(average, 500.0, 150.0);

    harness.delegate().terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

TEST(LauncherHealth, TwoHealthyAnswersOpenTheWindowOnce) {
    LauncherHarness harness("healthy");
    auto& delegate = harness.delegate();
    int windowsAdded = 0;
    platform::SignalConnection added(harness.application(), "window-added",
                                     G_CALLBACK(+[](GtkApplication*, GtkWindow*, gpointer count) {
                                         ++*static_cast<int*>(count);
                                     }),
                                     &windowsAdded);
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return !harness.fixtureRecords("listening").empty(); }));

    // Two polls in flight at once, both answered healthy.
    delegate.checkStartup();
    delegate.checkStartup();
    ASSERT_TRUE(harness.spinUntil([&] { return delegate.administrationOpened(); }));
    ASSERT_TRUE(harness.spinUntil(
        [&] { return healthRequests(harness.fixtureRecords("request")).size() >= 2; }));
    std::int64_t attempts = delegate.healthChecksSent();
    harness.spinFor(1200ms);

    EXPECT_EQ(windowsAdded, 1);
    EXPECT_TRUE(delegate.mainWindow());
    EXPECT_FALSE(healthTimerRuns(harness));
    EXPECT_EQ(delegate.healthChecksSent(), attempts);
    EXPECT_TRUE(harness.desktop().modals.empty());

    delegate.terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

TEST(LauncherHealth, AHealthyAnswerAfterTheQuitHasBegunOpensNothing) {
    // The server stays after the shutdown request, so the answer that was under
    // way when the quit began still arrives.
    LauncherHarness harness("health-delay=400,shutdown-keep-running");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil(
        [&] { return !healthRequests(harness.fixtureRecords("request")).empty(); }));
    delegate.stopAndQuit();
    ASSERT_TRUE(
        harness.spinUntil([&] { return !harness.fixtureRecords("health-answered").empty(); }));
    harness.spinFor(300ms);

    EXPECT_EQ(harness.fixtureRecords("health-answered")[0].number("status"), 200);
    EXPECT_FALSE(delegate.administrationOpened());
    EXPECT_FALSE(delegate.mainWindow());
    EXPECT_TRUE(harness.desktop().modals.empty());
    EXPECT_EQ(harness.desktop().quits, 0) << "still in the shutdown wait";
}

TEST(LauncherHealth, TheNotRespondingAlertComesOncePerStart) {
    // Requests time out after 0.7 s, two a second: when polling gives up, the
    // next one is still under way, and it fails past the limit too.
    LauncherHarness harness("hang");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return !harness.fixtureRecords("listening").empty(); }));
    // 56 polls at once, so the limit of 60 comes within seconds.
    for (int i = 0; i < 56; ++i) {
        delegate.checkStartup();
    }
    ASSERT_TRUE(harness.spinUntil([&] { return !harness.desktop().modals.empty(); }, 10s));
    EXPECT_GE(delegate.healthChecksSent(), 60);
    EXPECT_FALSE(healthTimerRuns(harness));
    // Past the last request's timeout, and then some more failing checks.
    harness.spinFor(1500ms);
    for (int i = 0; i < 3; ++i) {
        delegate.checkStartup();
    }
    harness.spinFor(1500ms);

    ASSERT_EQ(harness.desktop().modals.size(), 1u);
    EXPECT_EQ(harness.desktop().modals[0].informativeText,
              "De lokale server reageert niet. Bekijk het logbestand in de map Kalvento/logs.");
    EXPECT_FALSE(delegate.administrationOpened());

    delegate.terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

TEST(LauncherHealth, UnansweredRequestsTimeOutSideBySideWithoutLogging) {
    LauncherHarness harness("hang");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return !harness.fixtureRecords("listening").empty(); }));

    std::vector<std::optional<bool>> verdicts(2);
    std::vector<Clock::duration> durations(2);
    auto asked = Clock::now();
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        delegate.healthCheck(*delegate.serverAddress(), [&, i](bool healthy) {
            verdicts[i] = healthy;
            durations[i] = Clock::now() - asked;
        });
    }
    ASSERT_TRUE(harness.spinUntil([&] { return verdicts[0] && verdicts[1]; }, 5s));

    // Both gave up after 0.7 s: the second did not queue behind the first.
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        EXPECT_FALSE(*verdicts[i]);
        EXPECT_GE(durations[i], 650ms) << "request " << i;
        EXPECT_LE(durations[i], 1200ms) << "request " << i;
    }
    EXPECT_GE(healthRequests(harness.fixtureRecords("request")).size(), 2u);
    EXPECT_FALSE(delegate.administrationOpened());
    std::vector<std::string> lines = harness.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];

    delegate.terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

// A fixture server run by the test itself, as a foreign program on the port.
class ForeignServer {
  public:
    ForeignServer(std::uint16_t port, const fs::path& recordFile,
                  const std::string& modes = "squat") {
        // Everything is built before the fork: the test process has threads.
        std::vector<std::string> environment = {
            "PORT=" + std::to_string(port),
            "HOSTNAME=127.0.0.1",
            "KALVENTO_FIXTURE=" + modes,
            "KALVENTO_FIXTURE_RECORD=" + recordFile.string(),
        };
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::string node = KALVENTO_TEST_NODE;
        std::string script = KALVENTO_TEST_FIXTURES_DIR "/fixture_server.js";
        char* argv[] = {node.data(), script.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
    }
    ~ForeignServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

TEST(LauncherHealth, PortTakenBeforeTheServerBindsItIsNeverShown) {
    LauncherHarness harness("no-listen");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(delegate.serverAddress());
    auto port = static_cast<std::uint16_t>(
        std::stoi(delegate.serverAddress()->substr(delegate.serverAddress()->rfind(':') + 1)));

    fs::path squatterRecords = harness.root() / "squatter-records.jsonl";
    ForeignServer squatter(port, squatterRecords);
    ASSERT_GT(squatter.pid(), 0);
    ASSERT_TRUE(harness.spinUntil(
        [&] { return !parseFixtureRecords(readLines(squatterRecords), "listening").empty(); }));
    std::int64_t attempts = delegate.healthChecksSent();
    harness.spinFor(2500ms);

    // It answered healthy every time, and still nothing opened.
    EXPECT_GE(healthRequests(parseFixtureRecords(readLines(squatterRecords), "request")).size(),
              3u);
    EXPECT_GE(delegate.healthChecksSent(), attempts + 4);
    EXPECT_FALSE(delegate.administrationOpened());
    EXPECT_FALSE(delegate.mainWindow());
    EXPECT_TRUE(harness.desktop().modals.empty());

    delegate.terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

std::uint16_t portOf(const std::string& baseURL) {
    return static_cast<std::uint16_t>(std::stoi(baseURL.substr(baseURL.rfind(':') + 1)));
}

struct EndlessCase {
    const char* name;
    const char* childModes;
    const char* foreignModes;  // a foreign listener on the port, or none
};

void PrintTo(const EndlessCase& endless, std::ostream* out) {
    *out << endless.name;
}

class EndlessHealthAnswer : public ::testing::TestWithParam<EndlessCase> {};

// A health answer without end costs the launcher a few KiB and never counts as
// healthy: our child's is cut off at its limit, a stranger's is not read at all.
TEST_P(EndlessHealthAnswer, IsCutOffAndNeverOpensTheWindow) {
    const EndlessCase& endless = GetParam();
    LauncherHarness harness(endless.childModes);
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(delegate.serverAddress());
    fs::path records = harness.recordFile();
    std::optional<ForeignServer> foreign;
    if (endless.foreignModes != nullptr) {
        records = harness.root() / "foreign-records.jsonl";
        foreign.emplace(portOf(*delegate.serverAddress()), records, endless.foreignModes);
    }
    auto answers = [&] { return parseFixtureRecords(readLines(records), "endless"); };
    // The window and the web engine are made while the server starts (over a
    // second under the sanitizers): measure after.
    ASSERT_TRUE(harness.spinUntil([&] { return answers().size() >= 4; }, 15s));
    std::int64_t before = residentMemoryKiB();
    resetPeakResidentMemory();

    ASSERT_TRUE(harness.spinUntil([&] { return answers().size() >= 10; }, 15s));
    std::int64_t grown = peakResidentMemoryKiB() - before;
    std::cout << "resident memory " << before / 1024 << " MiB before, peak "
              << (before + grown) / 1024 << " MiB over " << answers().size() - 1
              << " endless answers\n";
    EXPECT_TRUE(!residentMemoryIsMeaningful || grown < 32 * 1024)
        << grown << " KiB more: the launcher read on";
    for (const FixtureRecord& answer : answers()) {
        // What the sockets between us buffer, not what a reader takes in 0.7 s.
        EXPECT_LT(answer.number("bytes").value_or(0), 16 << 20);
    }
    EXPECT_FALSE(delegate.administrationOpened());
    EXPECT_FALSE(delegate.mainWindow());
    EXPECT_TRUE(healthTimerRuns(harness));
    EXPECT_TRUE(harness.desktop().modals.empty());

    delegate.terminate();
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessHealthAnswer,
    ::testing::Values(EndlessCase{"OurChild", "health-endless", nullptr},
                      EndlessCase{"ForeignListener", "no-listen", "squat,health-endless"}),
    [](const ::testing::TestParamInfo<EndlessCase>& info) { return std::string(info.param.name); });

TEST(LauncherHealth, ProxySettingsOfTheSessionAreNotUsed) {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, "http://127.0.0.1:9", 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    LauncherHarness harness("healthy");
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));

    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    std::vector<FixtureRecord> requests = harness.fixtureRecords("request");
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const FixtureRecord& request) {
                                return request.text({"url"}) == "/api/system/shutdown";
                            }),
              1);
    EXPECT_TRUE(harness.spinUntilLogLine("Veilig afsluitverzoek verstuurd: 200.", 3s));
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

}  // namespace
}  // namespace kalvento::testing
