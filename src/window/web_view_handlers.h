#pragma once

#include <webkit2/webkit2.h>

// The web view's signal handlers, by subsystem file. Each gets the MainWindow
// as user data and translates WebKit's objects into plain values before any
// decision is made.
namespace kalvento::window::handlers {

// web_view_policy.cpp
gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type, gpointer window);
GtkWidget* createWebView(WebKitWebView* view, WebKitNavigationAction* action, gpointer window);

// web_view_context_menu.cpp
gboolean contextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                     WebKitHitTestResult* hit, gpointer window);

// web_view_dialogs.cpp
gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer window);
gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer window);

// web_view_permissions.cpp: every request refused, every query answered "denied".
gboolean permissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                           gpointer plumbing);
gboolean queryPermissionState(WebKitWebView* view, WebKitPermissionStateQuery* query,
                              gpointer plumbing);

}  // namespace kalvento::window::handlers
