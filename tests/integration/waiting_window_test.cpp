// The window before the server's page, in this process under a real WebKitGTK:
// when the starting page shows and what replaces it, the not-responding page
// and another round of polls, the stopped page's restart, the ways back to
// that window, and which buttons act.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/menu_tables.h"
#include "launcher_harness.h"
#include "page_script.h"
#include "platform/gobject_ptr.h"

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kStarting = "Kalvento wordt gestart\u2026";
const std::string kNotResponding = "De lokale server reageert niet";
const std::string kStopped = "De lokale server is gestopt";
const std::string kServerPage = "Kalvento testserver";

// The launcher's one window, made (hidden) while the server starts.
GtkWidget* launcherWindow(LauncherHarness& harness) {
    GList* windows = gtk_application_get_windows(harness.application());
    return windows != nullptr ? GTK_WIDGET(windows->data) : nullptr;
}

bool windowShows(LauncherHarness& harness) {
    GtkWidget* window = launcherWindow(harness);
    return window != nullptr && gtk_widget_get_visible(window);
}

WebKitWebView* webViewIn(GtkWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        return WEBKIT_WEB_VIEW(widget);
    }
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = webViewIn(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
}

// Runs a script in the window's page to its end.
std::string run(LauncherHarness& harness, const std::string& script) {
    return runScript(harness, webViewIn(launcherWindow(harness)), script);
}

std::string heading(LauncherHarness& harness) {
    return run(harness, "document.querySelector('h1')?.textContent ?? ''");
}

bool showsPage(LauncherHarness& harness, const std::string& title,
               std::chrono::milliseconds timeout = 10s) {
    return harness.spinUntil([&] { return heading(harness) == title; }, timeout);
}

// Presses a button of the page shown, as a click does.
void press(LauncherHarness& harness, const std::string& label) {
    run(harness,
        "for (const button of document.querySelectorAll('button')) {"
        "  if (button.textContent === '" +
            label + "') { button.click(); } } ''");
}

std::string fileURI(const fs::path& path) {
    platform::GCharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri.get();
}

// The polls of a round given up at once: 56 more right away reach the 60th within a second.
void giveUpSoon(LauncherHarness& harness) {
    for (int i = 0; i < 56; ++i) {
        harness.delegate().checkStartup();
    }
}

TEST(WaitingWindow, ASlowStartShowsTheStartingPageAfterASecondThenTheServersPageInIt) {
    LauncherHarness harness("healthy-after=4500");
    auto& delegate = harness.delegate();
    Clock::time_point launched = Clock::now();
    harness.launch();

    ASSERT_TRUE(harness.spinUntil([&] { return windowShows(harness); }, 5s));
    auto shownAfter = Clock::now() - launched;
    EXPECT_GE(shownAfter, 950ms);
    EXPECT_LE(shownAfter, 2500ms);
    EXPECT_FALSE(delegate.administrationOpened());
    EXPECT_FALSE(delegate.mainWindow()) << "handed over only with the server's page";
    ASSERT_TRUE(showsPage(harness, kStarting));
    EXPECT_STREQ(webkit_web_view_get_uri(webViewIn(launcherWindow(harness))), "about:blank");
    // The time waited comes after a few seconds, in place.
    EXPECT_TRUE(harness.spinUntil(
        [&] {
            return run(harness, "document.getElementById('gewacht').textContent")
                .starts_with("Kalvento wacht nu ");
        },
        5s));
    for (const FixtureRecord& request : harness.fixtureRecords("request")) {
        EXPECT_EQ(request.text({"url"}), "/api/health") << "the port was asked for a page";
    }

    GtkWidget* waiting = launcherWindow(harness);
    ASSERT_TRUE(harness.spinUntil([&] { return delegate.administrationOpened(); }, 10s));
    EXPECT_EQ(delegate.mainWindow(), waiting);
    EXPECT_TRUE(showsPage(harness, kServerPage));
    EXPECT_TRUE(gtk_widget_get_visible(waiting));
    EXPECT_TRUE(harness.desktop().modals.empty());
}

