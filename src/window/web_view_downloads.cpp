#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "launcher/administration_app_delegate.h"
#include "window/download_names.h"
#include "window/main_window.h"
#include "window/web_view_handlers.h"

namespace kalvento::window::handlers {

namespace {

using DownloadInFlight = MainWindowPlumbing::DownloadInFlight;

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

// The content length the transfer must reach, read from the response.
std::optional<std::uint64_t> expectedLength(WebKitURIResponse* response) {
    if (response == nullptr) {
        return std::nullopt;
    }
    guint64 length = webkit_uri_response_get_content_length(response);
    const char* encoding = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    }
    return expectedDownloadLength(length != 0 ? std::optional<std::uint64_t>(length) : std::nullopt,
                                  encoding != nullptr ? encoding : "");
}

// The engine writes a download to its name plus this suffix and renames it once complete.
constexpr std::string_view kEngineTemporarySuffix = ".wkdownload";

// Whether the engine's temporary name beside path still fits the folder's longest file name. A
// reserved name without that room would fail only once the transfer starts, with the engine's
// own message and the whole path in it.
bool leavesRoomForEngineTemporary(const std::filesystem::path& path) {
    long longest = ::pathconf(path.parent_path().c_str(), _PC_NAME_MAX);
    if (longest <= 0) {
        longest = NAME_MAX;
    }
    return path.filename().native().size() + kEngineTemporarySuffix.size() <=
           static_cast<std::size_t>(longest);
}

void removeReservation(DownloadInFlight& entry) {
    if (entry.reservedPath) {
        g_remove(entry.reservedPath->c_str());
        entry.reservedPath.reset();
    }
}

void settle(MainWindowPlumbing* plumbing, WebKitDownload* download,
            const std::optional<DownloadTracker::Outcome>& outcome) {
    auto& downloads = plumbing->downloads();
    auto found = downloads.find(download);
    if (found == downloads.end() || !outcome) {
        return;
    }
    auto delegate = plumbing->delegate();
    if (!outcome->success || found->second->silent) {
        // A failed download leaves nothing behind of its own: no partial file,
        // no reserved name.
        removeReservation(*found->second);
    }
    if (delegate && !found->second->silent) {
        delegate->appendLog(downloadLogLine(*outcome));
        if (!outcome->success) {
            delegate->desktop().runModal(
                {.style = platform::AlertStyle::critical,
                 .messageText = "Kalvento",
                 .informativeText = downloadFailureAlertText(outcome->errorDescription),
                 .buttons = {"OK"},
                 .textField = std::nullopt});
        }
    }
}

gboolean decideDestination(WebKitDownload* download, gchar* suggestedName, gpointer data) {
    auto* plumbing = static_cast<MainWindowPlumbing*>(data);
    auto found = plumbing->downloads().find(download);
    std::optional<std::filesystem::path> folder = downloadsFolder();
    if (found == plumbing->downloads().end()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    if (!folder) {
        // Without a downloads folder the download is cancelled, silently.
        found->second->silent = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    try {
        // The name is reserved now, so a second download decided before this one
        // has written anything gets a name of its own.
        std::filesystem::path reserved =
            reserveUniqueDownloadPath(*folder, suggestedName != nullptr ? suggestedName : "");
        found->second->reservedPath = reserved.string();
        if (!leavesRoomForEngineTemporary(reserved)) {
            // Fails like a name that is too long outright; the reservation goes with it.
            throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                    "no room for the temporary name beside " + reserved.string());
        }
        webkit_download_set_allow_overwrite(download, TRUE);  // our own empty reservation
        webkit_download_set_destination(download, reserved.c_str());
    } catch (const std::system_error& error) {
        settle(plumbing, download, found->second->tracker.onFailed(error.code().message()));
        webkit_download_cancel(download);
    }
    return TRUE;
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
                found->second->tracker.setExpectedLength(
                    expectedLength(webkit_download_get_response(self)));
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
    plumbing->downloads().emplace(download, std::move(entry));
}

}  // namespace kalvento::window::handlers
