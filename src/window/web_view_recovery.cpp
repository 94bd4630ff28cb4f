// The window's own pages and what it does when its page cannot stay: the server
// has exited, or the web engine's process died.
#include <webkit2/webkit2.h>

#include "window/main_window.h"
#include "window/window_delegate.h"

namespace kalvento::window {

namespace {

// The launcher's pages are loaded under this address: not the server's origin,
// and nothing a request could be sent to.
constexpr const char* kLauncherPageAddress = "about:blank";

}  // namespace

bool MainWindow::serverRunning() const {
    auto delegate = delegate_.lock();
    return delegate && delegate->serverRunning();
}

void MainWindow::showServerStopped() {
    if (webView_ == nullptr) {
        return;
    }
    // Ending the page's process stops its scripts at once: a normal navigation
    // away would first run its unload handlers, which could still send requests
    // to whoever listens on the port now. The engine's own report of this end
    // is ignored below.
    webkit_web_view_terminate_web_process(webView_);
    showLauncherPage(LauncherPage::serverStopped);
}

void MainWindow::endPage() {
    if (webView_ == nullptr) {
        return;
    }
    cancelPageDialogs();
    webkit_web_view_terminate_web_process(webView_);
    shown_ = ShownPage::nothing;
    launcherPage_.reset();
}

void MainWindow::showLauncherPage(LauncherPage page) {
    auto delegate = delegate_.lock();
    if (webView_ == nullptr || !delegate) {
        return;
    }
    // A start-up page or a real page still waiting must not follow this one.
    startupPageLoading_ = false;
    pendingURL_.reset();
    shown_ = ShownPage::launcherPage;
    launcherPage_ = page;
    // An alternate page is not put to the navigation policy: it is ours.
    std::string html = launcherPageHTML(page, delegate->logFile());
    webkit_web_view_load_alternate_html(webView_, html.c_str(), kLauncherPageAddress, nullptr);
}

void MainWindow::loadServerPage() {
    auto delegate = delegate_.lock();
    if (delegate && delegate->serverAddress()) {
        loadRealPage(*delegate->serverAddress());
    }
}

void MainWindow::webProcessTerminated(int reason) {
    // A page whose engine has gone has no say in a quit that waits for it.
    if (askingPageToClose()) {
        finishPageClose(true);
    }
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;  // ours, for the stopped page
    }
    auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    CrashContext context{
        .pageOpened = built_,
        .serverRunning = serverRunning(),
        .sinceLastCrash = lastCrash_ ? std::optional(now - *lastCrash_) : std::nullopt,
    };
    lastCrash_ = now;
    shown_ = ShownPage::nothing;
    launcherPage_.reset();
    CrashResponse response = decideAfterWebProcessCrash(context);
    delegate->appendLog(
        webProcessCrashLogLine(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, response));

    // A web engine that died during the start-up page leaves no finished load
    // behind; the real page then starts a fresh one.
    if (startupPageLoading_) {
        loadPendingPage();
        return;
    }
    switch (response) {
        case CrashResponse::none:
            break;
        case CrashResponse::loadServerPage:
            loadServerPage();
            break;
        case CrashResponse::showCrashPage:
            showLauncherPage(LauncherPage::windowCrashed);
            break;
        case CrashResponse::showStoppedPage:
            showLauncherPage(LauncherPage::serverStopped);
            break;
    }
}

void MainWindow::reload(bool bypassCache) {
    auto delegate = delegate_.lock();
    // Once the quit has begun the page has gone, and stays gone.
    if (webView_ == nullptr || !delegate || delegate->quitting()) {
        return;
    }
    ReloadContext context{
        .healthCheckSucceeded = delegate->administrationOpened() && built_,
        .serverRunning = serverRunning(),
        .shown = shown_,
        .bypassCache = bypassCache,
    };
    switch (decideReload(context)) {
        case ReloadAction::nothing:
            break;
        case ReloadAction::reload:
            webkit_web_view_reload(webView_);
            break;
        case ReloadAction::reloadBypassingCache:
            webkit_web_view_reload_bypass_cache(webView_);
            break;
        case ReloadAction::loadServerPage:
            loadServerPage();
            break;
        case ReloadAction::showStoppedPage:
            if (launcherPage_ != LauncherPage::serverStopped) {
                showServerStopped();
            }
            break;
    }
}

void MainWindow::goBackOrForward(bool forward) {
    auto delegate = delegate_.lock();
    // History holds only the server's pages; with no server they are not loaded.
    if (webView_ == nullptr || !delegate || delegate->quitting() ||
        !delegate->administrationOpened() || !built_ || !serverRunning()) {
        return;
    }
    if (forward) {
        webkit_web_view_go_forward(webView_);
    } else {
        webkit_web_view_go_back(webView_);
    }
}

}  // namespace kalvento::window
