#include "window/download.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/desktop.h"
#include "platform/main_thread.h"
#include "window/download_bar.h"
#include "window/download_notification.h"
#include "window/download_source.h"
#include "window/download_texts.h"
#include "window/window_delegate.h"

namespace kalvento::window {

namespace {

constexpr const char* kNoDownloadsFolder =
    "Er is geen map voor downloads ingesteld, en de map Downloads in de thuismap bestaat niet.";

// How long a download the engine cancelled before any answer waits for the
// navigation it became; that comes at once after it, in the same turn of the
// web process.
constexpr unsigned kNavigationWaitMilliseconds = 1000;

// The XDG download folder; without one configured, ~/Downloads when it exists.
std::optional<std::filesystem::path> downloadsFolder() {
    if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        return std::filesystem::path(configured);
    }
    std::filesystem::path fallback = std::filesystem::path(g_get_home_dir()) / "Downloads";
    std::error_code error;
    if (std::filesystem::is_directory(fallback, error)) {
        return fallback;
    }
    return std::nullopt;
}

std::string header(WebKitURIResponse* response, const char* name) {
    SoupMessageHeaders* headers =
        response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* value = headers != nullptr ? soup_message_headers_get_list(headers, name) : nullptr;
    return value != nullptr ? value : "";
}

std::string displayName(const std::filesystem::path& path) {
    platform::GCharsPtr name(g_filename_display_basename(path.c_str()));
    return name.get();
}

// The content type the desktop will choose the file's application by: GIO's, from the name, or
// from the first bytes when the name leaves it uncertain.
std::string contentTypeOf(const std::filesystem::path& file) {
    auto handle = platform::GObjectPtr<GFile>::adopt(g_file_new_for_path(file.c_str()));
    auto info = platform::GObjectPtr<GFileInfo>::adopt(
        g_file_query_info(handle.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    return type != nullptr ? type : "";
}

void notifyFinished(WindowDelegate& delegate, const std::filesystem::path& file) {
    platform::GCharsPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (!uri) {
        return;
    }
    delegate.desktop().sendNotification(downloadNotification(
        displayName(file), displayName(file.parent_path()), uri.get(), contentTypeOf(file)));
}

std::string requestURI(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// A name for a download that has none yet: its address's last path segment.
std::string nameFromAddress(std::string_view uri) {
    if (uri.starts_with("data:") || uri.starts_with("blob:")) {
        return "download";
    }
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view segment = uri.substr(uri.rfind('/') + 1);
    return segment.empty() ? "download" : std::string(segment);
}

// The engine gave up on it before any answer came, without our asking.
bool cancelledByTheEngine(WebKitDownload* download, const GError* error) {
    return error != nullptr && error->domain == WEBKIT_NETWORK_ERROR &&
           error->code == WEBKIT_NETWORK_ERROR_CANCELLED &&
           webkit_download_get_response(download) == nullptr;
}

}  // namespace

Download::Download(WebKitDownload* download, std::weak_ptr<WindowDelegate> delegate,
                   std::filesystem::path recordsFolder, std::function<void(Download&)> ended,
                   std::function<void()> changed)
    : download_(platform::GObjectPtr<WebKitDownload>::retain(download)),
      delegate_(std::move(delegate)),
      recordsFolder_(std::move(recordsFolder)),
      ended_(std::move(ended)),
      changed_(std::move(changed)) {
    connections_.emplace_back(download, "decide-destination", G_CALLBACK(onDecideDestination),
                              this);
    connections_.emplace_back(download, "notify::response", G_CALLBACK(onResponse), this);
    connections_.emplace_back(download, "received-data", G_CALLBACK(onReceivedData), this);
    connections_.emplace_back(download, "failed", G_CALLBACK(onFailed), this);
    connections_.emplace_back(download, "finished", G_CALLBACK(onFinished), this);
}

Download::~Download() {
    if (navigationWaitSource_ != 0) {
        g_source_remove(navigationWaitSource_);
    }
    if (check_) {
        check_->cancelled = true;
    }
    if (files_ && !files_->release() && record_) {
        record_->keep();
    }
}

void Download::begin() {
    // Another site's file is not fetched by the window, past the navigation rules: the browser
    // gets its address, as it gets every other external one.
    auto delegate = delegate_.lock();
    DownloadSourceDecision source = decideDownloadSource(
        delegate ? delegate->serverAddress() : std::nullopt, requestURI(download_.get()));
    if (source.fetch) {
        return;
    }
    silent_ = true;
    webkit_download_cancel(download_.get());
    if (delegate && source.openExternally) {
        delegate->openExternally(*source.openExternally);
    }
}

bool Download::leftForAnotherSite() {
    WebKitURIResponse* response = webkit_download_get_response(download_.get());
    const char* answered = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    if (answered == nullptr || requestURI(download_.get()) == answered) {
        return false;
    }
    auto delegate = delegate_.lock();
    DownloadSourceDecision source =
        decideDownloadSource(delegate ? delegate->serverAddress() : std::nullopt, answered);
    if (source.fetch) {
        return false;
    }
    silent_ = true;
    webkit_download_cancel(download_.get());
    if (delegate && source.openExternally) {
        delegate->appendLog(downloadToBrowserLogLine(*source.openExternally));
        delegate->openExternally(*source.openExternally);
    }
    changed_();
    return true;
}

bool Download::running() const {
    return !acted_ && !silent_ && !awaitingNavigation();
}

std::string Download::name() const {
    if (files_) {
        return files_->reservedPath().filename().string();
    }
    if (chosenName_) {
        return *chosenName_;
    }
    if (!suggestedName_.empty()) {
        return suggestedName_;
    }
    return nameFromAddress(requestURI(download_.get()));
}

gboolean Download::onDecideDestination(WebKitDownload*, char* suggestedName, gpointer self) {
    auto keep = static_cast<Download*>(self)->shared_from_this();
    keep->decideDestination(suggestedName);
    // Should it have ended meanwhile, it goes after the engine's signal has returned.
    platform::postToMainThread([keep] {});
    return TRUE;
}

void Download::onResponse(WebKitDownload*, GParamSpec*, gpointer self) {
    static_cast<Download*>(self)->noteExpectations();
}

void Download::onReceivedData(WebKitDownload*, guint64 length, gpointer self) {
    static_cast<Download*>(self)->tracker_.addReceived(length);
}

void Download::onFailed(WebKitDownload* download, GError* error, gpointer self) {
    auto keep = static_cast<Download*>(self)->shared_from_this();
    const std::string description = error != nullptr ? error->message : "";
    if (!keep->acted_ && !keep->silent_ && cancelledByTheEngine(download, error)) {
        // The navigation it became may be on its way to the browser.
        if (std::optional<DownloadTracker::Outcome> outcome =
                keep->tracker_.onFailed(description)) {
            keep->failureAfterWait_ = outcome->errorDescription;
            keep->navigationWaitSource_ =
                g_timeout_add(kNavigationWaitMilliseconds, onNavigationWaitOver, keep.get());
            // The navigation may have come first.
            keep->changed_();
        }
    } else {
        keep->settle(keep->tracker_.onFailed(description));
    }
    platform::postToMainThread([keep] {});
}

void Download::onFinished(WebKitDownload*, gpointer self) {
    auto keep = static_cast<Download*>(self)->shared_from_this();
    // finished always comes last: the engine is done with it.
    keep->engineFinished_ = true;
    keep->settle(keep->tracker_.onFinished());
    if (keep->acted_ && keep->files_) {
        // Cancelled while the engine was still putting its file in place: it is done now.
        keep->releaseFiles();
    }
    keep->endIfDone();
    platform::postToMainThread([keep] {});
}

gboolean Download::onNavigationWaitOver(gpointer self) {
    auto keep = static_cast<Download*>(self)->shared_from_this();
    keep->navigationWaitSource_ = 0;
    keep->fail(keep->failureAfterWait_);
    return G_SOURCE_REMOVE;
}

void Download::decideDestination(const char* suggestedName) {
    suggestedName_ = suggestedName != nullptr ? suggestedName : "";
    if (silent_ || acted_) {
        webkit_download_cancel(download_.get());
        return;
    }
    // A download the window started itself (the context menu's, a document's Save) follows
    // redirects without the navigation rules: one that ended on another site is not saved, and
    // that site's address goes to the browser.
    if (leftForAnotherSite()) {
        return;
    }
    std::optional<std::filesystem::path> folder = downloadsFolder();
    if (!folder) {
        failBeforeTransfer(kNoDownloadsFolder);
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error)) {
        failBeforeTransfer("De map voor downloads (" + folder->string() + ") bestaat niet.");
        return;
    }
    auto record = std::make_unique<DownloadRecord>(recordsFolder_);
    try {
        // The name is reserved now, so a second download decided before this one has written
        // anything gets a name of its own. Each thing made there is on record at once.
        DownloadRecord* writer = record.get();
        files_ = std::make_unique<DownloadFiles>(
            *folder, chosenName_.value_or(suggestedName_),
            [writer](const DownloadFootprint& footprint) { writer->write(footprint); });
        record_ = std::move(record);
        webkit_download_set_allow_overwrite(download_.get(), FALSE);
        webkit_download_set_destination(download_.get(), files_->engineDestination().c_str());
    } catch (const std::system_error& failure) {
        failBeforeTransfer(failure.code().message());
        return;
    }
    // Its name is known now.
    changed_();
}

// What the transfer must come to, read from the response: its length and its digest.
void Download::noteExpectations() {
    WebKitURIResponse* response = webkit_download_get_response(download_.get());
    if (response == nullptr) {
        return;
    }
    const guint64 length = webkit_uri_response_get_content_length(response);
    const std::string encoding = header(response, "Content-Encoding");
    tracker_.setExpectedLength(expectedDownloadLength(
        length != 0 ? std::optional<std::uint64_t>(length) : std::nullopt, encoding));
    digest_ = expectedDownloadDigest(header(response, "Content-Digest"),
                                     header(response, "Repr-Digest"), encoding);
}

void Download::failBeforeTransfer(const std::string& reason) {
    // The engine's request ends before the alert, which waits for the user: the connection does
    // not wait with it. Its failure comes back from the engine and finds the outcome decided.
    std::optional<DownloadTracker::Outcome> outcome = tracker_.onFailed(reason);
    webkit_download_cancel(download_.get());
    settle(std::move(outcome));
}

void Download::settle(std::optional<DownloadTracker::Outcome> outcome) {
    if (!outcome || acted_) {
        return;
    }
    if (silent_) {
        finishActing();
        return;
    }
    if (!outcome->success) {
        fail(outcome->errorDescription);
        return;
    }
    if (digest_ && files_) {
        startDigestCheck();
        return;
    }
    land();
}

// Reading a large file takes seconds: a worker does it, holding only the file's descriptor and
// the check's own state, and the result comes back on the main loop. A cancel meanwhile stops the
// worker at its next block and removes the file; its late answer then finds nobody waiting.
void Download::startDigestCheck() {
    DownloadFiles::Staged staged = files_->openStaged();
    if (staged.descriptor < 0) {
        fail(staged.error);
        return;
    }
    auto check = std::make_shared<DigestCheck>();
    check_ = check;
    changed_();
    std::weak_ptr<Download> weakSelf = weak_from_this();
    auto work = [check, weakSelf, descriptor = staged.descriptor, digest = *digest_] {
        check->error = checkFileDigest(descriptor, digest, &check->cancelled);
        ::close(descriptor);
        platform::postToMainThread([check, weakSelf] {
            auto self = weakSelf.lock();
            if (self && self->check_ == check) {
                self->digestChecked(check->error);
            }
        });
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the check still happens, on this loop.
        work();
    }
}

void Download::digestChecked(const std::string& error) {
    check_.reset();
    if (!error.empty()) {
        fail(error);
        return;
    }
    land();
}

void Download::land() {
    DownloadFiles::Landing landing =
        files_ ? files_->land()
               : DownloadFiles::Landing{std::nullopt, "Er is geen bestand opgeslagen."};
    if (!landing.path) {
        fail(landing.error);
        return;
    }
    releaseFiles();
    acted_ = true;
    if (auto delegate = delegate_.lock()) {
        delegate->appendLog(downloadLogLine({true, ""}));
        notifyFinished(*delegate, *landing.path);
    }
    finishActing();
}

void Download::fail(const std::string& description) {
    // What did not land goes: no partial file, no private folder, no reserved name.
    releaseFiles();
    acted_ = true;
    auto delegate = delegate_.lock();
    finishActing();
    if (!delegate) {
        return;
    }
    delegate->appendLog(downloadLogLine({false, description}));
    // Last: the alert runs a loop of its own until it is answered.
    delegate->desktop().runModal({.style = platform::AlertStyle::critical,
                                  .messageText = "Kalvento",
                                  .informativeText = downloadFailureAlertText(description),
                                  .buttons = {"OK"},
                                  .textField = std::nullopt});
}

void Download::cancel(CancelReason reason) {
    if (!running()) {
        return;
    }
    const std::string shownName = name();
    acted_ = true;
    if (check_) {
        check_->cancelled = true;
        check_.reset();
    }
    releaseFiles();
    if (auto delegate = delegate_.lock()) {
        delegate->appendLog(reason == CancelReason::quit ? downloadCancelledAtQuitLogLine(shownName)
                                                         : downloadCancelledLogLine(shownName));
    }
    // The engine's failure and finish follow, and find it acted on. One that has finished (its
    // file was being checked) has nothing left to cancel in the engine.
    if (!engineFinished_) {
        webkit_download_cancel(download_.get());
    }
    finishActing();
}

void Download::wentToBrowser(const std::string& address) {
    if (navigationWaitSource_ == 0) {
        return;
    }
    g_source_remove(navigationWaitSource_);
    navigationWaitSource_ = 0;
    acted_ = true;
    if (auto delegate = delegate_.lock()) {
        delegate->appendLog(downloadToBrowserLogLine(address));
    }
    finishActing();
}

void Download::releaseFiles() {
    // The files first: the record goes only once what it names is gone. What the engine still
    // puts into the private folder as it is emptied goes when the engine reports its end, or, by
    // the record that then stays, at the next start.
    if (files_ && !files_->release()) {
        return;
    }
    files_.reset();
    record_.reset();
}

void Download::finishActing() {
    if (changed_) {
        changed_();
    }
    endIfDone();
}

void Download::endIfDone() {
    if (acted_ && engineFinished_ && !awaitingNavigation()) {
        if (auto ended = std::exchange(ended_, nullptr)) {
            ended(*this);
        }
    }
}

Downloads::Downloads(WebKitWebContext* context, WebKitWebView* view,
                     std::weak_ptr<WindowDelegate> delegate, std::filesystem::path recordsFolder)
    : view_(view),
      delegate_(std::move(delegate)),
      recordsFolder_(std::move(recordsFolder)),
      bar_(std::make_unique<DownloadBar>(
          [this] {
              std::vector<DownloadRow> rows;
              for (const auto& download : running_) {
                  if (download->running()) {
                      rows.push_back({download.get(), download->name(), download->received(),
                                      download->expectedLength(), download->checking()});
                  }
              }
              return rows;
          },
          [this](const void* id) { cancelByUser(id); })),
      started_(context, "download-started", G_CALLBACK(onDownloadStarted), this) {}

Downloads::~Downloads() {
    if (logoutInhibit_ != 0) {
        if (auto delegate = delegate_.lock()) {
            delegate->desktop().uninhibitLogout(logoutInhibit_);
        }
    }
}

GtkWidget* Downloads::barWidget() const {
    return bar_->widget();
}

void Downloads::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    if (webkit_download_get_web_view(download) != downloads->view_) {
        return;
    }
    auto owner = std::make_shared<Download>(
        download, downloads->delegate_, downloads->recordsFolder_,
        [downloads](Download& ended) { downloads->remove(ended); },
        [downloads] { downloads->runningChanged(); });
    auto named = downloads->names_.find(requestURI(download));
    if (named != downloads->names_.end()) {
        owner->nameAs(named->second);
        downloads->names_.erase(named);
    }
    downloads->running_.push_back(owner);
    owner->begin();
    downloads->runningChanged();
}

void Downloads::remove(Download& ended) {
    auto found = std::find_if(running_.begin(), running_.end(),
                              [&ended](const auto& download) { return download.get() == &ended; });
    if (found == running_.end()) {
        return;
    }
    // The download's own signal handler is running: it goes once that has returned.
    std::shared_ptr<Download> done = std::move(*found);
    running_.erase(found);
    platform::postToMainThread([done] {});
    runningChanged();
}

std::vector<std::string> Downloads::runningNames() const {
    std::vector<std::string> names;
    for (const auto& download : running_) {
        if (download->running()) {
            names.push_back(download->name());
        }
    }
    return names;
}

void Downloads::cancelAllForQuit() {
    // A copy: each cancel may end its download, which leaves running_.
    const std::vector<std::shared_ptr<Download>> downloads = running_;
    for (const auto& download : downloads) {
        download->cancel(Download::CancelReason::quit);
    }
}

void Downloads::nameNext(const std::string& url, std::string name) {
    names_.emplace(url, std::move(name));
}

void Downloads::navigationLeftForBrowser(const std::string& address) {
    browserNavigation_ = BrowserNavigation{address, std::chrono::steady_clock::now()};
    matchBrowserNavigation();
}

// The engine reports the download's end and the navigation it became in either order, within
// moments of each other.
void Downloads::matchBrowserNavigation() {
    if (!browserNavigation_) {
        return;
    }
    if (std::chrono::steady_clock::now() - browserNavigation_->when >
        std::chrono::milliseconds(kNavigationWaitMilliseconds)) {
        browserNavigation_.reset();
        return;
    }
    for (const auto& download : running_) {
        if (download->awaitingNavigation()) {
            std::shared_ptr<Download> keep = download;
            const std::string address = std::exchange(browserNavigation_, std::nullopt)->address;
            keep->wentToBrowser(address);
            return;
        }
    }
}

void Downloads::cancelByUser(const void* id) {
    for (const auto& download : running_) {
        if (download.get() == id) {
            std::shared_ptr<Download> keep = download;
            keep->cancel(Download::CancelReason::user);
            return;
        }
    }
}

// The bar follows at once; so does the session's inhibit, which is held from the first running
// download to the end of the last.
void Downloads::runningChanged() {
    matchBrowserNavigation();
    bar_->refresh();
    const bool any = std::any_of(running_.begin(), running_.end(),
                                 [](const auto& download) { return download->running(); });
    if (any == inhibiting_) {
        return;
    }
    inhibiting_ = any;
    auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    if (any) {
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
        logoutInhibit_ = delegate->desktop().inhibitLogout(
            GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, kDownloadsInhibitReason);
    } else if (logoutInhibit_ != 0) {
        delegate->desktop().uninhibitLogout(std::exchange(logoutInhibit_, 0));
    }
}

}  // namespace kalvento::window
