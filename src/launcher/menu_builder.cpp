#include "launcher/menu_builder.h"

#include "platform/gobject_ptr.h"

namespace kalvento::launcher {

GMenu* buildMenuModel(const std::vector<MenuEntry>& entries, const std::string& prefix) {
    GMenu* menu = g_menu_new();
    auto section = platform::GObjectPtr<GMenu>::adopt(g_menu_new());
    auto closeSection = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
        }
        section = platform::GObjectPtr<GMenu>::adopt(g_menu_new());
    };
    for (const MenuEntry& entry : entries) {
        if (entry.isSeparator) {
            closeSection();
            continue;
        }
        std::string action = prefix + "." + gtkActionName(entry.action);
        auto item = platform::GObjectPtr<GMenuItem>::adopt(
            g_menu_item_new(entry.title.c_str(), action.c_str()));
        std::string accelerator = gtkAccelerator(entry);
        if (!accelerator.empty()) {
            g_menu_item_set_attribute(item.get(), "accel", "s", accelerator.c_str());
        }
        g_menu_append_item(section.get(), item.get());
    }
    closeSection();
    return menu;
}

GtkWidget* buildGtkMenu(const std::vector<MenuEntry>& entries, const std::string& prefix,
                        GtkAccelGroup* accelerators) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (const MenuEntry& entry : entries) {
        if (entry.isSeparator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.title.c_str());
        std::string action = prefix + "." + gtkActionName(entry.action);
        gtk_actionable_set_action_name(GTK_ACTIONABLE(item), action.c_str());
        std::string accelerator = gtkAccelerator(entry);
        guint key = 0;
        GdkModifierType modifiers = GdkModifierType(0);
        if (!accelerator.empty()) {
            gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        }
        if (key != 0) {
            gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers,
                                       GTK_ACCEL_VISIBLE);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

}  // namespace kalvento::launcher
