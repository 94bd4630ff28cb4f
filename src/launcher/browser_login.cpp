#include "launcher/browser_login.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/administration_app_delegate.h"
#include "launcher/token.h"
#include "platform/gobject_ptr.h"
#include "platform/http.h"
#include "server/child_process.h"
#include "server/health.h"
#include "server/server_contract.h"

namespace kalvento::launcher {

namespace {

std::string escapeHTML(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string quoted(const std::filesystem::path& path) {
    return "\u201c" + path.string() + "\u201d";
}

// The folder, made if need be, as a descriptor: a directory of this user's
// with mode 0700. Anything else there (a link, a file, another user's folder)
// is refused with the reason; -1 then.
int openOwnFolder(const std::filesystem::path& folder, bool create, std::string& failure) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = "De map " + quoted(folder) + " kon niet worden gemaakt: " + g_strerror(errno);
        return -1;
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        failure =
            errno == ENOTDIR || errno == ELOOP
                ? quoted(folder) + " is geen map."
                : "De map " + quoted(folder) + " kon niet worden geopend: " + g_strerror(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        ::close(fd);
        failure = "De map " + quoted(folder) + " is van een andere gebruiker.";
        return -1;
    }
    // An older or hand-made folder others can look into is closed first.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        failure = "De map " + quoted(folder) + " kon niet worden afgeschermd: " + g_strerror(errno);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

constexpr std::chrono::milliseconds browserProbeTimeout{1000};

struct ExpiryTimer {
    BrowserLoginFiles* owner;
    std::filesystem::path file;
};

}  // namespace

std::string browserLoginMac(std::string_view session, std::string_view nonce,
                            std::int64_t expires) {
    const std::string message =
        "kalvento-login\n" + std::string(nonce) + "\n" + std::to_string(expires);
    platform::GCharsPtr mac(g_compute_hmac_for_string(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(session.data()), session.size(),
        message.c_str(), static_cast<gssize>(message.size())));
    return mac ? mac.get() : "";
}

BrowserLogin makeBrowserLogin(std::string_view session, std::int64_t now) {
    BrowserLogin login;
    login.nonce = makeRandomHex();
    login.expires = now + browserLoginLifetime.count();
    login.mac = browserLoginMac(session, login.nonce, login.expires);
    return login;
}

std::string browserLoginPage(std::string_view baseURL, const BrowserLogin& login) {
    const std::string action =
        escapeHTML(std::string(baseURL) + std::string(server::contract::loginPath));
    return "<!DOCTYPE html>\n"
           "<html lang=\"nl\">\n"
           "<head>\n"
           "<meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<title>Kalvento openen</title>\n"
           "</head>\n"
           "<body>\n"
           "<form id=\"kalvento-login\" method=\"post\" action=\"" +
           action +
           "\">\n"
           "<input type=\"hidden\" name=\"nonce\" value=\"" +
           escapeHTML(login.nonce) +
           "\">\n"
           "<input type=\"hidden\" name=\"expires\" value=\"" +
           std::to_string(login.expires) +
           "\">\n"
           "<input type=\"hidden\" name=\"mac\" value=\"" +
           escapeHTML(login.mac) +
           "\">\n"
           "<p>Kalvento wordt in de browser geopend.</p>\n"
           "<button type=\"submit\">Kalvento openen</button>\n"
           "</form>\n"
           "<script>document.getElementById('kalvento-login').submit();</script>\n"
           "</body>\n"
           "</html>\n";
}

BrowserHandOver browserHandOverFor(std::optional<unsigned> statusWithoutSession) {
    return !statusWithoutSession || *statusWithoutSession == 401 ? BrowserHandOver::login
                                                                 : BrowserHandOver::address;
}

std::filesystem::path browserLoginFolder() {
    return std::filesystem::path(g_get_user_runtime_dir()) / "kalvento";
}

BrowserLoginFiles::BrowserLoginFiles(std::filesystem::path folder, std::string prefix,
                                     std::chrono::milliseconds lifetime)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), lifetime_(lifetime) {}

BrowserLoginFiles::~BrowserLoginFiles() {
    removeAll();
}

BrowserLoginFiles::Written BrowserLoginFiles::write(std::string_view text) {
    Written result;
    int folder = openOwnFolder(folder_, true, result.failure);
    if (folder < 0) {
        return result;
    }
    const std::string name = prefix_ + makeRandomHex() + ".html";
    int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The umask only takes bits away; the mode is exactly 0600 all the same.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 && writeAll(fd, text);
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (fd >= 0) {
            ::unlinkat(folder, name.c_str(), 0);
        }
        ::close(folder);
        result.failure = "Het bestand in de map " + quoted(folder_) +
                         " kon niet worden gemaakt: " + g_strerror(error);
        return result;
    }
    ::close(folder);

