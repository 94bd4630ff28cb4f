#include <glib-unix.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/application_id.h"
#include "launcher/command_line.h"
#include "launcher/start_again.h"
#include "platform/application.h"
#include "platform/gtk_desktop.h"
#include "platform/process_settings.h"
#include "server/bundle.h"
#include "server/child_environment.h"

namespace {

using kalvento::launcher::AdministrationAppDelegate;

// Keeps the delegate alive for the life of the process.
std::shared_ptr<AdministrationAppDelegate> delegate;
bool launched = false;

// The first activation is the launch; every later one (a second start of the
// launcher, forwarded over the session bus) is a reopen.
void activate(GApplication*, gpointer) {
    if (!launched) {
        launched = true;
        delegate->applicationDidFinishLaunching();
        return;
    }
    delegate->applicationShouldHandleReopen(false, gtk_get_current_event_time());
}

gboolean terminateOnSignal(gpointer) {
    // Logout, kill and Ctrl+C take the plain terminate path: no request, no wait.
    delegate->terminateWithoutStartingAgain();
    return G_SOURCE_CONTINUE;
}

// Started with 0, 1 or 2 closed, the next descriptor opened (the session bus,
// the display) would take its place, and a warning written to "stderr" would
// go down that socket. Each closed one gets /dev/null instead.
void openClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor: this one, as the lower ones are open.
            if (::open("/dev/null", O_RDWR) < 0) {
                std::_Exit(127);
            }
        }
    }
}

// Where the program is to be started again from, while argv[0], PATH and the
// working folder still say how this start found it.
std::filesystem::path programToStartAgain(const char* argv0) {
    const char* path = std::getenv("PATH");
    std::error_code error;
    std::filesystem::path workingFolder = std::filesystem::current_path(error);
    return kalvento::launcher::programToStartAgain(
        argv0 != nullptr ? argv0 : "", path != nullptr ? path : "/bin:/usr/bin", workingFolder,
        kalvento::launcher::runningProgram());
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer without a display, a bus or a server.
    if (std::optional<int> answered = kalvento::launcher::answerCommandLine(argc, argv)) {
        return *answered;
    }
    openClosedStandardDescriptors();
    // The server inherits the environment the user started us with, not the
    // settings below, which are for this process and its web engine.
    std::vector<std::string> userEnvironment = kalvento::server::currentEnvironment();
    const std::vector<std::string> startEnvironment = userEnvironment;
    const std::filesystem::path program = programToStartAgain(argv[0]);
    std::vector<std::string> ownSettings = kalvento::platform::applyOwnProcessSettings();
    // One instance per storage root: a start on another root runs beside this one.
    std::string applicationId = kalvento::launcher::applicationIdForStorageRoot(
        kalvento::build::applicationId, std::getenv("ADMIN_DESKTOP_STORAGE_ROOT"),
        g_get_user_data_dir());
    GtkApplication* application =
        kalvento::platform::newApplication(applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_set_application_name("Kalvento");
    // GTK names the Wayland window (its app id) after the program, and the
    // desktop finds the window's desktop file by that name: on every root the
    // one desktop file there is, as WM_CLASS does on X11 (below). The web data
    // folders are named from the application id, never from this.
    g_set_prgname(kalvento::build::applicationId);
    kalvento::platform::GtkDesktop desktop(application, std::move(ownSettings));
    delegate = std::make_shared<AdministrationAppDelegate>(kalvento::launcher::LauncherContext{
        .application = application,
        .desktop = &desktop,
        .resourceFolder = kalvento::server::resourceFolderOfRunningExecutable(),
        .environment = std::move(userEnvironment),
    });
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    // The launcher lives on without a window: in the tray, or while starting.
    g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication* self, gpointer) {
                         g_application_hold(self);
                         // GDK is set up by now. The window's WM_CLASS then names the
                         // desktop file (its StartupWMClass) on every root: the desktop
                         // finds the window's application by it where the id of another
                         // root's instance names no desktop file.
                         gdk_set_program_class(kalvento::build::applicationId);
                     }),
                     nullptr);
    // The desktop's own quit of the application (a session manager, or the app
    // menu of the shell) reaches us as "quit": the same plain terminate path.
    g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer) {
                         delegate->terminateWithoutStartingAgain();
                     }),
                     nullptr);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, terminateOnSignal, nullptr);
    }

    char* arguments[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(application), 1, arguments);
    if (delegate->startFailed()) {
        status = EXIT_FAILURE;
    }

    // Lines still queued are the ones a user needs (the shutdown's); a hung disk
    // must not hold the exit, so the wait is bounded.
    delegate->drainLog(std::chrono::seconds(2));
    g_object_unref(application);
    if (delegate->startsAgainAfterQuit()) {
        // The program at the path this start came by, which after an upgrade is
        // the new one; the new window is the later start's.
        std::string failure = kalvento::launcher::startAgain(
            program,
            kalvento::launcher::environmentToStartAgain(startEnvironment, delegate->laterStart()));
        // Only a failure returns: the start that was asked for is lost, which is no success.
        std::cerr << "Kalvento kon niet opnieuw worden gestart: " << failure << std::endl;
        status = EXIT_FAILURE;
    }
    // The server has been signalled and the log drained; the rest the kernel frees.
    std::_Exit(status);
}
