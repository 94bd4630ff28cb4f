#include "window/web_view_permissions.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "window/web_view_handlers.h"

namespace kalvento::window {

namespace {

// Engine features without a setting of their own, by the engine's identifier.
constexpr std::string_view kWithheldFeatures[] = {"ServiceWorkers"};

}  // namespace

void withholdUnneededFeatures(WebKitSettings* settings) {
    webkit_settings_set_enable_media_stream(settings, FALSE);
    // WebRTC and protected media are off by the engine's default too; a later default must not
    // turn them on.
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)> features(
        webkit_settings_get_all_features(), webkit_feature_list_unref);
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        for (std::string_view withheld : kWithheldFeatures) {
            if (withheld == webkit_feature_get_identifier(feature)) {
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
            }
        }
    }
}

void forgetStoredServiceWorkers(WebKitWebContext* context) {
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context),
                                      WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, 0, nullptr,
                                      nullptr, nullptr);
}

namespace handlers {

// Every kind the engine asks about (geolocation, notifications, camera, microphone and the
// screen, the clipboard, pointer lock, media keys, device names, another site's storage) and
// any it adds later: nothing is the page's to have.
gboolean permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean queryPermissionState(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

}  // namespace handlers

}  // namespace kalvento::window
