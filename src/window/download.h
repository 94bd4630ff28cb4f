#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "window/download_digest.h"
#include "window/download_files.h"
#include "window/download_tracker.h"

typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GParamSpec GParamSpec;
typedef struct _GError GError;

namespace kalvento::window {

class WindowDelegate;

// One download of the window, for its whole life: from the engine's
// download-started to its end it holds the engine's object and its signals,
// reserves the file's name in the downloads folder, follows the transfer, and
// acts once on the outcome (the file moved into place and a notice, or the
// failure's log line and alert). Another site's file it hands to the browser
// instead, without a word. What it wrote and did not land goes with it.
class Download {
  public:
    // ended runs once, from the engine's last signal (finished always comes
    // last), when the download is done with us.
    Download(WebKitDownload* download, std::weak_ptr<WindowDelegate> delegate,
             std::function<void(Download&)> ended);
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Decides whether the window fetches it at all: another site's file goes
    // to the browser. Called once its owner holds it, as it may end at once.
    void begin();

  private:
    static gboolean onDecideDestination(WebKitDownload* download, char* suggestedName,
                                        gpointer self);
    static void onResponse(WebKitDownload* download, GParamSpec* property, gpointer self);
    static void onReceivedData(WebKitDownload* download, guint64 length, gpointer self);
    static void onFailed(WebKitDownload* download, GError* error, gpointer self);
    static void onFinished(WebKitDownload* download, gpointer self);

    void decideDestination(const char* suggestedName);
    void noteExpectations();
    void failBeforeTransfer(const std::string& reason);
    // The outcome acted on, once: the finished file is moved into place first,
    // and only then counts as a success.
    void settle(std::optional<DownloadTracker::Outcome> outcome);

    platform::GObjectPtr<WebKitDownload> download_;  // outlives the connections below
    std::weak_ptr<WindowDelegate> delegate_;
    std::function<void(Download&)> ended_;
    DownloadTracker tracker_;
    std::unique_ptr<DownloadFiles> files_;  // once a destination is chosen
    std::optional<DownloadDigest> digest_;  // what the server says the bytes hash to
    bool silent_ = false;                   // handed to the browser instead
    std::vector<platform::SignalConnection> connections_;
};

// The window's downloads while they run: every download the engine starts for
// the window's view gets its owner here, which goes once it has ended.
class Downloads {
  public:
    Downloads(WebKitWebContext* context, WebKitWebView* view,
              std::weak_ptr<WindowDelegate> delegate);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

  private:
    static void onDownloadStarted(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);
    void remove(Download& ended);

    WebKitWebView* view_;
    std::weak_ptr<WindowDelegate> delegate_;
    std::vector<std::unique_ptr<Download>> running_;
    platform::SignalConnection started_;
};

}  // namespace kalvento::window
