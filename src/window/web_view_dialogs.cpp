#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/main_thread.h"
#include "window/main_window.h"
#include "window/page_dialogs.h"
#include "window/web_view_handlers.h"
#include "window/window_delegate.h"

namespace kalvento::window {

namespace {

// The sheets of the page's dialogs, which go with the page; the quit's
// question about downloads is not one of them.
constexpr std::string_view kPageDialogSheets = "page-dialog";

}  // namespace

// One dialog of the page while the page waits for its answer: answered once,
// by the user through its sheet or as cancelled when the window lets go of the
// page, and then closed on a clean turn of the loop.
class PageDialog : public std::enable_shared_from_this<PageDialog> {
  public:
    explicit PageDialog(WebKitScriptDialog* request) : dialog_(webkit_script_dialog_ref(request)) {}
    ~PageDialog() {
        close();
        webkit_script_dialog_unref(dialog_);
    }
    PageDialog(const PageDialog&) = delete;
    PageDialog& operator=(const PageDialog&) = delete;

    WebKitScriptDialogType type() const { return webkit_script_dialog_get_dialog_type(dialog_); }

    // Gives the page result as its answer; false when it has one already.
    bool answer(const platform::DialogResult& result);

  private:
    // Lets the page's script run on with the answer given (or the default).
    void close() {
        if (!std::exchange(closed_, true)) {
            webkit_script_dialog_close(dialog_);
        }
    }

    WebKitScriptDialog* dialog_;
    bool answered_ = false;
    bool closed_ = false;
};

bool PageDialog::answer(const platform::DialogResult& result) {
    if (std::exchange(answered_, true)) {
        return false;
    }
    switch (type()) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog_, confirmAnswer(result));
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog_, beforeUnloadAnswer(result));
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Not answering a prompt gives the page null, an answer "" the empty text.
            if (std::optional<std::string> text = promptAnswer(result)) {
                webkit_script_dialog_prompt_set_text(dialog_, text->c_str());
            }
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    // The page waits until its dialog is closed, which must not happen inside
    // the script-dialog signal: WebKit drops its own reference to the dialog
    // right after the signal and crashes on one that was closed meanwhile.
    platform::postToMainThread([self = shared_from_this()] { self->close(); });
    return true;
}

void MainWindow::notePageDialog(std::weak_ptr<PageDialog> dialog) {
    std::erase_if(pageDialogs_,
                  [](const std::weak_ptr<PageDialog>& open) { return open.expired(); });
    pageDialogs_.push_back(std::move(dialog));
}

void MainWindow::cancelPageDialogs() {
    for (const std::weak_ptr<PageDialog>& open : std::exchange(pageDialogs_, {})) {
        if (auto dialog = open.lock()) {
            dialog->answer({});
        }
    }
    auto delegate = delegate_.lock();
    if (delegate && window_ != nullptr) {
        delegate->desktop().endSheets(GTK_WINDOW(window_), kPageDialogSheets);
    }
}

bool MainWindow::refusesPageDialogs() const {
    auto delegate = delegate_.lock();
    return askingPageToClose() || (delegate && delegate->quitting());
}

namespace handlers {

namespace {

// The window whose widget tree holds the asking web view, visible or not.
GtkWindow* hostWindowOf(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (top == nullptr || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) {
        return nullptr;
    }
    return GTK_WINDOW(top);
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

}  // namespace

gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* window = static_cast<MainWindow*>(data);
    auto delegate = window->delegate();
    if (!delegate) {
        return FALSE;
    }
    auto request = std::make_shared<PageDialog>(dialog);
    bool leaveQuestion = request->type() == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // While a quit lets go of the page, an alert after alert must not hold it
    // up: each is answered as cancelled, unseen. The page's leave question is
    // its say in the quit.
    if (!leaveQuestion && window->refusesPageDialogs()) {
        request->answer({});
        return TRUE;
    }
    platform::DialogSpec spec = specFor(dialog);
    GtkWindow* host = hostWindowOf(view);
    // The page's question before a quit: its answer decides the quit.
    bool quitQuestion = leaveQuestion && window->askingPageToClose();
    if (quitQuestion) {
        window->pageCloseQuestionShown();
    }
    window->notePageDialog(request);
    auto finish = [request, quitQuestion,
                   weakWindow = window->weak_from_this()](const platform::DialogResult& result) {
        if (!request->answer(result)) {
            return;  // answered as cancelled when the window let go of the page
        }
        auto owner = weakWindow.lock();
        if (quitQuestion && owner) {
            owner->pageCloseQuestionAnswered(beforeUnloadAnswer(result));
        }
    };
    if (host == nullptr) {
        finish(delegate->desktop().runModal(spec));
        return TRUE;
    }
    delegate->desktop().beginSheet(host, kPageDialogSheets, spec, finish);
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

}  // namespace handlers

}  // namespace kalvento::window
