#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "window/launcher_pages.h"
#include "window/session_cookie.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;

namespace kalvento::window {

class DocumentBar;
class Downloads;
class FindBar;
class FrameAndZoom;
class PageDialog;
class PagePrinter;
class SessionCookie;
class SpellChecking;
class WebContext;
class WindowDelegate;

// The main window and its web view, as GTK and WebKit see them: made once,
// hidden, while the server starts, and shown once its page may load. It owns
// the web engine under it, the signal connections, the frame and zoom, the
// downloads, find, print and spelling; the delegate keeps the two widgets.
// Every handler reaches the delegate through a weak reference; callbacks that
// may come after the window has gone hold the window weakly too.
class MainWindow : public std::enable_shared_from_this<MainWindow> {
  public:
    explicit MainWindow(std::weak_ptr<WindowDelegate> delegate);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the window and its web view, hidden, with their signals connected;
    // session is the window's with the server, put into the engine's cookies.
    void prepare(GtkApplication* application, const WindowSession& session);
    // Starts the web engine's processes on an empty page under url (the
    // server's address), so the real page needs no engine start later. Does
    // nothing once build() has run.
    void startEngine(const std::string& url);

    struct Widgets {
        platform::GObjectPtr<GtkWidget> window;
        platform::GObjectPtr<WebKitWebView> webView;
    };
    // Starts loading url and hands over the window and its web view, which
    // the delegate holds from then on. Once per run.
    Widgets build(GtkApplication* application, const WindowSession& session,
                  const std::string& url);
    bool built() const { return built_; }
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

    // The page's dialogs (web_view_dialogs.cpp). A dialog the page opened waits here for its
    // answer; letting go of the page answers each one still open as cancelled and takes its
    // sheet down. Meanwhile (a quit on its way) what else the page asks is answered so at once.
    void notePageDialog(std::weak_ptr<PageDialog> dialog);
    void cancelPageDialogs();
    bool refusesPageDialogs() const;

    // Page hooks: what the page told us just before a navigation or chooser.
    void noteDownloadLink(std::string url) { pendingDownloadLinks_.push_back(std::move(url)); }
    bool takeDownloadLink(const std::string& url);
    void noteDirectoryChooser(bool directory) { nextChooserIsDirectory_ = directory; }
    bool takeDirectoryChooser() { return std::exchange(nextChooserIsDirectory_, false); }

    // The window's downloads (window_downloads.cpp).
    std::vector<std::string> runningDownloadNames() const;
    // Every running download stopped for the quit, what it wrote removed, one log line each.
    void cancelDownloadsForQuit();
    // The document the main frame shows (not the application's page) saved through the
    // window's download path, under the server's name for it.
    void saveShownDocument();
    // Away from such a document, back to the application.
    void returnToApplication();
    // The navigation rules' word on a download: its name, or that a navigation went to the
    // browser.
    void nameNextDownload(const std::string& url, std::string name);
    void navigationLeftForBrowser(const std::string& address);

    std::shared_ptr<WindowDelegate> delegate() const { return delegate_.lock(); }
    GtkWidget* windowWidget() const { return window_; }
    WebKitWebView* webViewWidget() const { return webView_; }

    // The window's own pages and recovery (web_view_recovery.cpp).
    // Before the server's page: the server has not answered since the wait began at since
    // (the page counts the time), or the start-up polls gave up. Each leaves a page that is
    // already up as it is.
    void showStarting(std::chrono::steady_clock::time_point since);
    void showNotResponding();
    // A button of a launcher page was pressed (the navigation policy saw its address).
    void runLauncherCommand(LauncherCommand command);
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
    void loadServerPage();
    void showLauncherPage(LauncherPage page);
    void updateWaitedText();
    void leaveLauncherForm();
    bool serverRunning() const;
    void finishPageClose(bool mayClose);
    void startPageCloseTimer();
    // window_keys.cpp
    void connectKeys();

    static gboolean onDeleteEvent(GtkWidget* window, GdkEvent* event, gpointer self);
    static void onLoadChanged(WebKitWebView* view, int event, gpointer self);
    static void onWebProcessTerminated(WebKitWebView* view, int reason, gpointer self);
    static void onPageClosed(WebKitWebView* view, gpointer self);
    static void onUpdaterMessage(WebKitUserContentManager* contents, WebKitJavascriptResult* result,
                                 gpointer self);
    static void onPageHookMessage(WebKitUserContentManager* contents,
                                  WebKitJavascriptResult* result, gpointer self);
    static gboolean onPageLoadTimeout(gpointer self);
    static gboolean onPageCloseTimeout(gpointer self);

    std::weak_ptr<WindowDelegate> delegate_;
    GtkWidget* window_ = nullptr;       // owned by preparedWindow_, then by the delegate
    WebKitWebView* webView_ = nullptr;  // owned by preparedView_, then by the delegate
    std::unique_ptr<WebContext> engine_;
    platform::GObjectPtr<GtkWidget> preparedWindow_;  // until build() hands them over
    platform::GObjectPtr<WebKitWebView> preparedView_;
    std::vector<platform::SignalConnection> connections_;
    std::unique_ptr<FindBar> findBar_;
    std::unique_ptr<PagePrinter> printer_;
    std::unique_ptr<SpellChecking> spelling_;
    std::unique_ptr<SessionCookie> sessionCookie_;  // the real page waits for it
    std::unique_ptr<FrameAndZoom> frame_;
    std::unique_ptr<Downloads> downloads_;
    std::unique_ptr<DocumentBar> documentBar_;
    unsigned loadTimeoutSource_ = 0;
    std::function<void(bool)> closeAsked_;  // the quit waiting for the page's say
    unsigned closeTimeoutSource_ = 0;
    bool built_ = false;
    bool startupPageLoading_ = false;        // the empty page that starts the engine
    std::optional<std::string> pendingURL_;  // the real page, once that one is done
    std::vector<std::string> pendingDownloadLinks_;
    // The page's dialogs that may still be open.
    std::vector<std::weak_ptr<PageDialog>> pageDialogs_;
    bool nextChooserIsDirectory_ = false;
    // Recovery: what is shown, and when the web engine last died by itself.
    ShownPage shown_ = ShownPage::nothing;
    std::optional<LauncherPage> launcherPage_;
    // The starting page: when the wait began, and the timer that updates its line about it.
    std::chrono::steady_clock::time_point waitingSince_{};
    std::unique_ptr<platform::RepeatingTimer> waitedTimer_;
    bool launcherFormSent_ = false;  // a button of the page shown was pressed
    bool pageHooksAdded_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastCrash_;
};

}  // namespace kalvento::window
