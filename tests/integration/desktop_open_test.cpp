// What the user learns when the desktop cannot open what the launcher hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_harness.h"

namespace kalvento::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNoProgram = "Er is geen programma ingesteld dat dit kan openen.";

TEST(LauncherOpenFailure, LoggedAndShownOneAlertAtATimeAndNoneOnceQuitting) {
    LauncherHarness harness("healthy");
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));
    RecordingDesktop& desktop = harness.desktop();
    desktop.openFailure = kNoProgram;
    const std::string address = *harness.delegate().serverAddress();
    const std::string backups = harness.delegate().backupFolder()->string();
    auto failures = [&] {
        std::vector<std::string> lines = harness.logLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Openen van ");
        });
    };

    // While the first alert is up, more failures arrive (its own loop runs them).
    bool nested = false;
    desktop.duringModal = [&] {
        if (nested) {
            return;
        }
        nested = true;
        harness.delegate().openInBrowser();
        harness.delegate().openBackups();
        harness.spinUntil([&] { return failures() == 3; }, 5s);
    };
    harness.delegate().openInBrowser();
    ASSERT_TRUE(harness.spinUntil([&] { return failures() == 3; }));
    harness.spinFor(200ms);
    desktop.duringModal = nullptr;
    ASSERT_EQ(desktop.modals.size(), 1u);
    EXPECT_EQ(desktop.modals[0].style, platform::AlertStyle::critical);
    EXPECT_EQ(desktop.modals[0].messageText, "Kalvento");
    EXPECT_EQ(desktop.modals[0].informativeText,
              "Kalvento kon \u201c" + address + "\u201d niet openen.\n\n" + kNoProgram);
    std::vector<std::string> lines = harness.logLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Openen van " + backups + " mislukt: " + kNoProgram),
        lines.end());

    // The alert gone, the next failure has its own.
    harness.delegate().openBackups();
    ASSERT_TRUE(harness.spinUntil([&] { return desktop.modals.size() == 2; }));
    EXPECT_EQ(desktop.modals[1].informativeText,
              "Kalvento kon \u201c" + backups + "\u201d niet openen.\n\n" + kNoProgram);

    // Once the quit has begun, a failure is only logged. (Not the browser: its
    // hand-over waits for the server's answer, and the quit may be stopping the
    // server by then, when nothing is handed over at all.)
    harness.delegate().stopAndQuit();
    harness.delegate().openBackups();
    ASSERT_TRUE(harness.spinUntil([&] { return failures() == 5; }));
    ASSERT_TRUE(harness.spinUntil([&] { return desktop.quits == 1; }));
    EXPECT_EQ(desktop.modals.size(), 2u);
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

}  // namespace
}  // namespace kalvento::testing
