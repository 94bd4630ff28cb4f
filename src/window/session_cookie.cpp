#include "window/session_cookie.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace kalvento::window {

SoupCookie* makeSessionCookie(const WindowSession& session) {
    // A domain without a leading dot is the host alone; max-age -1 is a session cookie.
    SoupCookie* cookie =
        soup_cookie_new(session.cookieName.c_str(), session.secret.c_str(), "127.0.0.1", "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    return cookie;
}

SessionCookie::SessionCookie(WebKitWebsiteDataManager* manager, const WindowSession& session,
                             std::function<void(std::string failure)> done)
    : cancellable_(platform::GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      done_(std::move(done)) {
    struct Pending {
        platform::GObjectPtr<GCancellable> cancellable;
        SessionCookie* self;
    };
    SoupCookie* cookie = makeSessionCookie(session);
    webkit_cookie_manager_add_cookie(
        webkit_website_data_manager_get_cookie_manager(manager), cookie, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            platform::GErrorPtr error;
            bool added = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                 result, error.out());
            // Cancelled only by the owner's end: self is gone.
            if (g_cancellable_is_cancelled(pending->cancellable.get())) {
                return;
            }
            SessionCookie* self = pending->self;
            self->settled_ = true;
            if (auto done = std::exchange(self->done_, nullptr)) {
                done(added ? std::string() : std::string(error ? error.get()->message : "?"));
            }
        },
        new Pending{cancellable_, this});
    soup_cookie_free(cookie);
}

SessionCookie::~SessionCookie() {
    g_cancellable_cancel(cancellable_.get());
}

}  // namespace kalvento::window
