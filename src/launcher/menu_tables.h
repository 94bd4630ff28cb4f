#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvento::launcher {

// Who receives a menu entry's action.
enum class MenuTarget { none, delegate, updaterController };

// Key-equivalent modifier flags, as the menu tables give them.
inline constexpr std::uint32_t commandModifier = 0x100000;  // Control on Linux
inline constexpr std::uint32_t shiftModifier = 0x20000;

// One entry of a fixed menu. A separator has only isSeparator set (and its target).
struct MenuEntry {
    bool isSeparator = false;
    std::string title;
    std::string action;  // the action's name in the launcher
    MenuTarget target = MenuTarget::none;
    std::string key;  // one letter, or empty for none
    std::uint32_t modifiers = 0;

    bool operator==(const MenuEntry&) const = default;
};

// The application menu under the one top-level item "Kalvento", and the status menu.
const std::vector<MenuEntry>& applicationMenuEntries();
const std::vector<MenuEntry>& statusMenuEntries();
inline constexpr const char* applicationMenuTitle = "Kalvento";

// The GTK accelerator of an entry ("<Control><Shift>b"), or empty when it has no key.
std::string gtkAccelerator(const MenuEntry& entry);
// The GAction an entry activates within its group ("open-in-browser").
std::string gtkActionName(const std::string& action);

}  // namespace kalvento::launcher