TEST(WaitingWindow, AQuickStartShowsTheWindowOnlyWithTheServersPage) {
    LauncherHarness harness("healthy");
    auto& delegate = harness.delegate();
    std::vector<bool> openedWhenMapped;
    struct Watch {
        LauncherHarness* harness;
        std::vector<bool>* openedWhenMapped;
        std::vector<platform::SignalConnection> maps;
    } watch{&harness, &openedWhenMapped, {}};
    platform::SignalConnection added(
        harness.application(), "window-added",
        G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            watch->maps.emplace_back(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                         auto* watch = static_cast<Watch*>(data);
                                         watch->openedWhenMapped->push_back(
                                             watch->harness->delegate().administrationOpened());
                                     }),
                                     watch);
        }),
        &watch);
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return delegate.administrationOpened(); }));
    ASSERT_TRUE(showsPage(harness, kServerPage));
    EXPECT_EQ(openedWhenMapped, std::vector<bool>{true});
}

TEST(WaitingWindow, AfterTheGiveUpEachRoundTheUserAsksForPollsAgainUntilThePageOpens) {
    // Long enough that the two rounds given up here end well before the server answers.
    LauncherHarness harness("hang-until=15000");
    auto& delegate = harness.delegate();
    auto& modals = harness.desktop().modals;
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return !harness.fixtureRecords("listening").empty(); }));

    giveUpSoon(harness);
    ASSERT_TRUE(harness.spinUntil([&] { return modals.size() == 1; }, 5s));
    EXPECT_EQ(modals[0].informativeText,
              "De lokale server reageert niet. Bekijk het logbestand in de map Kalvento/logs.");
    EXPECT_FALSE(delegate.checkingHealth());
    EXPECT_TRUE(windowShows(harness));
    ASSERT_TRUE(showsPage(harness, kNotResponding));

    // The page's "Opnieuw proberen": the starting page and another 60 polls; a round
    // that gives up again says so on the page, without a second alert.
    std::int64_t sent = delegate.healthChecksSent();
    press(harness, "Opnieuw proberen");
    ASSERT_TRUE(harness.spinUntil([&] { return delegate.checkingHealth(); }, 5s));
    EXPECT_TRUE(showsPage(harness, kStarting));
    giveUpSoon(harness);
    delegate.retryStartup();  // while the round still polls: nothing more, it ends as it would
    ASSERT_TRUE(harness.spinUntil([&] { return !delegate.checkingHealth(); }, 5s));
    EXPECT_GE(delegate.healthChecksSent(), sent + 60);
    EXPECT_TRUE(showsPage(harness, kNotResponding));
    harness.spinFor(1000ms);  // the last requests of the round time out too
    EXPECT_EQ(modals.size(), 1u);

    press(harness, "Opnieuw proberen");
    ASSERT_TRUE(harness.spinUntil([&] { return delegate.administrationOpened(); }, 25s));
    EXPECT_TRUE(showsPage(harness, kServerPage));
    EXPECT_EQ(modals.size(), 1u);
}

TEST(WaitingWindow, AReopenTheTrayAndTheCloseButtonWorkWhileStarting) {
    LauncherHarness harness("healthy-after=60000");
    auto& delegate = harness.delegate();
    harness.launch();
    // The window is made, hidden, on an idle turn right after the launch.
    ASSERT_TRUE(harness.spinUntil([&] { return launcherWindow(harness) != nullptr; }));
    ASSERT_FALSE(windowShows(harness));

    // A second start within the first second shows the window at once.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(windowShows(harness));
    ASSERT_TRUE(showsPage(harness, kStarting));

    // Closing hides it, for good: the polls that follow leave it hidden.
    EXPECT_FALSE(delegate.windowShouldClose());
    EXPECT_FALSE(windowShows(harness));
    harness.spinFor(1500ms);
    EXPECT_FALSE(windowShows(harness));
    delegate.runMenuCommand(launcher::MenuCommand::openAdministration);
    EXPECT_TRUE(windowShows(harness));
    EXPECT_EQ(heading(harness), kStarting);
    EXPECT_FALSE(delegate.administrationOpened());
}

