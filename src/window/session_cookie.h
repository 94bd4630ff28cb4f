#pragma once

#include <functional>
#include <string>

#include "platform/gobject_ptr.h"

typedef struct _GCancellable GCancellable;
typedef struct _SoupCookie SoupCookie;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace kalvento::window {

// The window's session with the local server: the contract's cookie name and
// the run's secret, which the server got too.
struct WindowSession {
    std::string cookieName;
    std::string secret;
};

// The window's session cookie for the local server: host-only for 127.0.0.1
// (cookies ignore ports), path /, HttpOnly, SameSite=Strict, and without an
// expiry, so it lives in memory only and never outlives the run on disk.
// The caller owns the result (soup_cookie_free).
SoupCookie* makeSessionCookie(const WindowSession& session);

// Puts the session cookie into the web view's cookie store. The server
// answers the window's requests only with it, so the server's first page
// waits until done has run (once, on the main thread): with an empty text
// once the cookie is in, or with the reason it is not. Going away first
// cancels, and done never runs.
class SessionCookie {
  public:
    SessionCookie(WebKitWebsiteDataManager* manager, const WindowSession& session,
                  std::function<void(std::string failure)> done);
    ~SessionCookie();
    SessionCookie(const SessionCookie&) = delete;
    SessionCookie& operator=(const SessionCookie&) = delete;

    bool settled() const { return settled_; }

  private:
    platform::GObjectPtr<GCancellable> cancellable_;
    std::function<void(std::string)> done_;
    bool settled_ = false;
};

}  // namespace kalvento::window
