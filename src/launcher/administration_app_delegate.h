#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _SoupSession SoupSession;

namespace kalvento::log {
class LogWriter;
class Utf8ChunkDecoder;
}  // namespace kalvento::log
namespace kalvento::server {
class ChildProcess;
class OutputPipe;
class StorageLock;
struct ServerLocation;
struct ServerEnvironment;
}  // namespace kalvento::server
namespace kalvento::window {
class MainWindowPlumbing;
}

namespace kalvento::launcher {

class BrowserLoginFiles;
class UpdaterController;
class StatusItem;
enum class MenuCommand;

// What the delegate needs from the process around it. The entry point passes
// the real application and desktop; tests pass their own.
struct LauncherContext {
    GtkApplication* application = nullptr;  // not owned; outlives the delegate
    platform::Desktop* desktop = nullptr;   // not owned; outlives the delegate
    // The bundle's resource folder, or nothing when the bundle has none.
    std::optional<std::filesystem::path> resourceFolder;
    // The environment the user started the launcher with (NAME=value), which
    // the server inherits; nothing means the process's current one.
    std::optional<std::vector<std::string>> environment;
};

// The one object that owns all launcher state. Its operations live in the
// folder of their subsystem: launcher/ (start, menus, reopen), server/ (child,
// health, shutdown), log/ and window/.
class AdministrationAppDelegate : public std::enable_shared_from_this<AdministrationAppDelegate> {
  public:
    explicit AdministrationAppDelegate(LauncherContext context);
    ~AdministrationAppDelegate();
    AdministrationAppDelegate(const AdministrationAppDelegate&) = delete;
    AdministrationAppDelegate& operator=(const AdministrationAppDelegate&) = delete;

    // Application lifecycle (launcher/).
    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows, std::uint32_t timestamp = 0);
    void applicationWillTerminate();
    bool windowShouldClose();
    // The application's plain terminate: teardown, then the event loop ends.
    void terminate();
    // Kalvento was started again while it quit: the process starts anew once it has ended.
    bool startsAgainAfterQuit() const { return startAgainAfterQuit_; }

    // Script bridge (window/).
    void didReceiveScriptMessage(std::string_view name, const std::optional<std::string>& body);

    // Menu actions.
    void openAdministration(std::uint32_t timestamp = 0);
    void openInBrowser();
    void openBackups();
    void stopAndQuit();
    void checkStartup();
    // What every menu entry and the desktop's own requests end in.
    void runMenuCommand(MenuCommand command);

    // Internal operations.
    void installMainMenu();
    void startApplication();
    void createStatusItem();
    void createWindowIfNeeded();
    void prepareWindow();
    void appendLog(std::string message);
    void log(std::string_view chunk, log::Utf8ChunkDecoder& pipeDecoder);
    // What the worker threads (the pipe readers, the shutdown wait) log
    // through in place of the delegate: holding the delegate there, even for
    // a moment, could make one of them drop its last reference, and run its
    // teardown of widgets and GLib sources off the main thread.
    struct ThreadLog {
        std::weak_ptr<log::LogWriter> writer;
        std::optional<std::filesystem::path> file;
        void append(std::string message) const;
        void appendChunk(std::string_view chunk, log::Utf8ChunkDecoder& pipeDecoder) const;
    };
    ThreadLog threadLog() const { return {logQueue, logURL}; }
    void healthCheck(const std::string& url, std::function<void(bool)> completion);
    void requestGracefulShutdown();
    bool isLocalApplicationURL(std::string_view url) const;
    // Hands an address that passed the navigation rules to its default handler.
    void openExternally(const std::string& url);
    // Hands an address or a folder's file URI to the desktop; when nothing can
    // open it, a log line and an alert say what could not be opened.
    void openOnDesktop(const std::string& uri);
    void reportOpenFailure(const std::string& uri, const std::string& reason);
    platform::Desktop& desktop() const { return *context_.desktop; }
    window::MainWindowPlumbing* windowPlumbing() const { return windowPlumbing_.get(); }

    // --- Launcher state, in declaration order. ---
    const std::unique_ptr<UpdaterController> updaterController;
    std::unique_ptr<StatusItem> statusItem;
    platform::GObjectPtr<GtkWidget> window;
    platform::GObjectPtr<WebKitWebView> webView;
    std::shared_ptr<server::ChildProcess> serverProcess;
    std::shared_ptr<server::OutputPipe> standardOutput;
    std::shared_ptr<server::OutputPipe> standardError;
    std::optional<std::string> baseURL;
    std::optional<std::filesystem::path> backupDirectory;
    std::optional<std::filesystem::path> logURL;
    const std::string launcherToken;
    std::unique_ptr<platform::RepeatingTimer> healthTimer;
    std::int64_t startupAttempts = 0;
    bool applicationOpened = false;
    bool stopping = false;
    const std::shared_ptr<log::LogWriter> logQueue;

  private:
    void launchServer(const server::ServerLocation& location,
                      const server::ServerEnvironment& environment);
    void showWindow(std::uint32_t timestamp);
    void leaveAWayBackWithoutATray();
    void openTask();
    void giveUpTask();
    void childDidTerminate(int status);
    void shutdownStepDone();
    void stopServerAndQuit();
    void showAlert(platform::AlertStyle style, const std::string& informativeText);
    SoupSession* httpSession();
    // Opens address in the user's browser: through a one-time login when the
    // server checks the session (browser_login.cpp).
    void handOverToBrowser(const std::string& address);
    void openLoginInBrowser(const std::string& address);

    // Platform plumbing, not launcher state.
    LauncherContext context_;
    // The window's session with the server (its kalvento_session cookie),
    // the server's second secret beside the token.
    const std::string launcherSession_;
    std::unique_ptr<BrowserLoginFiles> browserLogins_;  // the hand-over files to the browser
    std::unique_ptr<server::StorageLock> storageLock_;
    std::unique_ptr<server::StorageLock> serverLock_;  // inherited by the server
    std::vector<std::string> startNotes_;  // the start's own lines, after its start line
    platform::GObjectPtr<SoupSession> httpSession_;
    std::unique_ptr<window::MainWindowPlumbing> windowPlumbing_;
    bool terminated_ = false;
    bool startAgainAfterQuit_ = false;
    bool openFailureAlertUp_ = false;  // one at a time; the others only log
    bool stillRunningNotified_ = false;
    bool notRespondingShown_ = false;  // the not-responding alert, once per start
    int shutdownStepsLeft_ = 0;        // the shutdown wait and the request's answer

    friend class window::MainWindowPlumbing;
};

}  // namespace kalvento::launcher
