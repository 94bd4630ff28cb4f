#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "window/download_digest.h"
#include "window/download_files.h"
#include "window/download_records.h"
#include "window/download_tracker.h"

typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GParamSpec GParamSpec;
typedef struct _GError GError;
typedef struct _GtkWidget GtkWidget;

namespace kalvento::window {

class DownloadBar;
class WindowDelegate;

// One download of the window, for its whole life: from the engine's
// download-started to its end it holds the engine's object and its signals,
// reserves the file's name in the downloads folder (and keeps a record of what
// it reserved, for a start after a killed launcher), follows the transfer, and
// acts once on the outcome (the file checked, off the main thread, and moved
// into place with a notice, or the failure's log line and alert). Another
// site's file it hands to the browser instead, without a word. It can be
// cancelled, by the user or by the quit: then what it wrote goes at once, with
// one log line. What it wrote and did not land goes with it.
class Download : public std::enable_shared_from_this<Download> {
  public:
    enum class CancelReason { user, quit };

    // ended runs once, when the engine is done with it (finished always comes
    // last) and its outcome has been acted on; changed whenever it starts or
    // stops running. recordsFolder: where its record goes.
    Download(WebKitDownload* download, std::weak_ptr<WindowDelegate> delegate,
             std::filesystem::path recordsFolder, std::function<void(Download&)> ended,
             std::function<void()> changed);
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Decides whether the window fetches it at all: another site's file goes
    // to the browser. Called once its owner holds it, as it may end at once.
    void begin();
    // The name to save it under, in place of the one the engine suggests.
    // Before its destination is decided.
    void nameAs(std::string name) { chosenName_ = std::move(name); }

    WebKitDownload* engineDownload() const { return download_.get(); }
    // Still the user's: transferring, or its file being checked, and not yet
    // landed, failed or cancelled.
    bool running() const;
    // Its file's name as the user sees it: the reserved name once there is one.
    std::string name() const;
    std::uint64_t received() const { return tracker_.received(); }
    std::optional<std::uint64_t> expectedLength() const { return tracker_.expectedLength(); }
    // The transfer is done and its file is being checked against the digest.
    bool checking() const { return static_cast<bool>(check_); }

    // Stops it: the engine's transfer or the check, the private folder and
    // the reservation at once, and one log line. Nothing when it no longer runs.
    void cancel(CancelReason reason);

    // The engine cancelled it before any answer: one whose address turned into
    // a navigation (a redirect to another site) ends like that. It waits a
    // moment for that navigation before it counts as a failure.
    bool awaitingNavigation() const { return navigationWaitSource_ != 0; }
    // That navigation went to the browser: one log line, no failure.
    void wentToBrowser(const std::string& address);

  private:
    struct DigestCheck {
        std::atomic<bool> cancelled{false};
        std::string error;  // written by the worker before it posts back
    };

    static gboolean onDecideDestination(WebKitDownload* download, char* suggestedName,
                                        gpointer self);
    static void onResponse(WebKitDownload* download, GParamSpec* property, gpointer self);
    static void onReceivedData(WebKitDownload* download, guint64 length, gpointer self);
    static void onFailed(WebKitDownload* download, GError* error, gpointer self);
    static void onFinished(WebKitDownload* download, gpointer self);
    static gboolean onNavigationWaitOver(gpointer self);

    void decideDestination(const char* suggestedName);
    // Whether the answer came from another site after redirects; such a download is cancelled
    // and that site's address handed to the browser.
    bool leftForAnotherSite();
    void noteExpectations();
    void failBeforeTransfer(const std::string& reason);
    // The outcome acted on, once: a finished file is checked and moved into
    // place first, and only then counts as a success.
    void settle(std::optional<DownloadTracker::Outcome> outcome);
    void startDigestCheck();
    void digestChecked(const std::string& error);
    void land();
    void fail(const std::string& description);
    void releaseFiles();
    void finishActing();
    void endIfDone();

    platform::GObjectPtr<WebKitDownload> download_;  // outlives the connections below
    std::weak_ptr<WindowDelegate> delegate_;
    std::filesystem::path recordsFolder_;
    std::function<void(Download&)> ended_;
    std::function<void()> changed_;
    DownloadTracker tracker_;
    std::optional<std::string> chosenName_;
    std::string suggestedName_;
    std::unique_ptr<DownloadRecord> record_;  // while files_ holds anything
    std::unique_ptr<DownloadFiles> files_;    // once a destination is chosen
    std::optional<DownloadDigest> digest_;    // what the server says the bytes hash to
    std::shared_ptr<DigestCheck> check_;      // while a worker reads the file
    bool silent_ = false;                     // handed to the browser instead
    bool acted_ = false;                      // its outcome has been acted on
    bool engineFinished_ = false;
    unsigned navigationWaitSource_ = 0;
    std::string failureAfterWait_;  // the engine's reason, should no navigation come
    std::vector<platform::SignalConnection> connections_;
};

// The window's downloads while they run: every download the engine starts for
// the window's view gets its owner here, which goes once it has ended. Its bar
// shows the running ones, and while any runs the session is asked not to end
// without a question.
class Downloads {
  public:
    Downloads(WebKitWebContext* context, WebKitWebView* view,
              std::weak_ptr<WindowDelegate> delegate, std::filesystem::path recordsFolder);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // The bar at the window's bottom edge; hidden while nothing runs.
    GtkWidget* barWidget() const;
    // The names of the downloads that still run, in the order they started.
    std::vector<std::string> runningNames() const;
    // Every running download stopped for the quit, its files gone, one log line each.
    void cancelAllForQuit();
    // The next download of url is saved under name (a document the view
    // shows, a data: address), not under the engine's suggestion.
    void nameNext(const std::string& url, std::string name);
    // A navigation has just gone to the browser: a download the engine ended
    // for it is no failure.
    void navigationLeftForBrowser(const std::string& address);

  private:
    static void onDownloadStarted(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);
    void remove(Download& ended);
    void runningChanged();
    void cancelByUser(const void* id);
    // Hands a browser navigation to a download that waits for one; either may come first.
    void matchBrowserNavigation();

    WebKitWebView* view_;
    std::weak_ptr<WindowDelegate> delegate_;
    std::filesystem::path recordsFolder_;
    std::vector<std::shared_ptr<Download>> running_;
    std::multimap<std::string, std::string> names_;  // url -> the name its next download gets
    struct BrowserNavigation {
        std::string address;
        std::chrono::steady_clock::time_point when;
    };
    std::optional<BrowserNavigation> browserNavigation_;  // the last one, not yet matched
    std::unique_ptr<DownloadBar> bar_;
    unsigned logoutInhibit_ = 0;  // the desktop's cookie while any runs
    bool inhibiting_ = false;
    platform::SignalConnection started_;
};

}  // namespace kalvento::window
