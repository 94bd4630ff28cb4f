#pragma once

#include "platform/gobject_ptr.h"

typedef struct _GApplication GApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitWebView WebKitWebView;

namespace kalvento::window {

// The web engine under the window: a data store of the application's own
// (cookies, local storage and caches that survive restarts and never mix with
// another program's or another storage root's), the web context on it, and
// the one web view, with its settings and the script bridge's handlers.
class WebContext {
  public:
    // application names the data store's folders (its id), or the build's id without one.
    explicit WebContext(GApplication* application);
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    WebKitWebContext* context() const { return context_.get(); }
    WebKitWebsiteDataManager* dataManager() const { return manager_.get(); }

    // The window's web view on this context.
    platform::GObjectPtr<WebKitWebView> makeWebView() const;

  private:
    platform::GObjectPtr<WebKitWebsiteDataManager> manager_;
    platform::GObjectPtr<WebKitWebContext> context_;
};

}  // namespace kalvento::window
