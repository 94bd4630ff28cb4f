#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/menu_tables.h"

namespace kalvento::launcher {

// Turns a menu table into a menu model: separators start a new section, every
// item activates prefix + "." + its action's name.
GMenu* buildMenuModel(const std::vector<MenuEntry>& entries, const std::string& prefix);

// Turns a menu table into a GtkMenu of plain items (the tray exports these as
// they are; model-made items would show as check items there): separators as
// separators, every item activating prefix + "." + its action's name, its key
// shown and bound through accelerators.
GtkWidget* buildGtkMenu(const std::vector<MenuEntry>& entries, const std::string& prefix,
                        GtkAccelGroup* accelerators);

// Adds the GAction of one row of the action map to map (under the row's GTK
// name); activating it hands the row's command to run.
void addMenuAction(GActionMap* map, const MenuAction& row,
                   const std::function<void(MenuCommand)>& run);
// The same for every item of a menu table, each through its row of the map.
void addMenuActions(GActionMap* map, const std::vector<MenuEntry>& entries,
                    const std::function<void(MenuCommand)>& run);

}  // namespace kalvento::launcher
