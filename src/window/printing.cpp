#include "window/printing.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace kalvento::window {

PagePrinter::PagePrinter(WebKitWebView* view, GtkWindow* host,
                         std::function<void(std::string)> failed)
    : view_(view), host_(host), failed_(std::move(failed)) {
    // The page's window.print(): handled here instead of by the engine's
    // default, which runs the dialog in a nested loop and holds the page's
    // script until it closes.
    connections_.emplace_back(
        view_, "print",
        G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* operation, gpointer data) -> gboolean {
            static_cast<PagePrinter*>(data)->request(operation);
            return TRUE;
        }),
        this);
    auto action = platform::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("print", nullptr));
    connections_.emplace_back(action.get(), "activate",
                              G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                                  static_cast<PagePrinter*>(data)->request();
                              }),
                              this);
    g_action_map_add_action(G_ACTION_MAP(host_), G_ACTION(action.get()));
}

PagePrinter::~PagePrinter() {
    if (dialog_) {
        dialogResponse_.reset();
        gtk_widget_destroy(dialog_.get());
    }
}

void PagePrinter::request(WebKitPrintOperation* operation) {
    if (dialog_) {
        return;
    }
    std::erase_if(jobs_, [](const std::unique_ptr<Job>& job) { return job->connections.empty(); });
    pending_ =
        operation != nullptr
            ? platform::GObjectPtr<WebKitPrintOperation>::retain(operation)
            : platform::GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_));

    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, host_);
    dialog_ = platform::GObjectPtr<GtkWidget>::retain(dialog);
    GtkPrintUnixDialog* printDialog = GTK_PRINT_UNIX_DIALOG(dialog);
    // What the engine's own dialog offers: it lays out pages itself, so the
    // dialog handles page sets, copies, order, scale and pages per sheet.
    gtk_print_unix_dialog_set_manual_capabilities(
        printDialog,
        GtkPrintCapabilities(GTK_PRINT_CAPABILITY_NUMBER_UP |
                             GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT | GTK_PRINT_CAPABILITY_PAGE_SET |
                             GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_COPIES |
                             GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
    gtk_print_unix_dialog_set_embed_page_setup(printDialog, TRUE);
    if (settings_) {
        gtk_print_unix_dialog_set_settings(printDialog, settings_.get());
    }
    if (pageSetup_) {
        gtk_print_unix_dialog_set_page_setup(printDialog, pageSetup_.get());
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    dialogResponse_ = platform::SignalConnection(
        dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
            static_cast<PagePrinter*>(data)->answered(response);
        }),
        this);
    gtk_window_present(GTK_WINDOW(dialog));
}

void PagePrinter::answered(int response) {
    GtkPrintUnixDialog* printDialog = GTK_PRINT_UNIX_DIALOG(dialog_.get());
    platform::GObjectPtr<WebKitPrintOperation> operation = std::move(pending_);
    if (response == GTK_RESPONSE_OK) {
        settings_ = platform::GObjectPtr<GtkPrintSettings>::adopt(
            gtk_print_unix_dialog_get_settings(printDialog));
        pageSetup_ = platform::GObjectPtr<GtkPageSetup>::retain(
            gtk_print_unix_dialog_get_page_setup(printDialog));
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(printDialog)) {
            gtk_print_settings_set_printer(settings_.get(), gtk_printer_get_name(printer));
        }
    }
    dialogResponse_.reset();
    GtkWidget* dialog = dialog_.get();
    gtk_widget_destroy(dialog);
    dialog_.reset();
    if (response != GTK_RESPONSE_OK || !operation) {
        return;
    }

    auto job = std::make_unique<Job>();
    job->operation = operation;
    job->connections.emplace_back(
        operation.get(), "failed",
        G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
            auto* self = static_cast<PagePrinter*>(data);
            if (self->failed_) {
                self->failed_(error != nullptr && error->message != nullptr ? error->message : "");
            }
        }),
        this);
    job->connections.emplace_back(operation.get(), "finished",
                                  G_CALLBACK(+[](WebKitPrintOperation* done, gpointer data) {
                                      static_cast<PagePrinter*>(data)->finished(done);
                                  }),
                                  this);
    webkit_print_operation_set_print_settings(operation.get(), settings_.get());
    webkit_print_operation_set_page_setup(operation.get(), pageSetup_.get());
    jobs_.push_back(std::move(job));
    webkit_print_operation_print(operation.get());
}

void PagePrinter::finished(WebKitPrintOperation* operation) {
    // Called from the operation's own signal: its connections are dropped now,
    // the operation itself at the next request.
    for (auto& job : jobs_) {
        if (job->operation.get() == operation) {
            job->connections.clear();
        }
    }
}

}  // namespace kalvento::window
