#include <libsoup/soup.h>

#include "window/main_window.h"
#include "window/navigation.h"
#include "window/web_view_handlers.h"
#include "window/window_delegate.h"

namespace kalvento::window::handlers {

namespace {

std::optional<std::string> requestURL(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr || *uri == '\0') {
        return std::nullopt;
    }
    return std::string(uri);
}

bool markedAsAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (headers == nullptr) {
        return false;
    }
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    return disposition != nullptr && isAttachmentDisposition(disposition);
}

}  // namespace

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
    auto* window = static_cast<MainWindow*>(data);
    auto delegate = window->delegate();
    if (!delegate) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        NavigationResponse response{
            .canShowMIMEType =
                webkit_response_policy_decision_is_mime_type_supported(responseDecision) != 0,
            .isAttachment =
                markedAsAttachment(webkit_response_policy_decision_get_response(responseDecision)),
        };
        if (decideNavigationResponse(response) == ResponseDecision::download) {
            webkit_policy_decision_download(decision);
        } else {
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }

    WebKitNavigationAction* navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action{
        .url = requestURL(navigation),
        .isDownload = false,
        .hasTargetFrame = type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
    };
    // A button of the launcher's own pages: never loaded, and never handed on.
    if (std::optional<LauncherCommand> command =
            action.url ? launcherCommandAt(*action.url) : std::nullopt) {
        webkit_policy_decision_ignore(decision);
        window->runLauncherCommand(*command);
        return TRUE;
    }
    // WebKitGTK cannot tell a link with a download attribute from a plain link;
    // the page hooks told us just before this navigation.
    action.isDownload = action.url && window->takeDownloadLink(*action.url);

    ActionOutcome outcome =
        decideNavigationAction(delegate->serverAddress(), action, delegate->serverRunning());
    switch (outcome.decision) {
        case ActionDecision::allow:
            webkit_policy_decision_use(decision);
            break;
        case ActionDecision::download:
            if (outcome.downloadName) {
                window->nameNextDownload(*action.url, *outcome.downloadName);
            }
            webkit_policy_decision_download(decision);
            break;
        case ActionDecision::cancel:
            webkit_policy_decision_ignore(decision);
            break;
    }
    if (outcome.saveShownDocument) {
        window->saveShownDocument();
    }
    if (outcome.openExternally) {
        // A download whose address led here is no failure: it went to the browser.
        window->navigationLeftForBrowser(*outcome.openExternally);
        delegate->openExternally(*outcome.openExternally);
    }
    return TRUE;
}

GtkWidget* createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    if (auto delegate = static_cast<MainWindow*>(data)->delegate()) {
        std::optional<std::string> url = requestURL(action);
        if (url) {
            if (std::optional<std::string> target = newWindowTarget(*url)) {
                delegate->openExternally(*target);
            }
        }
    }
    // No second window or web view ever exists.
    return nullptr;
}

}  // namespace kalvento::window::handlers
