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

}  // namespace kalvento::launcher
