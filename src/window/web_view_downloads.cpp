#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "launcher/administration_app_delegate.h"
#include "window/download_digest.h"
#include "window/download_files.h"
#include "window/download_notification.h"
#include "window/download_source.h"
#include "window/main_window.h"
#include "window/web_view_handlers.h"

namespace kalvento::window::handlers {

namespace {

using DownloadInFlight = MainWindowPlumbing::DownloadInFlight;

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

// What the transfer must come to, read from the response: its length and its digest.
void noteExpectations(DownloadInFlight& entry, WebKitURIResponse* response) {
    if (response == nullptr) {
        return;
    }
    const guint64 length = webkit_uri_response_get_content_length(response);
    const std::string encoding = header(response, "Content-Encoding");
    entry.tracker.setExpectedLength(expectedDownloadLength(
        length != 0 ? std::optional<std::uint64_t>(length) : std::nullopt, encoding));
    entry.digest = expectedDownloadDigest(header(response, "Content-Digest"),
                                          header(response, "Repr-Digest"), encoding);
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

void notifyFinished(launcher::AdministrationAppDelegate& delegate,
                    const std::filesystem::path& file) {
    platform::GCharsPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (!uri) {
        return;
    }
    delegate.desktop().sendNotification(downloadNotification(
        displayName(file), displayName(file.parent_path()), uri.get(), contentTypeOf(file)));
}

// The outcome acted on, once per download: the finished file is moved into place first, and
// only then counts as a success.
void settle(MainWindowPlumbing* plumbing, WebKitDownload* download,
            std::optional<DownloadTracker::Outcome> outcome) {
    auto& downloads = plumbing->downloads();
    auto found = downloads.find(download);
    if (found == downloads.end() || !outcome) {
        return;
    }
    DownloadInFlight& entry = *found->second;
    std::optional<std::filesystem::path> landed;
    if (outcome->success && !entry.silent) {
        DownloadFiles::Landing landing =
            entry.files ? entry.files->land(entry.digest)
                        : DownloadFiles::Landing{std::nullopt, "Er is geen bestand opgeslagen."};
        if (landing.path) {
            landed = landing.path;
        } else {
            outcome = DownloadTracker::Outcome{false, landing.error};
        }
    }
    // What did not land goes: no partial file, no private folder, no reserved name.
    entry.files.reset();

    auto delegate = plumbing->delegate();
    if (!delegate || entry.silent) {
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

void failBeforeTransfer(MainWindowPlumbing* plumbing, WebKitDownload* download,
                        DownloadInFlight& entry, const std::string& reason) {
    settle(plumbing, download, entry.tracker.onFailed(reason));
    webkit_download_cancel(download);
}

gboolean decideDestination(WebKitDownload* download, gchar* suggestedName, gpointer data) {
    auto* plumbing = static_cast<MainWindowPlumbing*>(data);
    auto found = plumbing->downloads().find(download);
    if (found == plumbing->downloads().end()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    DownloadInFlight& entry = *found->second;
    if (entry.silent) {
        webkit_download_cancel(download);
        return TRUE;
    }
    std::optional<std::filesystem::path> folder = downloadsFolder();
    if (!folder) {
        failBeforeTransfer(plumbing, download, entry, kNoDownloadsFolder);
        return TRUE;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error)) {
        failBeforeTransfer(plumbing, download, entry,
                           "De map voor downloads (" + folder->string() + ") bestaat niet.");
        return TRUE;
    }
    try {
        // The name is reserved now, so a second download decided before this one has written
        // anything gets a name of its own.
        entry.files =
            std::make_unique<DownloadFiles>(*folder, suggestedName != nullptr ? suggestedName : "");
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, entry.files->engineDestination().c_str());
    } catch (const std::system_error& failure) {
        failBeforeTransfer(plumbing, download, entry, failure.code().message());
    }
    return TRUE;
}

std::string requestURI(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

}  // namespace

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* plumbing = static_cast<MainWindowPlumbing*>(data);
    if (webkit_download_get_web_view(download) != plumbing->webViewWidget()) {
        return;
    }
    auto entry = std::make_unique<DownloadInFlight>();
    entry->download = platform::GObjectPtr<WebKitDownload>::retain(download);
    entry->connections.emplace_back(download, "decide-destination", G_CALLBACK(decideDestination),
                                    plumbing);
    entry->connections.emplace_back(
        download, "notify::response",
        G_CALLBACK(+[](WebKitDownload* self, GParamSpec*, gpointer data) {
            auto& downloads = static_cast<MainWindowPlumbing*>(data)->downloads();
            if (auto found = downloads.find(self); found != downloads.end()) {
                noteExpectations(*found->second, webkit_download_get_response(self));
            }
        }),
        plumbing);
    entry->connections.emplace_back(
        download, "received-data",
        G_CALLBACK(+[](WebKitDownload* self, guint64 length, gpointer data) {
            auto& downloads = static_cast<MainWindowPlumbing*>(data)->downloads();
            if (auto found = downloads.find(self); found != downloads.end()) {
                found->second->tracker.addReceived(length);
            }
        }),
        plumbing);
    entry->connections.emplace_back(
        download, "failed", G_CALLBACK(+[](WebKitDownload* self, GError* error, gpointer data) {
            auto* plumbing = static_cast<MainWindowPlumbing*>(data);
            auto& downloads = plumbing->downloads();
            if (auto found = downloads.find(self); found != downloads.end()) {
                settle(plumbing, self,
                       found->second->tracker.onFailed(error != nullptr ? error->message : ""));
            }
        }),
        plumbing);
    entry->connections.emplace_back(
        download, "finished", G_CALLBACK(+[](WebKitDownload* self, gpointer data) {
            auto* plumbing = static_cast<MainWindowPlumbing*>(data);
            auto& downloads = plumbing->downloads();
            auto found = downloads.find(self);
            if (found == downloads.end()) {
                return;
            }
            settle(plumbing, self, found->second->tracker.onFinished());
            // finished always comes last: the download is done with us. The entry
            // (and with it these connections) goes once this handler has returned.
            std::unique_ptr<DownloadInFlight> done = std::move(found->second);
            downloads.erase(found);
            platform::postToMainThread(
                [leftover = std::shared_ptr<DownloadInFlight>(std::move(done))] {});
        }),
        plumbing);

    // Another site's file is not fetched by the window, past the navigation rules: the browser
    // gets its address, as it gets every other external one.
    auto delegate = plumbing->delegate();
    DownloadSourceDecision source =
        decideDownloadSource(delegate ? delegate->baseURL : std::nullopt, requestURI(download));
    DownloadInFlight& added =
        *plumbing->downloads().emplace(download, std::move(entry)).first->second;
    if (!source.fetch) {
        added.silent = true;
        webkit_download_cancel(download);
        if (delegate && source.openExternally) {
            delegate->openExternally(*source.openExternally);
        }
    }
}

}  // namespace kalvento::window::handlers
