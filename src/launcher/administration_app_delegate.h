#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "window/window_delegate.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _SoupSession SoupSession;

namespace kalvento::platform {
class DesktopColorScheme;
}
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
class MainWindow;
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

// Where a quit is. It only moves forward, through moveQuitTo (server/delegate/quit.cpp),
// except that a user who stays when asked brings it back to running.
enum class QuitPhase {
    running,               // no quit under way
    askingPage,            // the page's beforeunload has its say, and may ask the user
    askingAboutDownloads,  // the user decides about downloads that still run
    stoppingServer,        // the shutdown request, and the wait for the server's end
    terminating,           // the teardown; then the event loop ends
    startingAgain,         // ended, and a start came in meanwhile: the program starts anew
};

// The one object that owns all launcher state. Its operations live in the
// folder of their subsystem: launcher/ (start, menus, reopen) and the
// delegate/ folders of server/ (the child, health, the quit), log/ and
// window/. Other code asks it the questions below and never writes its fields.
class AdministrationAppDelegate : public std::enable_shared_from_this<AdministrationAppDelegate>,
                                  public window::WindowDelegate {
  public:
    explicit AdministrationAppDelegate(LauncherContext context);
    ~AdministrationAppDelegate();
    AdministrationAppDelegate(const AdministrationAppDelegate&) = delete;
    AdministrationAppDelegate& operator=(const AdministrationAppDelegate&) = delete;

    // --- Application lifecycle (launcher/, and the quit in server/delegate/quit.cpp). ---
    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows, std::uint32_t timestamp = 0);
    bool windowShouldClose() override;
    // Every end that does not come through the quit entries (a signal, the
    // session's quit, a failed start): teardown, then the event loop ends.
    void terminate();
    // The same for a signal and the session's quit, which also call off a start
    // again that a restart or a later start had asked for.
    void terminateWithoutStartingAgain();
    // The start could not be made (its alert said why): the process ends with a failure.
    bool startFailed() const { return startFailed_; }
    // Kalvento was started again while it quit: the process starts anew once it has ended.
    bool startsAgainAfterQuit() const { return quitPhase_ == QuitPhase::startingAgain; }
    // The start that came in during the quit, by which the desktop knows the new window.
    const platform::StartupIdentity& laterStart() const { return laterStart_; }

    // --- Script bridge (window/). ---
    void didReceiveScriptMessage(std::string_view name,
                                 const std::optional<std::string>& body) override;

    // --- Menu actions. ---
    void openAdministration(std::uint32_t timestamp = 0);
    void openInBrowser();
    void openBackups();
    void stopAndQuit() override;
    void checkStartup();
    // What every menu entry and the desktop's own requests end in.
    void runMenuCommand(MenuCommand command);

    // --- What the rest of the program may ask. ---
    // The local server's address, once a port is chosen.
    const std::optional<std::string>& serverAddress() const override { return baseURL; }
    // A server child was started in this run (it may have ended since).
    bool serverStarted() const { return static_cast<bool>(serverProcess); }
    // Our own server child runs (it has not been reaped).
    bool serverRunning() const override;
    std::optional<pid_t> serverPid() const;
    // The health check has passed: the window may show the server's page.
    bool administrationOpened() const override { return applicationOpened; }
    // The quit has gone past the page's say: the page is gone and stays gone.
    bool quitting() const override { return stopping; }
    QuitPhase quitPhase() const { return quitPhase_; }
    const std::optional<std::filesystem::path>& logFile() const override { return logURL; }
    const std::optional<std::filesystem::path>& backupFolder() const { return backupDirectory; }
    // The per-run secret the server got, which only the shutdown request carries back.
    const std::string& serverToken() const { return launcherToken; }
    bool checkingHealth() const;
    std::int64_t healthChecksSent() const { return startupAttempts; }
    GtkWidget* mainWindow() const { return window.get(); }
    WebKitWebView* mainWebView() const { return webView.get(); }
    bool hasStatusItem() const { return static_cast<bool>(statusItem); }
    platform::Desktop& desktop() const override { return *context_.desktop; }

    // --- The launcher log (log/delegate/). Callable from any thread. ---
    void appendLog(std::string message) override;
    void log(std::string_view chunk, log::Utf8ChunkDecoder& pipeDecoder);
    // Waits at most timeout for the lines queued so far to be written.
    bool drainLog(std::chrono::milliseconds timeout);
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

    // --- Handing addresses to the desktop (launcher/desktop_open.cpp, window/delegate/). ---
    bool isLocalApplicationURL(std::string_view url) const;
    // Hands an address that passed the navigation rules to its default handler.
    void openExternally(const std::string& url) override;
    // Hands an address or a folder's file URI to the desktop; when nothing can
    // open it, a log line and an alert say what could not be opened.
    void openOnDesktop(const std::string& uri);
    void reportOpenFailure(const std::string& uri, const std::string& reason);

    // Sends one health request to url's health endpoint; completion gets the verdict.
    void healthCheck(const std::string& url, std::function<void(bool)> completion);

    // --- The buttons of the launcher's own pages in the window. ---
    // server.log through the desktop (launcher/main_menu.cpp).
    void openLogFile() override;
    // After the start-up polls gave up: the starting page and another round of them
    // (server/delegate/health_check.cpp).
    void retryStartup() override;
    // The graceful quit, then the program starts anew (server/delegate/quit.cpp).
    void restartLauncher() override;

  private:
    // launcher/
    void installMainMenu();
    void startApplication();
    void createStatusItem();
    void showWindow(std::uint32_t timestamp);
    void leaveAWayBackWithoutATray();
    void showAlert(platform::AlertStyle style, const std::string& informativeText);
    // A start that came in during a quit is made once the quit has ended.
    void noteStartAfterQuit();

    // server/delegate/launch_server.cpp
    void launchServer(const server::ServerLocation& location,
                      const server::ServerEnvironment& environment);
    void childDidTerminate(int status);
    // server/delegate/health_check.cpp
    // A round of start-up polls: every 0.5 s, up to the 60th.
    void startHealthChecks();
    void openTask();
    void giveUpTask();
    void stopHealthChecks();
    SoupSession* httpSession();
    // server/delegate/quit.cpp
    void moveQuitTo(QuitPhase phase);
    // The teardown of every end: the page, the server and its pipes.
    void applicationWillTerminate();
    void stopServer();
    void serverStopStepDone();
    void requestGracefulShutdown();

    // launcher/browser_login.cpp: opens address in the user's browser, through
    // a one-time login when the server checks the session.
    void handOverToBrowser(const std::string& address);
    void openLoginInBrowser(const std::string& address);

    // window/delegate/window_operations.cpp
    void prepareWindow();
    void createWindowIfNeeded();
    // The quit's questions to the page: done(true) once it lets go, done(false)
    // when the user stays; false when there is nothing to ask.
    bool askPageToClose(std::function<void(bool)> done);
    void presentWindowForQuestion();
    // The window's downloads that still run, by name.
    std::vector<std::string> runningDownloadNames() const;
    // The quit's question about them, on the window (shown first); done(true) to quit anyway.
    void askAboutRunningDownloads(const std::vector<std::string>& names,
                                  std::function<void(bool quit)> done);
    // Every running download stopped, what it wrote removed, one log line each.
    void cancelDownloadsForQuit();
    // At a start: what downloads of a killed run of this instance left in the downloads
    // folder goes; the log lines saying so.
    std::vector<std::string> removeDownloadsLeftBehind();
    // The server has exited: its page goes and the stopped page takes its place.
    void showServerStoppedInWindow();
    // The launcher is ending: the page's process goes, without its unload handlers.
    void endPageInWindow();
    void removeScriptBridge();
    void saveWindowFrame();
    // window/delegate/desktop_look.cpp: the windows' icon and the desktop's colour scheme.
    void followDesktopLook();
    // window/delegate/waiting_window.cpp: the window before the server's page has loaded,
    // on a page of the launcher's own (starting, not responding, stopped), and the widget
    // the delegate shows and hides, handed over or not.
    GtkWidget* windowWidget() const;
    void showWaitingWindow(std::uint32_t timestamp);
    void showStartingWindowOnce();
    void showStartingInWindow();
    void showNotRespondingInWindow();

    // --- Launcher state, in declaration order. Each field has one writer. ---
    const std::unique_ptr<UpdaterController> updaterController;  // the constructor
    std::unique_ptr<StatusItem> statusItem;                      // createStatusItem
    platform::GObjectPtr<GtkWidget> window;                      // createWindowIfNeeded
    platform::GObjectPtr<WebKitWebView> webView;                 // createWindowIfNeeded
    std::shared_ptr<server::ChildProcess> serverProcess;         // launchServer
    std::shared_ptr<server::OutputPipe> standardOutput;          // launchServer
    std::shared_ptr<server::OutputPipe> standardError;           // launchServer
    std::optional<std::string> baseURL;                          // startApplication
    std::optional<std::filesystem::path> backupDirectory;        // startApplication
    std::optional<std::filesystem::path> logURL;                 // startApplication
    const std::string launcherToken;                             // the constructor
    std::unique_ptr<platform::RepeatingTimer> healthTimer;       // startHealthChecks
    std::int64_t startupAttempts = 0;                            // checkStartup
    bool applicationOpened = false;                              // openTask
    bool stopping = false;                                       // moveQuitTo
    const std::shared_ptr<log::LogWriter> logQueue;              // the constructor

    // --- Platform plumbing and bookkeeping, not launcher state. ---
    LauncherContext context_;
    // The window's session with the server (its kalvento_session cookie),
    // the server's second secret beside the token.
    const std::string launcherSession_;
    std::unique_ptr<BrowserLoginFiles> browserLogins_;  // the hand-over files to the browser
    std::unique_ptr<server::StorageLock> storageLock_;
    std::unique_ptr<server::StorageLock> serverLock_;  // inherited by the server
    std::vector<std::string> startNotes_;  // the start's own lines, after its start line
    platform::GObjectPtr<SoupSession> httpSession_;
    std::shared_ptr<window::MainWindow> mainWindow_;
    std::unique_ptr<platform::DesktopColorScheme> colorScheme_;  // followDesktopLook
    QuitPhase quitPhase_ = QuitPhase::running;
    // The identity of the start that came in while the server stopped; written by the reopen.
    platform::StartupIdentity laterStart_;
    bool startAgainWhenEnded_ = false;  // a start came in during the quit
    bool startFailed_ = false;          // applicationDidFinishLaunching gave up
    int serverStopStepsLeft_ = 0;       // the shutdown wait and the request's answer
    bool openFailureAlertUp_ = false;   // one at a time; the others only log
    bool stillRunningNotified_ = false;
    bool notRespondingShown_ = false;  // the not-responding alert, once per start
    // The round of start-up polls under way: when it began, and the count at its last poll.
    std::chrono::steady_clock::time_point waitingSince_{};  // startHealthChecks
    std::int64_t lastAttemptOfRound_ = 0;                   // startHealthChecks
    bool waitingWindowShown_ = false;                       // showWaitingWindow
    bool restartWhenEnded_ = false;                         // restartLauncher
};

}  // namespace kalvento::launcher
