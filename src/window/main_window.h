#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "window/download_tracker.h"
#include "window/window_state.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;

namespace kalvento::launcher {
class AdministrationAppDelegate;
}

namespace kalvento::window {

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

    // Page hooks: what the page told us just before a navigation or chooser.
    void noteDownloadLink(std::string url) { pendingDownloadLinks_.push_back(std::move(url)); }
    bool takeDownloadLink(const std::string& url);
    void noteDirectoryChooser(bool directory) { nextChooserIsDirectory_ = directory; }
    bool takeDirectoryChooser() { return std::exchange(nextChooserIsDirectory_, false); }

    struct DownloadInFlight {
        platform::GObjectPtr<WebKitDownload> download;  // outlives the connections below
        DownloadTracker tracker;
        std::optional<std::string> reservedPath;
        bool silent = false;  // cancelled for want of a downloads folder
        std::vector<platform::SignalConnection> connections;
    };
    std::map<WebKitDownload*, std::unique_ptr<DownloadInFlight>>& downloads() { return downloads_; }

    std::shared_ptr<launcher::AdministrationAppDelegate> delegate() const {
        return delegate_.lock();
    }
    GtkWidget* windowWidget() const { return window_; }
    WebKitWebView* webViewWidget() const { return webView_; }

  private:
    void connectWindow();
    void connectWebView();
    void loadPendingPage();
    void loadRealPage(const std::string& url);
    void recordFrame();
    void scheduleFrameSave();
    void zoom(int direction);

    std::weak_ptr<launcher::AdministrationAppDelegate> delegate_;
    GtkWidget* window_ = nullptr;       // owned by the delegate's field
    WebKitWebView* webView_ = nullptr;  // owned by the delegate's field
    platform::GObjectPtr<WebKitWebContext> context_;
    platform::GObjectPtr<GtkWidget> preparedWindow_;  // until build() hands them over
    platform::GObjectPtr<WebKitWebView> preparedView_;
    std::vector<platform::SignalConnection> connections_;
    WindowFrame frame_;
    bool frameKnown_ = false;
    unsigned frameSaveSource_ = 0;
    unsigned loadTimeoutSource_ = 0;
    bool built_ = false;
    bool startupPageLoading_ = false;        // the empty page that starts the engine
    std::optional<std::string> pendingURL_;  // the real page, once that one is done
    std::vector<std::string> pendingDownloadLinks_;
    bool nextChooserIsDirectory_ = false;
    std::map<WebKitDownload*, std::unique_ptr<DownloadInFlight>> downloads_;
};

}  // namespace kalvento::window
