#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkPrintSettings GtkPrintSettings;
typedef struct _GtkPageSetup GtkPageSetup;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPrintOperation WebKitPrintOperation;

namespace kalvento::window {

// Printing the page: Ctrl+P and the page's window.print() both come here. The
// print dialog is attached to the main window and answered through its
// response signal, so the page's script goes on at once; a request that comes
// while the dialog is open is dropped, which keeps a page that prints in a
// loop to one dialog. The choices made in the dialog are kept for the next one.
class PagePrinter {
  public:
    // failed gets the engine's message when a started print job fails.
    PagePrinter(WebKitWebView* view, GtkWindow* host, std::function<void(std::string)> failed);
    ~PagePrinter();
    PagePrinter(const PagePrinter&) = delete;
    PagePrinter& operator=(const PagePrinter&) = delete;

    // Shows the print dialog for the page; operation is the page's own request,
    // or null for the whole page. Does nothing while a dialog is open.
    void request(WebKitPrintOperation* operation = nullptr);
    bool dialogOpen() const { return static_cast<bool>(dialog_); }

  private:
    void answered(int response);
    void finished(WebKitPrintOperation* operation);

    WebKitWebView* view_;
    GtkWindow* host_;
    std::function<void(std::string)> failed_;
    platform::GObjectPtr<GtkWidget> dialog_;
    platform::SignalConnection dialogResponse_;
    platform::GObjectPtr<WebKitPrintOperation> pending_;  // the request the dialog is for
    platform::GObjectPtr<GtkPrintSettings> settings_;
    platform::GObjectPtr<GtkPageSetup> pageSetup_;
    struct Job {
        platform::GObjectPtr<WebKitPrintOperation> operation;
        std::vector<platform::SignalConnection> connections;
    };
    std::vector<std::unique_ptr<Job>> jobs_;  // sent to the printer, not yet finished
    std::vector<platform::SignalConnection> connections_;
};

}  // namespace kalvento::window
