#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kalvento::window {

// The window's own pages, shown when it has no page of the server to show. They are made
// here, load nothing and run no script, and carry no address of the server.
enum class LauncherPage {
    serverStopped,  // the local server has exited: nothing of the app may reach its port
    windowCrashed,  // the web engine died twice in a short time; a link tries again
};

// The address of the crash page's link. The engine hands it to the navigation policy like any
// other link; the window takes it as the user's request to try again.
inline constexpr const char* kRetryAddress = "kalvento-venster:opnieuw-proberen";

// A complete HTML document in Dutch, with a policy that forbids scripts and every load. logFile
// is server.log; without it the page names the folder the alerts name.
std::string launcherPageHTML(LauncherPage page,
                             const std::optional<std::filesystem::path>& logFile);

// What the window shows, as far as reloading and recovery care.
enum class ShownPage {
    nothing,      // no page yet, or a blank view after the web engine died
    server,       // a page of the local server (or the engine's error page for one)
    launcherPage  // one of the pages above
};

enum class CrashResponse {
    none,             // nothing is shown that could be shown again
    loadServerPage,   // load the server's page again
    showCrashPage,    // the engine died again soon after the last time
    showStoppedPage,  // the server is gone: show its stopped page, ask nothing of the port
};

inline constexpr std::chrono::seconds kCrashLoopWindow{30};

struct CrashContext {
    bool pageOpened = false;     // the window has been given the server's page
    bool serverRunning = false;  // our child still runs
    // Time since the engine last died, when it did in this run.
    std::optional<std::chrono::steady_clock::duration> sinceLastCrash;
};

// After the web engine died on its own (a crash, or killed for its memory): load the server's
// page again, unless it died shortly before too, or the server is gone.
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
