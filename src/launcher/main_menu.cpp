#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/menu_builder.h"
#include "launcher/menu_tables.h"
#include "launcher/updater.h"

namespace kalvento::launcher {

namespace {

using Delegate = AdministrationAppDelegate;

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

void hideApplicationWindows(GtkApplication* application) {
    for (GList* item = gtk_application_get_windows(application); item != nullptr;
         item = item->next) {
        gtk_widget_hide(GTK_WIDGET(item->data));
    }
}

}  // namespace

void AdministrationAppDelegate::installMainMenu() {
    GtkApplication* application = context_.application;
    struct Action {
        const char* name;
        void (*run)(Delegate& delegate);
    };
    static constexpr Action actions[] = {
        {"about",
         [](Delegate& d) { showAboutDialog(d.context_.application, d.context_.resourceFolder); }},
        {"check-for-updates", [](Delegate& d) { d.updaterController->checkForUpdates(); }},
        {"open-in-browser", [](Delegate& d) { d.openInBrowser(); }},
        {"hide", [](Delegate& d) { hideApplicationWindows(d.context_.application); }},
        {"stop-and-quit", [](Delegate& d) { d.stopAndQuit(); }},
        {"open-administration", [](Delegate& d) { d.openAdministration(); }},
        {"open-backups", [](Delegate& d) { d.openBackups(); }},
    };
    for (const Action& entry : actions) {
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        // The handler holds the delegate weakly; the box goes with the action.
        auto* weak = new std::weak_ptr<Delegate>(weak_from_this());
        g_object_set_data(G_OBJECT(action), "kalvento-run", reinterpret_cast<gpointer>(entry.run));
        g_signal_connect_data(
            action, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                auto run = reinterpret_cast<void (*)(Delegate&)>(
                    g_object_get_data(G_OBJECT(self), "kalvento-run"));
                if (auto delegate = static_cast<std::weak_ptr<Delegate>*>(data)->lock()) {
                    run(*delegate);
                }
            }),
            weak,
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Delegate>*>(data); },
            GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
        g_object_unref(action);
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

    // One top-level item, "Kalvento": an empty title would show nothing on Linux.
    auto submenu =
        platform::GObjectPtr<GMenu>::adopt(buildMenuModel(applicationMenuEntries(), "app"));
    auto menubar = platform::GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append_submenu(menubar.get(), applicationMenuTitle, G_MENU_MODEL(submenu.get()));
    gtk_application_set_menubar(application, G_MENU_MODEL(menubar.get()));
}

namespace {

// The one body behind both "open" actions: hand the address to the desktop when it is known.
void openIfPresent(platform::Desktop& desktop, const std::optional<std::string>& address) {
    if (address) {
        desktop.openURI(*address);
    }
}

std::optional<std::string> folderURI(const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        return std::nullopt;
    }
    platform::GCharsPtr uri(g_filename_to_uri(folder->c_str(), nullptr, nullptr));
    return uri ? std::optional<std::string>(uri.get()) : std::nullopt;
}

}  // namespace

void AdministrationAppDelegate::openInBrowser() {
    openIfPresent(*context_.desktop, baseURL);
}

void AdministrationAppDelegate::openBackups() {
    // A folder's file URI opens in the file manager, not in the browser.
    openIfPresent(*context_.desktop, folderURI(backupDirectory));
}

}  // namespace kalvento::launcher
