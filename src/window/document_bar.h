#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkEventKey GdkEventKey;

namespace kalvento::window {

// What the main frame shows, as plain values: its address, its type and the server's file name
// for it (Content-Disposition's filename; empty without one).
struct ShownDocument {
    std::string url;
    std::string mimeType;
    std::string dispositionFileName;
};
// The main resource's, which is the committed page's only from its commit until the next load
// starts: a navigation that became a download leaves its own answer there.
std::optional<ShownDocument> shownDocumentOf(WebKitWebView* view);

// The small bar above the page while the main frame shows a document the view shows itself (a
// PDF in the engine's viewer, an image, plain text) rather than the application: its name,
// "Terug naar Kalvento" (back) and "Opslaan" (save it). Ctrl+S saves it too, before the view
// sees the key; on the application's own pages the key is the page's.
class DocumentBar {
  public:
    DocumentBar(WebKitWebView* view, std::function<void()> back, std::function<void()> save);
    ~DocumentBar();
    DocumentBar(const DocumentBar&) = delete;
    DocumentBar& operator=(const DocumentBar&) = delete;

    GtkWidget* widget() const { return bar_.get(); }
    // The document the main frame shows, while it is not the application's page.
    const std::optional<ShownDocument>& shownDocument() const { return document_; }

  private:
    static void onLoadChanged(WebKitWebView* view, int event, gpointer self);
    static gboolean onKeyPress(GtkWidget* view, GdkEventKey* event, gpointer self);
    static void onResponse(GtkWidget* bar, int response, gpointer self);
    void update();

    WebKitWebView* view_;
    std::function<void()> back_;
    std::function<void()> save_;
    platform::GObjectPtr<GtkWidget> bar_;
    GtkWidget* label_ = nullptr;
    std::optional<ShownDocument> document_;
    std::vector<platform::SignalConnection> connections_;
};

}  // namespace kalvento::window