TEST(WaitingWindow, ServerGoneBeforeItsPageLeavesTheStoppedPageWhoseRestartStartsAnew) {
    LauncherHarness harness("exit=3");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().modals.size() == 1; }, 5s));
    ASSERT_TRUE(harness.spinUntil([&] { return windowShows(harness); }, 5s));
    ASSERT_TRUE(showsPage(harness, kStopped));

    press(harness, "Logbestand openen");
    ASSERT_TRUE(harness.spinUntil([&] { return !harness.desktop().opened.empty(); }, 5s));
    EXPECT_EQ(harness.desktop().opened, std::vector<std::string>{fileURI(harness.logFile())});
    EXPECT_EQ(heading(harness), kStopped) << "the page stays";

    press(harness, "Kalvento opnieuw starten");
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }, 10s));
    EXPECT_TRUE(delegate.startsAgainAfterQuit());
    EXPECT_EQ(delegate.quitPhase(), launcher::QuitPhase::startingAgain);
    std::vector<std::string> lines = harness.logLines();
    EXPECT_EQ(lines.back(), "Geen afsluitverzoek verstuurd: de lokale server draait niet meer.");
}

TEST(WaitingWindow, OnlyTheButtonsOfTheLauncherPageShownAct) {
    LauncherHarness harness("healthy-after=1500");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return windowShows(harness); }, 5s));
    ASSERT_TRUE(showsPage(harness, kStarting));
    // The starting page has no retry: a form of its own address does nothing.
    run(harness,
        "const form = document.createElement('form'); form.method = 'post';"
        "form.action = 'kalvento-venster:opnieuw-starten'; document.body.append(form);"
        "form.submit(); ''");
    harness.spinFor(300ms);
    EXPECT_EQ(delegate.quitPhase(), launcher::QuitPhase::running);

    // Nor does a page of the server that posts to the launcher's addresses.
    ASSERT_TRUE(harness.spinUntil([&] { return delegate.administrationOpened(); }, 10s));
    ASSERT_TRUE(showsPage(harness, kServerPage));
    for (const char* address : {"kalvento-venster:afsluiten", "kalvento-venster:opnieuw-starten",
                                "kalvento-venster:logbestand-openen"}) {
        run(harness, std::string("const form = document.createElement('form');"
                                 "form.method = 'post'; form.action = '") +
                         address + "'; document.body.append(form); form.submit(); ''");
        harness.spinFor(300ms);
    }
    EXPECT_EQ(delegate.quitPhase(), launcher::QuitPhase::running);
    EXPECT_TRUE(harness.desktop().opened.empty());
    EXPECT_EQ(heading(harness), kServerPage);
}

TEST(WaitingWindow, AWebEngineThatDiesOnTheStartingPageShowsItAgain) {
    LauncherHarness harness("healthy-after=60000");
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return windowShows(harness); }, 5s));
    ASSERT_TRUE(showsPage(harness, kStarting));
    // What a crash looks like to the window: the engine's process ends by itself.
    ASSERT_TRUE(killWebProcesses());
    ASSERT_TRUE(harness.spinUntilLogLine("Het webproces van het venster is onverwacht gestopt."));
    EXPECT_TRUE(showsPage(harness, kStarting));
}

TEST(WaitingWindow, HidingWithoutAVisibleStatusItemLeavesTheNotificationOncePerRun) {
    LauncherHarness harness("healthy");
    auto& delegate = harness.delegate();
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return delegate.administrationOpened(); }));
    ASSERT_TRUE(windowShows(harness));

    delegate.runMenuCommand(launcher::MenuCommand::hideWindows);
    EXPECT_FALSE(windowShows(harness));
    ASSERT_EQ(harness.desktop().notifications.size(), 1u);
    EXPECT_EQ(harness.desktop().notifications[0].title, "Kalvento blijft actief");
    // Hiding what is hidden leaves no trace to point at; and once per run.
    delegate.runMenuCommand(launcher::MenuCommand::hideWindows);
    delegate.openAdministration();
    delegate.runMenuCommand(launcher::MenuCommand::hideWindows);
    EXPECT_EQ(harness.desktop().notifications.size(), 1u);
}

}  // namespace
}  // namespace kalvento::testing
