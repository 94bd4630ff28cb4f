#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::launcher {

// "Open in browser" hands the window's session to the user's browser, which has
// no cookie of the server: a one-time login the server checks with nothing but
// the session secret, sent by a form in a private file that submits itself.
// The file holds no reusable secret: a nonce, its expiry and their MAC.
struct BrowserLogin {
    std::string nonce;         // 32 lower-case hexadecimal characters, new for every login
    std::int64_t expires = 0;  // Unix seconds
    std::string mac;           // lower-case hexadecimal HMAC-SHA256

    bool operator==(const BrowserLogin&) const = default;
};

inline constexpr std::chrono::seconds browserLoginLifetime{60};

// HMAC-SHA256 keyed with the session secret's text over
// "kalvento-login\n" + nonce + "\n" + expires, as lower-case hexadecimal.
std::string browserLoginMac(std::string_view session, std::string_view nonce, std::int64_t expires);
// A login with a fresh nonce, valid until now (Unix seconds) plus the lifetime.
BrowserLogin makeBrowserLogin(std::string_view session, std::int64_t now);
// The page that posts login to the server at baseURL (http://127.0.0.1:PORT) by
// itself, with a button for a browser that runs no scripts.
std::string browserLoginPage(std::string_view baseURL, const BrowserLogin& login);

// What "Open in browser" hands the browser, by the server's answer to a
// request without the session cookie (nothing: no answer). A server that
// checks the session refuses it (401) and gets the one-time login; one that
// does not gets its plain address, as before there was a session.
enum class BrowserHandOver { login, address };
BrowserHandOver browserHandOverFor(std::optional<unsigned> statusWithoutSession);

// The folder the hand-over files live in: kalvento in the user's runtime folder.
std::filesystem::path browserLoginFolder();

// The hand-over files of one instance, named <prefix><random>.html in folder
// (0700, the user's own). Each is removed once its login has expired, and every
// one that is left when the owner goes. Main thread only.
class BrowserLoginFiles {
  public:
    BrowserLoginFiles(std::filesystem::path folder, std::string prefix,
                      std::chrono::milliseconds lifetime = browserLoginLifetime);
    ~BrowserLoginFiles();
    BrowserLoginFiles(const BrowserLoginFiles&) = delete;
    BrowserLoginFiles& operator=(const BrowserLoginFiles&) = delete;

    struct Written {
        std::optional<std::filesystem::path> file;
        std::string failure;  // in Dutch, when there is no file
    };
    // A new file (0600, never one that existed) holding text; the folder is
    // made, or tightened to 0700, first. A folder of another user, or a link,
    // is refused.
    Written write(std::string_view text);
    void remove(const std::filesystem::path& file);
    void removeAll();
    // The files an earlier run of this instance left (it was killed).
    void removeLeftovers();
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    std::string prefix_;
    std::chrono::milliseconds lifetime_;
    std::map<std::filesystem::path, unsigned> files_;  // each with its expiry timer
};

}  // namespace kalvento::launcher
