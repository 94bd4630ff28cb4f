#include "window/launcher_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::window {
namespace {

using namespace std::chrono_literals;

const std::string kPolicy =
    "content=\"default-src 'none'; style-src 'unsafe-inline'; form-action kalvento-venster:; "
    "base-uri 'none'\"";

std::string button(const char* address, const char* label) {
    return std::string("<form method=\"post\" action=\"") + address +
           "\"><button type=\"submit\">" + label + "</button></form>";
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

std::string withoutBreaks(std::string html) {
    for (std::size_t at = html.find("<wbr>"); at != std::string::npos; at = html.find("<wbr>")) {
        html.erase(at, 5);
    }
    return html;
}

TEST(LauncherPageHTML, InertInDutchWithItsButtonsAndTheLogFile) {
    const std::filesystem::path log = "/home/an <b>&</b>/Kalvento/logs/server.log";
    const std::string retry = button("kalvento-venster:opnieuw-proberen", "Opnieuw proberen");
    const std::string restart =
        button("kalvento-venster:opnieuw-starten", "Kalvento opnieuw starten");
    const std::string openLog = button("kalvento-venster:logbestand-openen", "Logbestand openen");
    const std::string quit = button("kalvento-venster:afsluiten", "Afsluiten");
    struct Case {
        LauncherPage page;
        const char* heading;
        std::vector<std::string> buttons;  // in the page's order
        bool namesTheLogFile;
    };
    const Case cases[] = {
        {LauncherPage::starting, "Kalvento wordt gestart\u2026", {openLog, quit}, false},
        {LauncherPage::notResponding,
         "De lokale server reageert niet",
         {retry, openLog, quit},
         true},
        {LauncherPage::serverStopped,
         "De lokale server is gestopt",
         {restart, openLog, quit},
         true},
        {LauncherPage::windowCrashed, "De pagina kon niet worden getoond", {retry, openLog}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        const std::string html = launcherPageHTML(c.page, {.logFile = log});
        // Nothing runs and nothing loads, whatever the engine would otherwise allow; forms
        // go nowhere but to the launcher.
        EXPECT_NE(html.find(kPolicy), std::string::npos);
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find("http:"), std::string::npos);
        EXPECT_EQ(html.find(" src="), std::string::npos);
        EXPECT_EQ(html.find("<a "), std::string::npos);
        EXPECT_NE(html.find("<html lang=\"nl\">"), std::string::npos);
        EXPECT_NE(html.find("<h1>" + std::string(c.heading) + "</h1>"), std::string::npos);
        // The application's name beside its icon, which screen readers skip.
        EXPECT_NE(html.find("<svg aria-hidden=\"true\" focusable=\"false\""), std::string::npos);
        EXPECT_NE(html.find("<span>Kalvento</span>"), std::string::npos);
        EXPECT_NE(html.find("@media (prefers-color-scheme:dark)"), std::string::npos);

        // Real buttons, in order, and no others.
        std::size_t after = 0;
        for (const std::string& expected : c.buttons) {
            std::size_t at = html.find(expected, after);
            ASSERT_NE(at, std::string::npos) << expected;
            after = at + expected.size();
        }
        EXPECT_EQ(count(html, "<button"), c.buttons.size());
        EXPECT_EQ(count(html, "<form"), c.buttons.size());

        // The path is text, not markup, and breaks only after its separators.
        const std::string shown = "/home/an &lt;b&gt;&amp;&lt;/b&gt;/Kalvento/logs/server.log";
        EXPECT_EQ(withoutBreaks(html).find(shown) != std::string::npos, c.namesTheLogFile);
        EXPECT_EQ(html.find("<b>"), std::string::npos);
        if (c.namesTheLogFile) {
            EXPECT_NE(html.find("Kalvento/<wbr>logs/<wbr>server.log"), std::string::npos);
        }
    }

    EXPECT_NE(launcherPageHTML(LauncherPage::serverStopped, {}).find("in de map Kalvento/logs."),
              std::string::npos);
}

TEST(LauncherPageHTML, TheStartingPageShowsProgressAndTheWaitAfterAFewSeconds) {
    const std::string quick =
        launcherPageHTML(LauncherPage::starting, {.logFile = std::nullopt, .waited = 2s});
    EXPECT_NE(quick.find("role=\"progressbar\" aria-label=\"Kalvento wordt gestart\""),
              std::string::npos);
    // The bar moves, except for a user who asked the desktop for less motion.
    EXPECT_NE(quick.find("animation:voortgang"), std::string::npos);
    EXPECT_NE(
        quick.find("@media (prefers-reduced-motion:reduce){.voortgang::before{animation:none"),
        std::string::npos);
    EXPECT_NE(quick.find("<p id=\"gewacht\"></p>"), std::string::npos);

    const std::string slow =
        launcherPageHTML(LauncherPage::starting, {.logFile = std::nullopt, .waited = 12s});
    EXPECT_NE(slow.find("<p id=\"gewacht\">Kalvento wacht nu 12 seconden op de lokale server.</p>"),
              std::string::npos);
    EXPECT_EQ(
        launcherPageHTML(LauncherPage::notResponding, {.logFile = std::nullopt, .waited = 12s})
            .find("wacht nu"),
        std::string::npos);
}

TEST(WaitedText, SecondsThenMinutesInDutch) {
    struct Case {
        std::chrono::seconds waited;
        const char* expected;
    };
    const Case cases[] = {
        {0s, ""},
        {2s, ""},
        {3s, "Kalvento wacht nu 3 seconden op de lokale server."},
        {59s, "Kalvento wacht nu 59 seconden op de lokale server."},
        {60s, "Kalvento wacht nu 1 minuut op de lokale server."},
        {61s, "Kalvento wacht nu 1 minuut en 1 seconde op de lokale server."},
        {120s, "Kalvento wacht nu 2 minuten op de lokale server."},
        {185s, "Kalvento wacht nu 3 minuten en 5 seconden op de lokale server."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waitedText(c.waited), c.expected) << c.waited.count();
    }
}

TEST(WaitedTextScript, PutsTheTextAsALiteralIntoTheLaunchersOwnPageOnly) {
    const std::string script = waitedTextScript("een ' en een \\ en\nverder");
    EXPECT_NE(script.find("'een \\' en een \\\\ en verder'"), std::string::npos) << script;
    EXPECT_NE(script.find("document.getElementById('gewacht')"), std::string::npos);
    EXPECT_NE(script.find("document.URL === 'about:blank'"), std::string::npos);
}

TEST(LauncherCommands, EachButtonsAddressAndNoOther) {
    using C = LauncherCommand;
    struct Case {
        const char* url;
        std::optional<LauncherCommand> expected;
    };
    const Case cases[] = {
        {"kalvento-venster:opnieuw-proberen", C::retry},
        {"kalvento-venster:opnieuw-starten", C::restart},
        {"kalvento-venster:logbestand-openen", C::openLogFile},
        {"kalvento-venster:afsluiten", C::quit},
        {"kalvento-venster:afsluiten?", std::nullopt},
        {"kalvento-venster:Afsluiten", std::nullopt},
        {"kalvento-venster:", std::nullopt},
        {"kalvento-venster:iets-anders", std::nullopt},
        {"http://127.0.0.1:3210/kalvento-venster:afsluiten", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcherCommandAt(c.url), c.expected) << c.url;
        if (c.expected) {
            EXPECT_EQ(launcherCommandAddress(*c.expected), c.url);
        }
    }
}

TEST(LauncherCommands, APageOffersExactlyTheButtonsItShows) {
    for (LauncherPage page : {LauncherPage::starting, LauncherPage::notResponding,
                              LauncherPage::serverStopped, LauncherPage::windowCrashed}) {
        const std::string html = launcherPageHTML(page, {});
        for (LauncherCommand command : {LauncherCommand::retry, LauncherCommand::restart,
                                        LauncherCommand::openLogFile, LauncherCommand::quit}) {
            bool shown = html.find("action=\"" + launcherCommandAddress(command) + "\"") !=
                         std::string::npos;
            EXPECT_EQ(pageOffers(page, command), shown)
                << static_cast<int>(page) << " " << static_cast<int>(command);
        }
    }
}

TEST(LauncherPageBeforeTheServer, FollowsTheServerAndThePolls) {
    EXPECT_EQ(launcherPageBeforeTheServer(true, true), LauncherPage::starting);
    EXPECT_EQ(launcherPageBeforeTheServer(true, false), LauncherPage::notResponding);
    EXPECT_EQ(launcherPageBeforeTheServer(false, true), LauncherPage::serverStopped);
    EXPECT_EQ(launcherPageBeforeTheServer(false, false), LauncherPage::serverStopped);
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
        {"before the page, on the starting page",
         {false, true, std::nullopt, LauncherPage::starting},
         R::showLauncherPage},
        {"before the page, long after the last one on the stopped page",
         {false, false, 30s, LauncherPage::serverStopped},
         R::showLauncherPage},
        // An engine that cannot show even the launcher's pages is not started again and again.
        {"before the page, soon again on the stopped page",
         {false, false, 1s, LauncherPage::serverStopped},
         R::none},
        {"soon again on the crash page", {true, true, 1s, LauncherPage::windowCrashed}, R::none},
        {"server gone, soon again on the stopped page",
         {true, false, 1s, LauncherPage::serverStopped},
         R::none},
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
    EXPECT_EQ(webProcessCrashLogLine(false, CrashResponse::showLauncherPage),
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
