#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "launcher/menu_tables.h"

namespace kalvento::launcher {

// Turns a menu table into a menu model: separators start a new section, every
// item activates prefix + "." + its action's name.
GMenu* buildMenuModel(const std::vector<MenuEntry>& entries, const std::string& prefix);

}  // namespace kalvento::launcher
