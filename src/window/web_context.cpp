#include "window/web_context.h"

#include <webkit2/webkit2.h>

#include <filesystem>

#include "build_config.h"
#include "window/page_hooks.h"
#include "window/web_data_folders.h"
#include "window/web_view_permissions.h"

namespace kalvento::window {

namespace {

// Under the running application's id, so each storage root's instance has a
// data store of its own: every root's pages are served from 127.0.0.1 on the
// same few ports, and one store would show one administration's cookies and
// local storage to another.
std::filesystem::path applicationFolder(const char* base, GApplication* application) {
    const char* id =
        application != nullptr ? g_application_get_application_id(application) : nullptr;
    return std::filesystem::path(base) / (id != nullptr ? id : build::applicationId);
}

}  // namespace

WebContext::WebContext(GApplication* application) {
    std::filesystem::path dataFolder =
        applicationFolder(g_get_user_data_dir(), application) / "webkit";
    std::filesystem::path cacheFolder =
        applicationFolder(g_get_user_cache_dir(), application) / "webkit";
    prepareWebDataFolders(dataFolder, cacheFolder);  // the owner's alone, before the engine
    manager_ = platform::GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(),
                                        "base-cache-directory", cacheFolder.c_str(), nullptr));
    // The window only ever loads the local server, which a proxy must never see.
    webkit_website_data_manager_set_network_proxy_settings(
        manager_.get(), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    context_ = platform::GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager_.get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::filesystem::path cookies = dataFolder / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager_.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

platform::GObjectPtr<WebKitWebView> WebContext::makeWebView() const {
    auto contents =
        platform::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(contents.get(),
                                                                "administrationUpdater");
    webkit_user_content_manager_register_script_message_handler(contents.get(),
                                                                kPageHooksMessageName);
    auto view = platform::GObjectPtr<WebKitWebView>::adopt(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                     "user-content-manager", contents.get(), nullptr)));
    // Composited with GL, on a GPU and with GL in software alike (painted on the
    // processor then: platform/process_settings.cpp). Without compositing every
    // frame of a scroll past a sticky header repaints the whole view: a ledger
    // with lines around its cells scrolls at half the frames of the engine's
    // defaults (bench/README.md, "Scrolling a ledger").
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.get()),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    withholdUnneededFeatures(webkit_web_view_get_settings(view.get()));
    return view;
}

}  // namespace kalvento::window
