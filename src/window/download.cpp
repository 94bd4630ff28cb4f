#include "window/download.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/desktop.h"
#include "platform/main_thread.h"
#include "window/download_notification.h"
#include "window/download_source.h"
#include "window/window_delegate.h"

namespace kalvento::window {

namespace {

constexpr const char* kNoDownloadsFolder =
    "Er is geen map voor downloads ingesteld, en de map Downloads in de thuismap bestaat niet.";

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

}  // namespace

Download::Download(WebKitDownload* download, std::weak_ptr<WindowDelegate> delegate,
                   std::function<void(Download&)> ended)
    : download_(platform::GObjectPtr<WebKitDownload>::retain(download)),
      delegate_(std::move(delegate)),
      ended_(std::move(ended)) {
    connections_.emplace_back(download, "decide-destination", G_CALLBACK(onDecideDestination),
                              this);
    connections_.emplace_back(download, "notify::response", G_CALLBACK(onResponse), this);
    connections_.emplace_back(download, "received-data", G_CALLBACK(onReceivedData), this);
    connections_.emplace_back(download, "failed", G_CALLBACK(onFailed), this);
    connections_.emplace_back(download, "finished", G_CALLBACK(onFinished), this);
}

Download::~Download() = default;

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

gboolean Download::onDecideDestination(WebKitDownload*, char* suggestedName, gpointer self) {
    static_cast<Download*>(self)->decideDestination(suggestedName);
    return TRUE;
}

void Download::onResponse(WebKitDownload*, GParamSpec*, gpointer self) {
    static_cast<Download*>(self)->noteExpectations();
}

void Download::onReceivedData(WebKitDownload*, guint64 length, gpointer self) {
    static_cast<Download*>(self)->tracker_.addReceived(length);
}

void Download::onFailed(WebKitDownload*, GError* error, gpointer self) {
    auto* download = static_cast<Download*>(self);
    download->settle(download->tracker_.onFailed(error != nullptr ? error->message : ""));
}

void Download::onFinished(WebKitDownload*, gpointer self) {
    auto* download = static_cast<Download*>(self);
    download->settle(download->tracker_.onFinished());
    // finished always comes last: the download is done with us.
    if (auto ended = std::exchange(download->ended_, nullptr)) {
        ended(*download);
    }
}

void Download::decideDestination(const char* suggestedName) {
    if (silent_) {
        webkit_download_cancel(download_.get());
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
    try {
        // The name is reserved now, so a second download decided before this one has written
        // anything gets a name of its own.
        files_ =
            std::make_unique<DownloadFiles>(*folder, suggestedName != nullptr ? suggestedName : "");
        webkit_download_set_allow_overwrite(download_.get(), FALSE);
        webkit_download_set_destination(download_.get(), files_->engineDestination().c_str());
    } catch (const std::system_error& failure) {
        failBeforeTransfer(failure.code().message());
    }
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
    settle(tracker_.onFailed(reason));
    webkit_download_cancel(download_.get());
}

void Download::settle(std::optional<DownloadTracker::Outcome> outcome) {
    if (!outcome) {
        return;
    }
    std::optional<std::filesystem::path> landed;
    if (outcome->success && !silent_) {
        DownloadFiles::Landing landing =
            files_ ? files_->land(digest_)
                   : DownloadFiles::Landing{std::nullopt, "Er is geen bestand opgeslagen."};
        if (landing.path) {
            landed = landing.path;
        } else {
            outcome = DownloadTracker::Outcome{false, landing.error};
        }
    }
    // What did not land goes: no partial file, no private folder, no reserved name.
    files_.reset();

    auto delegate = delegate_.lock();
    if (!delegate || silent_) {
        return;
    }
    delegate->appendLog(downloadLogLine(*outcome));
    if (landed) {
        notifyFinished(*delegate, *landed);
        return;
    }
    delegate->desktop().runModal(
        {.style = platform::AlertStyle::critical,
         .messageText = "Kalvento",
         .informativeText = downloadFailureAlertText(outcome->errorDescription),
         .buttons = {"OK"},
         .textField = std::nullopt});
}

Downloads::Downloads(WebKitWebContext* context, WebKitWebView* view,
                     std::weak_ptr<WindowDelegate> delegate)
    : view_(view),
      delegate_(std::move(delegate)),
      started_(context, "download-started", G_CALLBACK(onDownloadStarted), this) {}

Downloads::~Downloads() = default;

void Downloads::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    if (webkit_download_get_web_view(download) != downloads->view_) {
        return;
    }
    auto owner = std::make_unique<Download>(
        download, downloads->delegate_, [downloads](Download& ended) { downloads->remove(ended); });
    Download& added = *downloads->running_.emplace_back(std::move(owner));
    added.begin();
}

void Downloads::remove(Download& ended) {
    auto found = std::find_if(running_.begin(), running_.end(),
                              [&ended](const auto& download) { return download.get() == &ended; });
    if (found == running_.end()) {
        return;
    }
    // The download's own signal handler is running: it goes once that has returned.
    std::shared_ptr<Download> done(std::move(*found));
    running_.erase(found);
    platform::postToMainThread([done] {});
}

}  // namespace kalvento::window
