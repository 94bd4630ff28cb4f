#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "window/download_digest.h"
#include "window/download_files.h"
#include "window/download_tracker.h"
#include "window/launcher_pages.h"
#include "window/window_state.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;

namespace kalvento::launcher {
class AdministrationAppDelegate;
}

namespace kalvento::window {

class FindBar;
class PagePrinter;
class SessionCookie;
class SpellChecking;

inline constexpr int windowWidth = 1280;
inline constexpr int windowHeight = 820;
inline constexpr int windowMinWidth = 900;
inline constexpr int windowMinHeight = 640;

// The GTK and WebKit side of the main window: the objects the delegate's
// window and webView fields do not cover (web context, signal connections,
// frame saving, downloads in flight), owned by the delegate for its whole life.
// Every handler reaches the delegate through a weak reference.
class MainWindowPlumbing {
  public:
    explicit MainWindowPlumbing(std::weak_ptr<launcher::AdministrationAppDelegate> delegate);
    ~MainWindowPlumbing();
    MainWindowPlumbing(const MainWindowPlumbing&) = delete;
    MainWindowPlumbing& operator=(const MainWindowPlumbing&) = delete;

    // Makes the window and its web view, hidden, with their signals connected.
    void prepare(launcher::AdministrationAppDelegate& delegate);
    // Starts the web engine's processes on an empty page under url (the
    // server's address), so the real page needs no engine start later. Does
    // nothing once build() has run.
    void startEngine(const std::string& url);
    // Hands the window and web view to the delegate's fields and starts
    // loading url. Called once, by createWindowIfNeeded.
    void build(launcher::AdministrationAppDelegate& delegate, const std::string& url);
    // Writes the window's frame now (it is otherwise written shortly after changes).
    void saveFrame();

    // Gives the page its say before a quit: its beforeunload runs and, where it
    // guards input, the user is asked. done(true) once the page lets go (no
    // guard, the user chose to leave, the engine died, or no answer within a
    // bounded time), done(false) when the user chose to stay. done is called
    // only for asked; there is nothing to ask without the real page or with an
    // engine that has stopped answering, and stillAsking while an earlier
    // question is open (it is brought to the front).
    enum class PageCloseAsk { nothingToAsk, asked, stillAsking };
    PageCloseAsk askPageToClose(std::function<void(bool)> done);
    bool askingPageToClose() const { return static_cast<bool>(closeAsked_); }
    // The page's before-unload question is on its way to the user, or answered.
    void pageCloseQuestionShown();
    void pageCloseQuestionAnswered(bool leave);

    // Page hooks: what the page told us just before a navigation or chooser.
    void noteDownloadLink(std::string url) { pendingDownloadLinks_.push_back(std::move(url)); }
    bool takeDownloadLink(const std::string& url);
    void noteDirectoryChooser(bool directory) { nextChooserIsDirectory_ = directory; }
    bool takeDirectoryChooser() { return std::exchange(nextChooserIsDirectory_, false); }

    struct DownloadInFlight {
        platform::GObjectPtr<WebKitDownload> download;  // outlives the connections below
        DownloadTracker tracker;
        std::unique_ptr<DownloadFiles> files;  // once a destination is chosen
        std::optional<DownloadDigest> digest;  // what the server says the bytes hash to
        bool silent = false;                   // handed to the browser instead
        std::vector<platform::SignalConnection> connections;
    };
    std::map<WebKitDownload*, std::unique_ptr<DownloadInFlight>>& downloads() { return downloads_; }

    std::shared_ptr<launcher::AdministrationAppDelegate> delegate() const {
        return delegate_.lock();
    }
    GtkWidget* windowWidget() const { return window_; }
    WebKitWebView* webViewWidget() const { return webView_; }

    // The window's own pages and recovery (web_view_recovery.cpp).
    // The server has exited: its page goes at once and the stopped page takes its place.
    void showServerStopped();
    // The launcher is ending: the page's process goes now, without its unload
    // handlers, and nothing takes its place.
    void endPage();
    // The web engine's process ended; reason is a WebKitWebProcessTerminationReason.
    void webProcessTerminated(int reason);
    // F5 and Ctrl+R (bypassCache: their Shift forms), and the crash page's link.
    void reload(bool bypassCache);
    void goBackOrForward(bool forward);
    ShownPage shownPage() const { return shown_; }

  private:
    void connectWindow();
    void connectWebView();
    void loadPendingPage();
    void loadRealPage(const std::string& url);
    void sessionCookieSettled(const std::string& failure);
    void recordFrame();
    void scheduleFrameSave();
    void zoom(int direction);
    void loadServerPage();
    void showLauncherPage(LauncherPage page);
    bool serverRunning() const;
    // window_keys.cpp
    void connectKeys();
    void finishPageClose(bool mayClose);
    void startPageCloseTimer();

    std::weak_ptr<launcher::AdministrationAppDelegate> delegate_;
    GtkWidget* window_ = nullptr;       // owned by the delegate's field
    WebKitWebView* webView_ = nullptr;  // owned by the delegate's field
    platform::GObjectPtr<WebKitWebContext> context_;
    platform::GObjectPtr<GtkWidget> preparedWindow_;  // until build() hands them over
    platform::GObjectPtr<WebKitWebView> preparedView_;
    std::vector<platform::SignalConnection> connections_;
    std::unique_ptr<FindBar> findBar_;
    std::unique_ptr<PagePrinter> printer_;
    std::unique_ptr<SpellChecking> spelling_;
    std::unique_ptr<SessionCookie> sessionCookie_;  // the real page waits for it
    WindowFrame frame_;
    bool frameKnown_ = false;
    unsigned frameSaveSource_ = 0;
    unsigned loadTimeoutSource_ = 0;
    std::function<void(bool)> closeAsked_;  // the quit waiting for the page's say
    unsigned closeTimeoutSource_ = 0;
    bool built_ = false;
    bool startupPageLoading_ = false;        // the empty page that starts the engine
    std::optional<std::string> pendingURL_;  // the real page, once that one is done
    std::vector<std::string> pendingDownloadLinks_;
    bool nextChooserIsDirectory_ = false;
    std::map<WebKitDownload*, std::unique_ptr<DownloadInFlight>> downloads_;
    // Recovery: what is shown, and when the web engine last died by itself.
    ShownPage shown_ = ShownPage::nothing;
    std::optional<LauncherPage> launcherPage_;
    bool pageHooksAdded_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastCrash_;
};

}  // namespace kalvento::window
