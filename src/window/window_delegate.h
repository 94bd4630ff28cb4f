#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::platform {
class Desktop;
}

namespace kalvento::window {

// What the window asks of the application it belongs to, and what it tells it:
// the launcher's delegate answers (its window, navigation, UI and download
// roles). The window's own code reaches the rest of the launcher through this
// alone, and holds it weakly.
class WindowDelegate {
  public:
    // The local server's address, once a port is chosen.
    virtual const std::optional<std::string>& serverAddress() const = 0;
    // Our own server child runs: nothing of the page may reach the port otherwise.
    virtual bool serverRunning() const = 0;
    // The health check has passed: the window may show the server's page.
    virtual bool administrationOpened() const = 0;
    // A quit has gone past the page's say: the page is gone and stays gone.
    virtual bool quitting() const = 0;
    // server.log, once the storage folders are in place.
    virtual const std::optional<std::filesystem::path>& logFile() const = 0;
    virtual platform::Desktop& desktop() const = 0;

    // One line in the launcher log.
    virtual void appendLog(std::string message) = 0;
    // Hands an address that passed the navigation rules to the desktop.
    virtual void openExternally(const std::string& url) = 0;
    // The user closed the window; false keeps it, hidden.
    virtual bool windowShouldClose() = 0;
    // A message of the page's script bridge.
    virtual void didReceiveScriptMessage(std::string_view name,
                                         const std::optional<std::string>& body) = 0;

    // The buttons of the launcher's own pages.
    // "Afsluiten": the graceful quit of the menus.
    virtual void stopAndQuit() = 0;
    // "Logbestand openen": server.log through the desktop.
    virtual void openLogFile() = 0;
    // "Opnieuw proberen" after the server did not answer: the start-up polls once more.
    virtual void retryStartup() = 0;
    // "Kalvento opnieuw starten": a graceful stop of what is left, then a new start.
    virtual void restartLauncher() = 0;

  protected:
    ~WindowDelegate() = default;
};

}  // namespace kalvento::window
