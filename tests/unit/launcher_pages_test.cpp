#include "window/launcher_pages.h"

#include <gtest/gtest.h>

namespace kalvento::window {
namespace {

using namespace std::chrono_literals;

TEST(LauncherPageHTML, InertAndInDutchWithTheLogFile) {
    const std::filesystem::path log = "/home/an <b>&</b>/Kalvento/logs/server.log";
    for (LauncherPage page : {LauncherPage::serverStopped, LauncherPage::windowCrashed}) {
        const std::string html = launcherPageHTML(page, log);
        // Nothing runs and nothing loads, whatever the engine would otherwise allow.
        EXPECT_NE(html.find("content=\"default-src 'none'; style-src 'unsafe-inline'"),
                  std::string::npos);
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find("http:"), std::string::npos);
        EXPECT_EQ(html.find(" src="), std::string::npos);
        // The path is text, not markup.
        EXPECT_NE(html.find("/home/an &lt;b&gt;&amp;&lt;/b&gt;/Kalvento/logs/server.log"),
                  std::string::npos);
        EXPECT_EQ(html.find("<b>"), std::string::npos);
    }
    const std::string stopped = launcherPageHTML(LauncherPage::serverStopped, log);
    EXPECT_NE(stopped.find("<h1>De lokale server is gestopt</h1>"), std::string::npos);
    EXPECT_EQ(stopped.find(kRetryAddress), std::string::npos);
    const std::string crashed = launcherPageHTML(LauncherPage::windowCrashed, log);
    EXPECT_NE(crashed.find(std::string("<a href=\"") + kRetryAddress + "\">Opnieuw proberen</a>"),
              std::string::npos);

    EXPECT_NE(launcherPageHTML(LauncherPage::serverStopped, std::nullopt)
                  .find("in de map Kalvento/logs."),
              std::string::npos);
}

TEST(DecideAfterWebProcessCrash, ReloadsOnceThenWaitsForTheUser) {
    using R = CrashResponse;
    struct Case {
        const char* label;
        CrashContext context;
        CrashResponse expected;
    };
    const Case cases[] = {
        {"before the page was given", {false, true, std::nullopt}, R::none},
        {"first crash", {true, true, std::nullopt}, R::loadServerPage},
        {"long after the last one", {true, true, 30s}, R::loadServerPage},
        {"soon after the last one", {true, true, 29s}, R::showCrashPage},
        {"right after the last one", {true, true, 0s}, R::showCrashPage},
        {"server gone", {true, false, std::nullopt}, R::showStoppedPage},
        {"server gone, soon again", {true, false, 1s}, R::showStoppedPage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideAfterWebProcessCrash(c.context), c.expected) << c.label;
    }
}

TEST(WebProcessCrashLogLine, SaysWhyAndWhatFollows) {
    EXPECT_EQ(webProcessCrashLogLine(false, CrashResponse::loadServerPage),
              "Het webproces van het venster is onverwacht gestopt; de pagina wordt opnieuw "
              "geladen.");
    EXPECT_EQ(webProcessCrashLogLine(true, CrashResponse::loadServerPage),
              "Het webproces van het venster is gestopt omdat het te veel geheugen gebruikte; de "
              "pagina wordt opnieuw geladen.");
    EXPECT_EQ(webProcessCrashLogLine(false, CrashResponse::showCrashPage),
              "Het webproces van het venster is onverwacht gestopt, kort na de vorige keer; het "
              "venster wacht tot u het opnieuw probeert.");
    EXPECT_EQ(webProcessCrashLogLine(false, CrashResponse::showStoppedPage),
              "Het webproces van het venster is onverwacht gestopt.");
}

TEST(DecideReload, FollowsWhatTheWindowShows) {
    using A = ReloadAction;
    using S = ShownPage;
    struct Case {
        const char* label;
        ReloadContext context;
        ReloadAction expected;
    };
    const Case cases[] = {
        {"before the health check", {false, true, S::nothing, false}, A::nothing},
        {"before the health check, server gone", {false, false, S::nothing, true}, A::nothing},
        {"server page", {true, true, S::server, false}, A::reload},
        {"server page, bypassing the cache",
         {true, true, S::server, true},
         A::reloadBypassingCache},
        {"blank after a crash", {true, true, S::nothing, false}, A::loadServerPage},
        {"crash page", {true, true, S::launcherPage, true}, A::loadServerPage},
        {"server gone", {true, false, S::launcherPage, false}, A::showStoppedPage},
        {"server gone, page still there", {true, false, S::server, true}, A::showStoppedPage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideReload(c.context), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace kalvento::window
