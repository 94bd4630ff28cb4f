#include "launcher/administration_app_delegate.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "build_config.h"
#include "launcher/browser_login.h"
#include "launcher/status_item.h"
#include "launcher/token.h"
#include "launcher/updater.h"
#include "log/log_writer.h"
#include "platform/color_scheme.h"
#include "server/storage_lock.h"

namespace kalvento::launcher {

namespace {

constexpr const char* kStillRunningNotification = "still-running";

std::string logQueueLabel() {
    return std::string(build::applicationId) + ".log";
}

}  // namespace

// Nothing else happens at creation: no file, menu, window or status item, no log line.
AdministrationAppDelegate::AdministrationAppDelegate(LauncherContext context)
    : updaterController(std::make_unique<UpdaterController>(*context.desktop)),
      launcherToken(makeLauncherToken()),
      logQueue(std::make_shared<log::LogWriter>(logQueueLabel())),
      context_(std::move(context)),
      launcherSession_(makeLauncherSession()) {}

AdministrationAppDelegate::~AdministrationAppDelegate() = default;

void AdministrationAppDelegate::applicationDidFinishLaunching() {
    // A regular application on Linux is a normal window with a taskbar entry and a
    // .desktop file: there is no activation policy to set.
    // Opens the desktop starts by itself (a notification's buttons) fail the same visible way.
    context_.desktop->reportOpenFailuresTo(
        [weak = weak_from_this()](const std::string& uri, std::string reason) {
            if (auto self = weak.lock()) {
                self->reportOpenFailure(uri, reason);
            }
        });
    installMainMenu();
    followDesktopLook();
    try {
        startApplication();
    } catch (const std::exception& error) {
        const std::string text =
            std::string("Kalvento kon niet worden gestart.\n\n") + error.what();
        // A start from a terminal, or the desktop's (whose standard error is the
        // journal), keeps the reason after the alert has gone.
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        startFailed_ = true;
        showAlert(platform::AlertStyle::critical, text);
        terminate();
    }
}

bool AdministrationAppDelegate::applicationShouldHandleReopen(bool, std::uint32_t timestamp) {
    // A start while a quit the user asked for is under way (a forced stop can
    // take seconds) reaches this instance, which may be about to end: the start
    // would be lost, so it is made once the server has gone. While the quit
    // still asks, the question comes to the front; staying drops the start
    // again, as the window it asked for is there.
    switch (quitPhase_) {
        case QuitPhase::askingPage:
        case QuitPhase::askingAboutDownloads:
            noteStartAfterQuit();
            openAdministration(timestamp);
            break;
        case QuitPhase::stoppingServer:
            noteStartAfterQuit();
            break;
        default:
            openAdministration(timestamp);
            break;
    }
    return true;
}

void AdministrationAppDelegate::noteStartAfterQuit() {
    startAgainWhenEnded_ = true;
    // The desktop waits for this start's window, not the first one's.
    laterStart_ = platform::startBeingHandled(context_.application);
}

void AdministrationAppDelegate::openAdministration(std::uint32_t timestamp) {
    // Before the first healthy answer the window shows a page of the launcher's own.
    if (!applicationOpened) {
        showWaitingWindow(timestamp);
        return;
    }
    createWindowIfNeeded();
    showWindow(timestamp);
}

void AdministrationAppDelegate::showWindow(std::uint32_t timestamp) {
    if (GtkWidget* shown = windowWidget()) {
        // The window is back: a notification that offers it has done its work.
        if (stillRunningNotified_) {
            context_.desktop->withdrawNotification(kStillRunningNotification);
        }
        // The activation time stamp lets the desktop's focus-stealing prevention through.
        gtk_window_present_with_time(GTK_WINDOW(shown),
                                     timestamp != 0 ? timestamp : GDK_CURRENT_TIME);
    }
}

bool AdministrationAppDelegate::windowShouldClose() {
    // Closing only hides: the window keeps its web view and the page's state.
    if (GtkWidget* shown = windowWidget()) {
        gtk_widget_hide(shown);
    }
    leaveAWayBackWithoutATray();
    return false;
}

void AdministrationAppDelegate::leaveAWayBackWithoutATray() {
    // Where no tray shows the status item (stock GNOME), a closed window would
    // leave nothing to see: once per run a notification offers the way back and out.
    if (stillRunningNotified_ || stopping || !statusItem || statusItem->isShown()) {
        return;
    }
    stillRunningNotified_ = true;
    using Action = platform::NotificationAction;
    Action open{.kind = Action::Kind::applicationAction, .uri = {}, .action = "app.open"};
    Action quit{.kind = Action::Kind::applicationAction, .uri = {}, .action = "app.quit"};
    context_.desktop->sendNotification({
        .id = kStillRunningNotification,
        .title = "Kalvento blijft actief",
        .body = "Het venster is gesloten, maar Kalvento draait nog op de achtergrond.",
        .defaultAction = open,
        .buttons = {{"Venster openen", open}, {"Afsluiten", quit}},
    });
}

void AdministrationAppDelegate::showAlert(platform::AlertStyle style,
                                          const std::string& informativeText) {
    context_.desktop->runModal({.style = style,
                                .messageText = "Kalvento",
                                .informativeText = informativeText,
                                .buttons = {"OK"},
                                .textField = std::nullopt});
}

}  // namespace kalvento::launcher
