#include "launcher/status_item.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <system_error>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/menu_builder.h"
#include "launcher/menu_tables.h"

namespace kalvento::launcher {

using Delegate = AdministrationAppDelegate;

StatusItem::StatusItem(Delegate& delegate,
                       const std::optional<std::filesystem::path>& resourceFolder) {
    // The status menu's own action group, so its entries show their own keys.
    actions_ = platform::GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    addMenuActions(G_ACTION_MAP(actions_.get()), statusMenuEntries(),
                   [weakDelegate = delegate.weak_from_this()](MenuCommand command) {
                       if (auto target = weakDelegate.lock()) {
                           target->runMenuCommand(command);
                       }
                   });
    accelerators_ = platform::GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    // A menu belongs to its own popup window, which holds its reference.
    menu_ = platform::GObjectPtr<GtkWidget>::retain(
        buildGtkMenu(statusMenuEntries(), "status", accelerators_.get()));
    gtk_widget_insert_action_group(menu_.get(), "status", G_ACTION_GROUP(actions_.get()));

    // The bundle's icon by its absolute path: hosts and the fallback tray icon load
    // the file itself. The library's own theme-path handling for the fallback reads
    // past the end of GTK's search path, so it is not used.
    std::string icon = build::applicationId;
    if (resourceFolder) {
        std::error_code error;
        std::filesystem::path file = std::filesystem::absolute(
            *resourceFolder / "icons" / (std::string(build::applicationId) + ".png"), error);
        if (!error && std::filesystem::is_regular_file(file, error)) {
            icon = file.string();
        }
    }
    indicator_ = platform::GObjectPtr<AppIndicator>::adopt(app_indicator_new(
        build::applicationId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    app_indicator_set_icon_full(indicator_.get(), icon.c_str(), "Kalvento");
    app_indicator_set_title(indicator_.get(), "Kalvento");
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
}

StatusItem::~StatusItem() = default;

}  // namespace kalvento::launcher

void kalvento::launcher::AdministrationAppDelegate::createStatusItem() {
    statusItem = std::make_unique<StatusItem>(*this, context_.resourceFolder);
}
