// The delegate's window before the server's page has loaded: while the server
// starts, once the start-up polls gave up, and after a server that stopped
// before it ever answered. The window then shows a page of the launcher's own
// with buttons to go on or out, so a slow or silent server never leaves the
// user with nothing to look at or to press; the server's page replaces it in
// the same window at the first healthy answer.
#include <gtk/gtk.h>

#include "launcher/administration_app_delegate.h"
#include "window/launcher_pages.h"
#include "window/main_window.h"

namespace kalvento::launcher {

GtkWidget* AdministrationAppDelegate::windowWidget() const {
    if (window) {
        return window.get();
    }
    // Made, hidden, while the server starts; the delegate holds it from the first healthy answer.
    return mainWindow_ ? mainWindow_->windowWidget() : nullptr;
}

void AdministrationAppDelegate::showWaitingWindow(std::uint32_t timestamp) {
    if (applicationOpened || stopping || !serverStarted()) {
        return;
    }
    if (!windowWidget()) {
        prepareWindow();
    }
    if (!mainWindow_ || !windowWidget()) {
        return;
    }
    // A page of the launcher's own that is up already stays as it is, with its progress and focus.
    if (mainWindow_->shownPage() != window::ShownPage::launcherPage) {
        switch (window::launcherPageBeforeTheServer(serverRunning(), checkingHealth())) {
            case window::LauncherPage::starting:
                mainWindow_->showStarting(waitingSince_);
                break;
            case window::LauncherPage::notResponding:
                mainWindow_->showNotResponding();
                break;
            case window::LauncherPage::serverStopped:
            case window::LauncherPage::windowCrashed:
                mainWindow_->showServerStopped();
                break;
        }
    }
    waitingWindowShown_ = true;
    showWindow(timestamp);
}

void AdministrationAppDelegate::showStartingWindowOnce() {
    // Only where nothing showed it yet: a window the user closed meanwhile
    // stays closed until the server's page is ready.
    if (!waitingWindowShown_) {
        showWaitingWindow(0);
    }
}

void AdministrationAppDelegate::showStartingInWindow() {
    if (mainWindow_ && !applicationOpened && !stopping) {
        mainWindow_->showStarting(waitingSince_);
    }
}

void AdministrationAppDelegate::showNotRespondingInWindow() {
    if (applicationOpened || stopping) {
        return;
    }
    if (!windowWidget()) {
        prepareWindow();
    }
    if (mainWindow_) {
        mainWindow_->showNotResponding();
    }
}

}  // namespace kalvento::launcher
