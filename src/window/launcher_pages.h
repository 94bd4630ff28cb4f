#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::window {

// The window's own pages, shown when it has no page of the server to show. They are made
// here, load nothing and run no script, and carry no address of the server.
enum class LauncherPage {
    starting,       // the server has not answered yet: the window waits with the user
    notResponding,  // the start-up polls gave up
    serverStopped,  // the local server has exited: nothing of the app may reach its port
    windowCrashed,  // the web engine died twice in a short time
};

// What the buttons of those pages ask for. Each button is a form whose action is a launcher
// address: the engine hands it to the navigation policy like any other form, and the window
// takes it as the user's request.
enum class LauncherCommand {
    retry,        // "Opnieuw proberen": poll the server again, or load its page again
    restart,      // "Kalvento opnieuw starten": a graceful stop, then a new start
    openLogFile,  // "Logbestand openen": server.log through the desktop
    quit,         // "Afsluiten": the graceful quit of the menus
};

// The retry button's address; the others are of the same scheme, kalvento-venster.
inline constexpr const char* kRetryAddress = "kalvento-venster:opnieuw-proberen";

// The command of a launcher address, or nothing for any other address.
std::optional<LauncherCommand> launcherCommandAt(std::string_view url);
// The address a command's button posts to.
std::string launcherCommandAddress(LauncherCommand command);
// Whether a page has the button for command: only those act.
bool pageOffers(LauncherPage page, LauncherCommand command);

// What a page shows besides its fixed texts.
struct LauncherPageContent {
    // server.log; without it the page names the folder the alerts name.
    std::optional<std::filesystem::path> logFile;
    // The starting page: how long Kalvento has waited for its server so far.
    std::chrono::seconds waited{0};
};

// A complete HTML document in Dutch, with a policy that forbids scripts and every load; its
// forms may only post to launcher addresses.
std::string launcherPageHTML(LauncherPage page, const LauncherPageContent& content);

// The starting page's line about the wait, empty for the first few seconds.
std::string waitedText(std::chrono::seconds waited);
// The id of the element that holds that line, and a script the launcher runs in its own
// page to put a new line there (the page's policy keeps its own scripts off).
inline constexpr const char* kWaitedElementId = "gewacht";
std::string waitedTextScript(std::string_view text);

// The page the window shows before the server's page has ever loaded.
LauncherPage launcherPageBeforeTheServer(bool serverRunning, bool polling);

// What the window shows, as far as reloading and recovery care.
enum class ShownPage {
    nothing,      // no page yet, or a blank view after the web engine died
    server,       // a page of the local server (or the engine's error page for one)
    launcherPage  // one of the pages above
};

enum class CrashResponse {
    none,              // nothing is shown that could be shown again
    loadServerPage,    // load the server's page again
    showCrashPage,     // the engine died again soon after the last time
    showStoppedPage,   // the server is gone: show its stopped page, ask nothing of the port
    showLauncherPage,  // before the server's page: the launcher's page that was up, again
};

inline constexpr std::chrono::seconds kCrashLoopWindow{30};

struct CrashContext {
    bool pageOpened = false;     // the window has been given the server's page
    bool serverRunning = false;  // our child still runs
    // Time since the engine last died, when it did in this run.
    std::optional<std::chrono::steady_clock::duration> sinceLastCrash;
    // The launcher's page the engine showed when it died, if any.
    std::optional<LauncherPage> launcherPage = std::nullopt;
};

// After the web engine died on its own (a crash, or killed for its memory): load the server's
// page again, unless it died shortly before too, or the server is gone. Before the server's
// page the window shows only its own pages, and shows the one it had again.
CrashResponse decideAfterWebProcessCrash(const CrashContext& context);

// The launcher log's one line about it. memoryLimit: the engine was ended for its memory.
std::string webProcessCrashLogLine(bool memoryLimit, CrashResponse response);

enum class ReloadAction {
    nothing,
    reload,
    reloadBypassingCache,
    loadServerPage,   // nothing of the server is shown: load its address
    showStoppedPage,  // stay on (or go back to) the stopped page
};

struct ReloadContext {
    bool healthCheckSucceeded = false;
    bool serverRunning = false;
    ShownPage shown = ShownPage::nothing;
    bool bypassCache = false;
};

// What F5, Ctrl+R and their cache-bypassing forms do in the window.
ReloadAction decideReload(const ReloadContext& context);

}  // namespace kalvento::window
