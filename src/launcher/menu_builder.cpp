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

namespace {

struct ActionClosure {
    std::function<void(MenuCommand)> run;
    MenuCommand command;
};

}  // namespace

void addMenuAction(GActionMap* map, const MenuAction& row,
                   const std::function<void(MenuCommand)>& run) {
    std::string name(row.gtkName);
    auto action =
        platform::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
    // The closure goes with the action's signal handler.
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            auto* closure = static_cast<ActionClosure*>(data);
            closure->run(closure->command);
        }),
        new ActionClosure{run, row.command},
        [](gpointer data, GClosure*) { delete static_cast<ActionClosure*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(map, G_ACTION(action.get()));
}

void addMenuActions(GActionMap* map, const std::vector<MenuEntry>& entries,
                    const std::function<void(MenuCommand)>& run) {
    for (const MenuEntry& entry : entries) {
        if (entry.isSeparator) {
            continue;
        }
        if (const MenuAction* row = menuActionFor(entry.action)) {
            addMenuAction(map, *row, run);
        }
    }
}

}  // namespace kalvento::launcher
