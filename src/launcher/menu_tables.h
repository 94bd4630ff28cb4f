#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// What the launcher does for a menu entry (or for the desktop's own request).
enum class MenuCommand {
    showAbout,
    checkForUpdates,
    openInBrowser,
    hideWindows,
    stopAndQuit,
    openAdministration,
    openBackups,
};

// One row of the map from an action's name to what it runs.
struct MenuAction {
    std::string_view action;   // the name the tables use ("openInBrowser")
    std::string_view gtkName;  // the GAction within its group ("open-in-browser")
    MenuCommand command;
    MenuTarget target;  // who carries it out, as the tables name it
};

// The one map every menu entry's action goes through.
std::span<const MenuAction> menuActions();
// The row of the map for a table's action name, or nothing for an unknown one.
const MenuAction* menuActionFor(std::string_view action);
// What the application exports beyond its menu's entries, for the desktop:
// "quit" (the shell's Quit of the application) and "open" (a notification's
// way back to the window).
std::span<const MenuAction> desktopActions();

// The GTK accelerator of an entry ("<Control><Shift>b"), or empty when it has no key.
std::string gtkAccelerator(const MenuEntry& entry);
// The GAction an entry activates within its group ("open-in-browser"), or empty.
std::string gtkActionName(const std::string& action);

}  // namespace kalvento::launcher