    std::filesystem::path file = folder_ / name;
    unsigned timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(lifetime_.count()),
        [](gpointer data) -> gboolean {
            auto* expiry = static_cast<ExpiryTimer*>(data);
            BrowserLoginFiles* owner = expiry->owner;
            // The timer ends with this call: the owner must not remove it again.
            owner->files_[expiry->file] = 0;
            owner->remove(expiry->file);
            return G_SOURCE_REMOVE;
        },
        new ExpiryTimer{this, file}, [](gpointer data) { delete static_cast<ExpiryTimer*>(data); });
    files_[file] = timer;
    result.file = std::move(file);
    return result;
}

void BrowserLoginFiles::remove(const std::filesystem::path& file) {
    auto found = files_.find(file);
    if (found == files_.end()) {
        return;
    }
    if (found->second != 0) {
        g_source_remove(found->second);
    }
    files_.erase(found);
    ::unlink(file.c_str());
}

void BrowserLoginFiles::removeAll() {
    while (!files_.empty()) {
        std::filesystem::path file = files_.begin()->first;
        remove(file);
    }
}

void BrowserLoginFiles::removeLeftovers() {
    std::string failure;
    int folder = openOwnFolder(folder_, false, failure);
    if (folder < 0) {
        return;  // none yet, or not ours to clear
    }
    DIR* entries = ::fdopendir(folder);
    if (entries == nullptr) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        std::string_view name(entry->d_name);
        if (name.starts_with(prefix_) && name.ends_with(".html")) {
            ::unlinkat(::dirfd(entries), entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

void AdministrationAppDelegate::handOverToBrowser(const std::string& address) {
    // A server that ignores the session would answer the login's post with
    // a page of its own: first one request without the cookie (nothing of
    // the answer is read) says which it is.
    std::optional<std::string> probe = server::endpointURL(address, server::contract::loginPath);
    if (!probe) {
        return;
    }
    std::weak_ptr<AdministrationAppDelegate> weak = weak_from_this();
    platform::sendHttpRequest(
        httpSession(),
        {.method = "GET",
         .url = *probe,
         .headers = {},
         .timeout = browserProbeTimeout,
         .maxBodyBytes = 0,
         .wantsBody = [](unsigned) { return false; }},
        [weak, address](platform::HttpAnswer answer) {
            auto self = weak.lock();
            // The menu entry's own rule, now that the answer is in: nothing once
            // the quit stops the server (the teardown removes the login files).
            if (!self || self->stopping || !self->serverRunning()) {
                return;
            }
            if (browserHandOverFor(answer.status) == BrowserHandOver::address) {
                self->openOnDesktop(address);
            } else {
                self->openLoginInBrowser(address);
            }
        });
}

void AdministrationAppDelegate::openLoginInBrowser(const std::string& address) {
    if (!browserLogins_) {
        return;
    }
    const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
    BrowserLoginFiles::Written written =
        browserLogins_->write(browserLoginPage(address, makeBrowserLogin(launcherSession_, now)));
    if (!written.file) {
        reportOpenFailure(address, written.failure);
        return;
    }
    platform::GCharsPtr uri(g_filename_to_uri(written.file->c_str(), nullptr, nullptr));
    if (!uri) {
        browserLogins_->remove(*written.file);
        return;
    }
    // A failure names the address the user asked for, not the file in between.
    std::weak_ptr<AdministrationAppDelegate> weak = weak_from_this();
    context_.desktop->openInWebBrowser(uri.get(),
                                       [weak, address, file = *written.file](std::string reason) {
                                           if (auto self = weak.lock()) {
                                               if (self->browserLogins_) {
                                                   self->browserLogins_->remove(file);
                                               }
                                               self->reportOpenFailure(address, reason);
                                           }
                                       });
}

}  // namespace kalvento::launcher
