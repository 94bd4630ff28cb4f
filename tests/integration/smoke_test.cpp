#include <gtest/gtest.h>

#include "launcher_harness.h"

namespace kalvento::testing {
namespace {

TEST(LauncherSmoke, HealthyServerOpensTheWindowAndQuitStopsIt) {
    LauncherHarness harness("healthy");
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));
    EXPECT_TRUE(harness.delegate().mainWindow());
    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    EXPECT_FALSE(harness.delegate().serverRunning());
    EXPECT_TRUE(harness.desktop().modals.empty());
}

}  // namespace
}  // namespace kalvento::testing
