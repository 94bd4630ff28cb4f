// The window's own pages and what it does when its page cannot stay: the server
// has exited, or the web engine's process died.
#include <webkit2/webkit2.h>

#include <utility>

#include "window/main_window.h"
#include "window/window_delegate.h"

namespace kalvento::window {

namespace {

// The launcher's pages are loaded under this address: not the server's origin,
// and nothing a request could be sent to.
constexpr const char* kLauncherPageAddress = "about:blank";
// The starting page's line about the wait changes once a second.
constexpr unsigned waitedTextIntervalMilliseconds = 1000;

std::chrono::seconds secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            since);
}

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
    // is ignored below. The page's dialogs go with it.
    cancelPageDialogs();
    webkit_web_view_terminate_web_process(webView_);
    launcherFormSent_ = false;
    showLauncherPage(LauncherPage::serverStopped);
}

void MainWindow::endPage() {
    if (webView_ == nullptr) {
        return;
    }
    cancelPageDialogs();
    webkit_web_view_terminate_web_process(webView_);
    launcherFormSent_ = false;
    shown_ = ShownPage::nothing;
    launcherPage_.reset();
}

void MainWindow::leaveLauncherForm() {
    // The engine checks every load that follows a form's submission against the
    // page's form-action, which allows only the launcher's addresses: after one
    // of our buttons the next page, ours or the server's, would be cancelled. A
    // fresh web process keeps nothing of that page; ours runs nothing to lose.
    if (std::exchange(launcherFormSent_, false)) {
        webkit_web_view_terminate_web_process(webView_);
    }
}

void MainWindow::showStarting(std::chrono::steady_clock::time_point since) {
    if (shown_ == ShownPage::launcherPage && launcherPage_ == LauncherPage::starting &&
        since == waitingSince_) {
        return;
    }
    waitingSince_ = since;
    showLauncherPage(LauncherPage::starting);
}

void MainWindow::showNotResponding() {
    if (shown_ == ShownPage::launcherPage && launcherPage_ == LauncherPage::notResponding) {
        return;
    }
    showLauncherPage(LauncherPage::notResponding);
}

void MainWindow::showLauncherPage(LauncherPage page) {
    auto delegate = delegate_.lock();
    if (webView_ == nullptr || !delegate) {
        return;
    }
    // A start-up page or a real page still waiting must not follow this one.
    startupPageLoading_ = false;
    pendingURL_.reset();
    leaveLauncherForm();
    shown_ = ShownPage::launcherPage;
    launcherPage_ = page;
    // An alternate page is not put to the navigation policy: it is ours.
    std::string html = launcherPageHTML(
        page, {.logFile = delegate->logFile(),
               .waited = page == LauncherPage::starting ? secondsSince(waitingSince_)
                                                        : std::chrono::seconds(0)});
    webkit_web_view_load_alternate_html(webView_, html.c_str(), kLauncherPageAddress, nullptr);
    // The page runs no script of its own: the window puts the time waited in, in place, so
    // nothing flickers and the focus stays where the user put it.
    if (page == LauncherPage::starting) {
        waitedTimer_ = std::make_unique<platform::RepeatingTimer>(waitedTextIntervalMilliseconds,
                                                                  [this] { updateWaitedText(); });
    } else if (waitedTimer_) {
        waitedTimer_->invalidate();
    }
}

void MainWindow::updateWaitedText() {
    if (shown_ != ShownPage::launcherPage || launcherPage_ != LauncherPage::starting ||
        webView_ == nullptr) {
        waitedTimer_->invalidate();
        return;
    }
    std::string text = waitedText(secondsSince(waitingSince_));
    if (text.empty()) {
        return;
    }
    webkit_web_view_evaluate_javascript(webView_, waitedTextScript(text).c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::runLauncherCommand(LauncherCommand command) {
    launcherFormSent_ = true;
    // Only the launcher's own page has these buttons, and only the ones it shows act.
    if (shown_ != ShownPage::launcherPage || !launcherPage_ ||
        !pageOffers(*launcherPage_, command)) {
        return;
    }
    // Carried out on a clean turn of the loop, outside the engine's signal: a quit ends
    // this very page.
    platform::postToMainThread([weakSelf = weak_from_this(), page = *launcherPage_, command] {
        auto self = weakSelf.lock();
        if (!self || self->shown_ != ShownPage::launcherPage || self->launcherPage_ != page) {
            return;  // the page has gone meanwhile
        }
        auto delegate = self->delegate();
        if (!delegate) {
            return;
        }
        switch (command) {
            case LauncherCommand::retry:
                if (page == LauncherPage::windowCrashed) {
                    self->reload(false);
                } else {
                    delegate->retryStartup();
                }
                break;
            case LauncherCommand::restart:
                delegate->restartLauncher();
                break;
            case LauncherCommand::openLogFile:
                delegate->openLogFile();
                break;
            case LauncherCommand::quit:
                delegate->stopAndQuit();
                break;
        }
    });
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
        return;  // ours: for the stopped page, the end, or after a launcher form
    }
    auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    launcherFormSent_ = false;  // the process that saw it has gone
    cancelPageDialogs();        // and with it the page that asked them
    auto now = std::chrono::steady_clock::now();
    std::optional<LauncherPage> page =
        shown_ == ShownPage::launcherPage ? launcherPage_ : std::nullopt;
    CrashContext context{
        .pageOpened = built_,
        .serverRunning = serverRunning(),
        .sinceLastCrash = lastCrash_ ? std::optional(now - *lastCrash_) : std::nullopt,
        .launcherPage = page,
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
        case CrashResponse::showLauncherPage:
            showLauncherPage(*page);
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
