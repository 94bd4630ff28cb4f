#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/main_thread.h"
#include "window/main_window.h"
#include "window/page_dialogs.h"
#include "window/web_view_handlers.h"
#include "window/window_delegate.h"

namespace kalvento::window::handlers {

namespace {

// The window whose widget tree holds the asking web view, visible or not.
GtkWindow* hostWindowOf(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (top == nullptr || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) {
        return nullptr;
    }
    return GTK_WINDOW(top);
}

struct DialogRequest {
    WebKitScriptDialog* dialog;
    bool closed = false;
    explicit DialogRequest(WebKitScriptDialog* request)
        : dialog(webkit_script_dialog_ref(request)) {}
    ~DialogRequest() {
        close();
        webkit_script_dialog_unref(dialog);
    }
    // Lets the page's script run on with the answer given (or the default).
    void close() {
        if (!std::exchange(closed, true)) {
            webkit_script_dialog_close(dialog);
        }
    }
    DialogRequest(const DialogRequest&) = delete;
    DialogRequest& operator=(const DialogRequest&) = delete;
};

// The page waits until its dialog is closed, which must not happen inside the
// script-dialog signal: WebKit drops its own reference to the dialog right after
// the signal and crashes on one that was closed meanwhile.
void closeOnceAnswered(std::shared_ptr<DialogRequest> request) {
    platform::postToMainThread([request = std::move(request)] { request->close(); });
}

platform::DialogSpec specFor(WebKitScriptDialog* dialog) {
    std::string message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            return confirmDialog(message);
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
            return promptDialog(message, defaultText != nullptr
                                             ? std::optional<std::string>(defaultText)
                                             : std::nullopt);
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            return beforeUnloadDialog(message);
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    return alertDialog(message);
}

void answer(WebKitScriptDialog* dialog, const platform::DialogResult& result) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, confirmAnswer(result));
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, beforeUnloadAnswer(result));
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Not answering a prompt gives the page null, an answer "" the empty text.
            if (std::optional<std::string> text = promptAnswer(result)) {
                webkit_script_dialog_prompt_set_text(dialog, text->c_str());
            }
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
}

}  // namespace

gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* window = static_cast<MainWindow*>(data);
    auto delegate = window->delegate();
    if (!delegate) {
        return FALSE;
    }
    platform::DialogSpec spec = specFor(dialog);
    GtkWindow* host = hostWindowOf(view);
    auto request = std::make_shared<DialogRequest>(dialog);
    // The page's question before a quit: its answer decides the quit.
    bool quitQuestion = webkit_script_dialog_get_dialog_type(dialog) ==
                            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM &&
                        window->askingPageToClose();
    if (quitQuestion) {
        window->pageCloseQuestionShown();
    }
    auto finish = [request, quitQuestion,
                   weakWindow = window->weak_from_this()](const platform::DialogResult& result) {
        answer(request->dialog, result);
        closeOnceAnswered(request);
        auto owner = weakWindow.lock();
        if (quitQuestion && owner) {
            owner->pageCloseQuestionAnswered(beforeUnloadAnswer(result));
        }
    };
    if (host == nullptr) {
        finish(delegate->desktop().runModal(spec));
        return TRUE;
    }
    delegate->desktop().beginSheet(host, spec, finish);
    return TRUE;
}

gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
    auto* window = static_cast<MainWindow*>(data);
    bool folders = window->takeDirectoryChooser();
    auto delegate = window->delegate();
    GtkWindow* host = hostWindowOf(view);
    if (!delegate || host == nullptr) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    platform::FileChooserSpec spec{
        .multiple = webkit_file_chooser_request_get_select_multiple(request) != 0,
        .folders = folders,
    };
    auto pending = platform::GObjectPtr<WebKitFileChooserRequest>::retain(request);
    delegate->desktop().chooseFiles(
        host, spec, [pending](std::optional<std::vector<std::string>> chosen) {
            if (!chosen) {
                webkit_file_chooser_request_cancel(pending.get());
                return;
            }
            std::vector<const char*> files;
            for (const std::string& file : *chosen) {
                files.push_back(file.c_str());
            }
            files.push_back(nullptr);
            webkit_file_chooser_request_select_files(pending.get(), files.data());
        });
    return TRUE;
}

}  // namespace kalvento::window::handlers
