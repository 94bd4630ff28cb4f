#include "window/document_bar.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "window/document_types.h"

namespace kalvento::window {

namespace {

enum Response { kBack = 1, kSave = 2 };

std::string dispositionFileName(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    GHashTable* parameters = nullptr;
    if (headers == nullptr ||
        !soup_message_headers_get_content_disposition(headers, &disposition, &parameters)) {
        return "";
    }
    // libsoup has decoded a filename* (RFC 5987) into filename already.
    const char* name = static_cast<const char*>(g_hash_table_lookup(parameters, "filename"));
    std::string result = name != nullptr ? name : "";
    g_free(disposition);
    g_hash_table_destroy(parameters);
    return result;
}

}  // namespace

std::optional<ShownDocument> shownDocumentOf(WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response =
        resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    if (response == nullptr) {
        return std::nullopt;
    }
    const char* uri = webkit_uri_response_get_uri(response);
    const char* type = webkit_uri_response_get_mime_type(response);
    return ShownDocument{uri != nullptr ? uri : "", type != nullptr ? type : "",
                         dispositionFileName(response)};
}

DocumentBar::DocumentBar(WebKitWebView* view, std::function<void()> back,
                         std::function<void()> save)
    : view_(view), back_(std::move(back)), save_(std::move(save)) {
    bar_ = platform::GObjectPtr<GtkWidget>::adopt(gtk_info_bar_new());
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_.get()), GTK_MESSAGE_INFO);
    label_ = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0F);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_.get()))),
                      label_);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar_.get()), "Terug naar Kalvento", kBack);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar_.get()), "Opslaan", kSave);
    gtk_widget_show_all(bar_.get());
    gtk_widget_hide(bar_.get());
    gtk_widget_set_no_show_all(bar_.get(), TRUE);

    connections_.emplace_back(bar_.get(), "response", G_CALLBACK(onResponse), this);
    connections_.emplace_back(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    connections_.emplace_back(view, "key-press-event", G_CALLBACK(onKeyPress), this);
}

DocumentBar::~DocumentBar() = default;

void DocumentBar::onLoadChanged(WebKitWebView*, int event, gpointer self) {
    // Only a commit changes what is shown; a load that became a download, or failed, does not.
    if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<DocumentBar*>(self)->update();
    }
}

gboolean DocumentBar::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* bar = static_cast<DocumentBar*>(self);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (!bar->document_ || modifiers != GDK_CONTROL_MASK ||
        (event->keyval != GDK_KEY_s && event->keyval != GDK_KEY_S)) {
        return FALSE;
    }
    // The viewer's own Ctrl+S would ask for a download of its own copy.
    bar->save_();
    return TRUE;
}

void DocumentBar::onResponse(GtkWidget*, int response, gpointer self) {
    auto* bar = static_cast<DocumentBar*>(self);
    if (response == kBack) {
        bar->back_();
    } else if (response == kSave) {
        bar->save_();
    }
}

void DocumentBar::update() {
    document_ = shownDocumentOf(view_);
    if (document_ && isApplicationPageType(document_->mimeType)) {
        document_.reset();
    }
    if (!document_) {
        gtk_widget_hide(bar_.get());
        return;
    }
    const std::string name =
        shownDocumentSaveName(document_->dispositionFileName, document_->url, document_->mimeType);
    gtk_label_set_text(GTK_LABEL(label_), name.c_str());
    gtk_widget_show(bar_.get());
}

}  // namespace kalvento::window
