#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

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

}  // namespace kalvento::launcher
