// The start sequence's failures as the user meets them: one critical dialog,
// the application ends, and nothing is left running or half made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>

#include "launcher/status_item.h"
#include "launcher_harness.h"
#include "server/child_process.h"

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNotStarted = "Kalvento kon niet worden gestart.\n\n";
const std::regex kStartLine(R"(^--- Start Kalvento \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ---$)");

// The one dialog a failed start shows.
void expectSingleStartFailure(LauncherHarness& harness, const std::string& reason) {
    const auto& modals = harness.desktop().modals;
    ASSERT_EQ(modals.size(), 1u);
    EXPECT_EQ(modals[0].style, platform::AlertStyle::critical);
    EXPECT_EQ(modals[0].messageText, "Kalvento");
    EXPECT_EQ(modals[0].informativeText, kNotStarted + reason);
    EXPECT_EQ(modals[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(harness.desktop().quits, 1);
    EXPECT_FALSE(harness.delegate().mainWindow());
    EXPECT_FALSE(harness.delegate().administrationOpened());
    EXPECT_FALSE(harness.delegate().checkingHealth());
}

TEST(LauncherStart, MissingRuntimeStopsBeforeAnythingIsMade) {
    LauncherHarness harness;
    fs::remove(harness.bundleResources() / "runtime" / "node");

    harness.launch();

    expectSingleStartFailure(harness,
                             "De programmabestanden zijn onvolledig. Installeer Kalvento opnieuw.");
    EXPECT_FALSE(fs::exists(harness.storageRoot()));
    EXPECT_FALSE(harness.delegate().hasStatusItem());
    EXPECT_FALSE(harness.delegate().serverStarted());
    EXPECT_TRUE(harness.records().empty());
}

// Sockets bound for the life of the test.
class HeldPorts {
  public:
    HeldPorts(int first, int last) {
        for (int port = first; port <= last; ++port) {
            int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A port someone else already holds is just as taken.
            if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                ::listen(descriptor, 1);
            }
            descriptors_.push_back(descriptor);
        }
    }
    ~HeldPorts() {
        for (int descriptor : descriptors_) {
            ::close(descriptor);
        }
    }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;

  private:
    std::vector<int> descriptors_;
};

TEST(LauncherStart, NoFreePortAfterTheFoldersAreMade) {
    HeldPorts held(3210, 3219);
    LauncherHarness harness;

    harness.launch();

    expectSingleStartFailure(harness, "Geen vrije lokale poort gevonden tussen 3210 en 3219.");
    for (const char* folder : {"data", "backups", "logs"}) {
        EXPECT_TRUE(fs::is_directory(harness.storageRoot() / folder)) << folder;
    }
    EXPECT_FALSE(fs::exists(harness.logFile()));
    EXPECT_FALSE(harness.delegate().hasStatusItem());
    EXPECT_FALSE(harness.delegate().serverAddress());
    EXPECT_FALSE(harness.delegate().serverStarted());
    EXPECT_TRUE(harness.records().empty());
}

TEST(LauncherStart, StorageFolderBlockedByAFileShowsTheSystemText) {
    LauncherHarness harness;
    fs::create_directories(harness.storageRoot());
    std::ofstream(harness.storageRoot() / "data") << "not a folder";

    harness.launch();

    expectSingleStartFailure(
        harness, (harness.storageRoot() / "data").string() + ": " + g_strerror(ENOTDIR));
    EXPECT_TRUE(fs::is_regular_file(harness.storageRoot() / "data"));
    EXPECT_FALSE(fs::exists(harness.storageRoot() / "backups"));
    EXPECT_FALSE(fs::exists(harness.storageRoot() / "logs"));
    EXPECT_FALSE(harness.delegate().serverStarted());
}

TEST(LauncherStart, SecondLauncherOnTheSameStorageIsRefused) {
    LauncherHarness first;
    first.launch();
    ASSERT_TRUE(first.spinUntil([&] { return !first.fixtureRecords("start").empty(); }));

    // A second delegate in the same process (one GtkApplication per process can
    // own the bus path), with a record file of its own to catch a second server.
    fs::path secondRecords = first.root() / "second-records.jsonl";
    ::setenv("KALVENTO_FIXTURE_RECORD", secondRecords.c_str(), 1);
    RecordingDesktop secondDesktop;
    auto second = std::make_shared<launcher::AdministrationAppDelegate>(launcher::LauncherContext{
        .application = first.application(),
        .desktop = &secondDesktop,
        .resourceFolder = first.bundleResources(),
        .environment = std::nullopt,
    });
    second->applicationDidFinishLaunching();

    ASSERT_EQ(secondDesktop.modals.size(), 1u);
    EXPECT_EQ(secondDesktop.modals[0].style, platform::AlertStyle::critical);
    EXPECT_EQ(secondDesktop.modals[0].messageText, "Kalvento");
    EXPECT_EQ(secondDesktop.modals[0].informativeText, kNotStarted + "Kalvento is al gestart.");
    EXPECT_EQ(secondDesktop.quits, 1);
    EXPECT_FALSE(second->serverStarted());
    EXPECT_FALSE(second->hasStatusItem());
    first.spinFor(300ms);
    EXPECT_FALSE(fs::exists(secondRecords)) << "a second server was started";

    // The first one carries on untouched, with one start in its log.
    ASSERT_TRUE(first.spinUntil([&] { return first.delegate().administrationOpened(); }));
    EXPECT_TRUE(first.desktop().modals.empty());
    EXPECT_EQ(first.desktop().quits, 0);
    std::vector<std::string> lines = first.logLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return std::regex_match(line, kStartLine); }),
        1);

    second.reset();
    first.delegate().terminate();
    EXPECT_TRUE(first.spinUntilFixturesGone());
}

TEST(LauncherStart, RuntimeThatCannotRunShowsTheSystemTextAfterTheStartLine) {
    LauncherHarness harness;
    fs::path runtime = harness.bundleResources() / "runtime" / "node";
    fs::remove(runtime);
    std::ofstream(runtime, std::ios::binary) << std::string("\x01\x02\x03 no program here\n");
    fs::permissions(runtime, static_cast<fs::perms>(0755));

    harness.launch();

    expectSingleStartFailure(harness, g_strerror(ENOEXEC));
    std::vector<std::string> lines = harness.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
    ASSERT_TRUE(harness.delegate().serverStarted());
    EXPECT_FALSE(harness.delegate().serverRunning());
    EXPECT_TRUE(processGone(harness.delegate().serverPid().value()));
}

}  // namespace
}  // namespace kalvento::testing
