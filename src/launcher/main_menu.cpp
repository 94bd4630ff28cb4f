#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/menu_builder.h"
#include "launcher/menu_tables.h"
#include "launcher/updater.h"

namespace kalvento::launcher {

namespace {

void showAboutDialog(GtkApplication* application,
                     const std::optional<std::filesystem::path>& resources) {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), "Kalvento");
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), build::version);
    gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(about), "Boekhouding en administratie");
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about), build::applicationId);
    if (resources) {
        std::filesystem::path icon =
            *resources / "icons" / (std::string(build::applicationId) + ".svg");
        if (GdkPixbuf* logo = gdk_pixbuf_new_from_file_at_size(icon.c_str(), 96, 96, nullptr)) {
            gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), logo);
            g_object_unref(logo);
        }
    }
    if (*build::website != '\0') {
        gtk_about_dialog_set_website(GTK_ABOUT_DIALOG(about), build::website);
    }
    if (GtkWindow* active = gtk_application_get_active_window(application)) {
        gtk_window_set_transient_for(GTK_WINDOW(about), active);
    }
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

// Whether any of them was showing.
bool hideApplicationWindows(GtkApplication* application) {
    bool hidden = false;
    for (GList* item = gtk_application_get_windows(application); item != nullptr;
         item = item->next) {
        hidden = hidden || gtk_widget_get_visible(GTK_WIDGET(item->data));
        gtk_widget_hide(GTK_WIDGET(item->data));
    }
    return hidden;
}

}  // namespace

void AdministrationAppDelegate::installMainMenu() {
    GtkApplication* application = context_.application;
    // Every entry's action comes from its row of the one action map; the
    // application also carries the desktop's own requests.
    std::function<void(MenuCommand)> run = [weakSelf = weak_from_this()](MenuCommand command) {
        if (auto self = weakSelf.lock()) {
            self->runMenuCommand(command);
        }
    };
    addMenuActions(G_ACTION_MAP(application), applicationMenuEntries(), run);
    for (const MenuAction& row : desktopActions()) {
        addMenuAction(G_ACTION_MAP(application), row, run);
    }

    for (const std::vector<MenuEntry>* table : {&applicationMenuEntries(), &statusMenuEntries()}) {
        for (const MenuEntry& entry : *table) {
            std::string accelerator = gtkAccelerator(entry);
            if (entry.isSeparator || accelerator.empty() || table == &statusMenuEntries()) {
                continue;
            }
            std::string action = "app." + gtkActionName(entry.action);
            const char* accels[] = {accelerator.c_str(), nullptr};
            gtk_application_set_accels_for_action(application, action.c_str(), accels);
        }
    }
    const char* zoomIn[] = {"<Control>plus", "<Control>equal", "<Control>KP_Add", nullptr};
    const char* zoomOut[] = {"<Control>minus", "<Control>KP_Subtract", nullptr};
    const char* zoomReset[] = {"<Control>0", "<Control>KP_0", nullptr};
    gtk_application_set_accels_for_action(application, "win.zoom-in", zoomIn);
    gtk_application_set_accels_for_action(application, "win.zoom-out", zoomOut);
    gtk_application_set_accels_for_action(application, "win.zoom-reset", zoomReset);
    const char* print[] = {"<Control>p", nullptr};
    const char* find[] = {"<Control>f", nullptr};
    const char* findNext[] = {"<Control>g", nullptr};
    const char* findPrevious[] = {"<Control><Shift>g", nullptr};
    gtk_application_set_accels_for_action(application, "win.print", print);
    gtk_application_set_accels_for_action(application, "win.find", find);
    gtk_application_set_accels_for_action(application, "win.find-next", findNext);
    gtk_application_set_accels_for_action(application, "win.find-previous", findPrevious);

    // One top-level item, "Kalvento": an empty title would show nothing on Linux.
    auto submenu =
        platform::GObjectPtr<GMenu>::adopt(buildMenuModel(applicationMenuEntries(), "app"));
    auto menubar = platform::GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append_submenu(menubar.get(), applicationMenuTitle, G_MENU_MODEL(submenu.get()));
    gtk_application_set_menubar(application, G_MENU_MODEL(menubar.get()));
}

void AdministrationAppDelegate::runMenuCommand(MenuCommand command) {
    switch (command) {
        case MenuCommand::showAbout:
            showAboutDialog(context_.application, context_.resourceFolder);
            break;
        case MenuCommand::checkForUpdates:
            updaterController->checkForUpdates();
            break;
        case MenuCommand::openInBrowser:
            openInBrowser();
            break;
        case MenuCommand::hideWindows:
            // As closing the window: without a tray it would leave no trace.
            if (hideApplicationWindows(context_.application)) {
                leaveAWayBackWithoutATray();
            }
            break;
        case MenuCommand::stopAndQuit:
            stopAndQuit();
            break;
        case MenuCommand::openAdministration:
            openAdministration();
            break;
        case MenuCommand::openBackups:
            openBackups();
            break;
    }
}

namespace {

// Hands the address to the desktop when it is known.
void openIfPresent(AdministrationAppDelegate& delegate, const std::optional<std::string>& address) {
    if (address) {
        delegate.openOnDesktop(*address);
    }
}

std::optional<std::string> fileURI(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return std::nullopt;
    }
    platform::GCharsPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    return uri ? std::optional<std::string>(uri.get()) : std::nullopt;
}

}  // namespace

void AdministrationAppDelegate::openInBrowser() {
    // The browser would send its own cookies for the app's address to whoever
    // holds the port once our server has gone, or before it proved it is ours;
    // once the quit stops the server, that is a moment away.
    if (!applicationOpened || stopping || !serverRunning() || !baseURL) {
        return;
    }
    // The browser has no cookie of the window's session: where the server
    // checks it, the browser gets a one-time login.
    handOverToBrowser(*baseURL);
}

void AdministrationAppDelegate::openBackups() {
    // A folder's file URI opens in the file manager, not in the browser.
    openIfPresent(*this, fileURI(backupDirectory));
}

void AdministrationAppDelegate::openLogFile() {
    // The file goes to the desktop's program for its type, a text viewer.
    openIfPresent(*this, fileURI(logURL));
}

}  // namespace kalvento::launcher
