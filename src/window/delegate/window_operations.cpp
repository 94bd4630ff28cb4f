// The delegate's window operations: it builds the main window once and keeps
// its two widgets; the rest of the delegate reaches the window only through
// these.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/updater.h"
#include "server/server_contract.h"
#include "window/download_records.h"
#include "window/download_texts.h"
#include "window/main_window.h"
#include "window/navigation.h"

namespace kalvento::launcher {

namespace {

// The cookie every request of the window carries, as the server expects it.
window::WindowSession windowSession(const std::string& secret) {
    return {std::string(server::contract::sessionCookie), secret};
}

}  // namespace

void AdministrationAppDelegate::prepareWindow() {
    if (window || !baseURL || stopping) {
        return;
    }
    if (!mainWindow_) {
        mainWindow_ = std::make_shared<window::MainWindow>(weak_from_this());
    }
    mainWindow_->prepare(context_.application, windowSession(launcherSession_));
    // The engine's processes start on a later idle turn of the loop, so one
    // stretch of work never holds up a health check for long.
    platform::postToMainThread(
        [weakSelf = weak_from_this()] {
            auto self = weakSelf.lock();
            if (self && self->mainWindow_ && self->baseURL && !self->stopping) {
                self->mainWindow_->startEngine(*self->baseURL);
            }
        },
        platform::TaskPriority::idle);
}

void AdministrationAppDelegate::createWindowIfNeeded() {
    if (window || !baseURL) {
        return;
    }
    if (!mainWindow_) {
        mainWindow_ = std::make_shared<window::MainWindow>(weak_from_this());
    }
    window::MainWindow::Widgets widgets =
        mainWindow_->build(context_.application, windowSession(launcherSession_), *baseURL);
    window = std::move(widgets.window);
    webView = std::move(widgets.webView);
}

bool AdministrationAppDelegate::askPageToClose(std::function<void(bool)> done) {
    return mainWindow_ && mainWindow_->askPageToClose(std::move(done)) !=
                              window::MainWindow::PageCloseAsk::nothingToAsk;
}

void AdministrationAppDelegate::presentWindowForQuestion() {
    if (window) {
        gtk_window_present(GTK_WINDOW(window.get()));
    }
}

std::vector<std::string> AdministrationAppDelegate::runningDownloadNames() const {
    return mainWindow_ ? mainWindow_->runningDownloadNames() : std::vector<std::string>();
}

void AdministrationAppDelegate::askAboutRunningDownloads(const std::vector<std::string>& names,
                                                         std::function<void(bool quit)> done) {
    // A download runs only in a window that was built; one closed to the tray comes back first,
    // so the user sees what is asked and of what.
    if (!window) {
        done(true);
        return;
    }
    gtk_window_present(GTK_WINDOW(window.get()));
    context_.desktop->beginSheet(GTK_WINDOW(window.get()), "downloads-quit",
                                 window::downloadsQuitQuestion(names),
                                 [done = std::move(done)](platform::DialogResult result) {
                                     done(window::downloadsQuitAnswer(result));
                                 });
}

void AdministrationAppDelegate::cancelDownloadsForQuit() {
    if (mainWindow_) {
        mainWindow_->cancelDownloadsForQuit();
    }
}

std::vector<std::string> AdministrationAppDelegate::removeDownloadsLeftBehind() {
    // The instance's lock is held: no other launcher of this instance writes these records.
    const char* id = g_application_get_application_id(G_APPLICATION(context_.application));
    std::vector<std::string> lines;
    for (const std::string& name : window::removeDownloadsLeftBehind(
             window::downloadRecordsFolder(id != nullptr ? id : build::applicationId))) {
        lines.push_back(window::downloadLeftBehindLogLine(name));
    }
    return lines;
}

void AdministrationAppDelegate::showServerStoppedInWindow() {
    if (mainWindow_) {
        mainWindow_->showServerStopped();
    }
}

void AdministrationAppDelegate::endPageInWindow() {
    if (mainWindow_) {
        mainWindow_->endPage();
    }
}

void AdministrationAppDelegate::removeScriptBridge() {
    if (webView) {
        webkit_user_content_manager_unregister_script_message_handler(
            webkit_web_view_get_user_content_manager(webView.get()), "administrationUpdater");
    }
}

void AdministrationAppDelegate::saveWindowFrame() {
    if (mainWindow_) {
        mainWindow_->saveFrame();
    }
}

void AdministrationAppDelegate::didReceiveScriptMessage(std::string_view name,
                                                        const std::optional<std::string>& body) {
    if (name != "administrationUpdater" || !body || *body != "check") {
        return;
    }
    updaterController->checkForUpdates();
}

bool AdministrationAppDelegate::isLocalApplicationURL(std::string_view url) const {
    return window::isLocalApplicationURL(baseURL, url);
}

void AdministrationAppDelegate::openExternally(const std::string& url) {
    openOnDesktop(url);
}

}  // namespace kalvento::launcher
