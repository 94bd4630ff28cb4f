#include "launcher/menu_tables.h"

#include <algorithm>

namespace kalvento::launcher {

namespace {

MenuEntry separator(MenuTarget target = MenuTarget::none) {
    return {.isSeparator = true,
            .title = {},
            .action = {},
            .target = target,
            .key = {},
            .modifiers = 0};
}

MenuEntry item(std::string title, std::string action, MenuTarget target, std::string key = {},
               std::uint32_t modifiers = 0) {
    return {.isSeparator = false,
            .title = std::move(title),
            .action = std::move(action),
            .target = target,
            .key = std::move(key),
            .modifiers = modifiers};
}

}  // namespace

const std::vector<MenuEntry>& applicationMenuEntries() {
    static const std::vector<MenuEntry> entries = {
        item("Over Kalvento", "orderFrontStandardAboutPanel:", MenuTarget::none),
        item("Controleer op updates\u2026", "checkForUpdates:", MenuTarget::updaterController),
        separator(),
        item("Open in browser", "openInBrowser", MenuTarget::delegate, "b",
             commandModifier | shiftModifier),
        separator(),
        // No key: Ctrl+H hid the whole window while the user typed in a field.
        item("Verberg Kalvento", "hide:", MenuTarget::none),
        separator(),
        item("Sluit Kalvento af", "stopAndQuit", MenuTarget::delegate, "q", commandModifier),
    };
    return entries;
}

const std::vector<MenuEntry>& statusMenuEntries() {
    static const std::vector<MenuEntry> entries = {
        item("Administratie openen", "openAdministration", MenuTarget::delegate, "o",
             commandModifier),
        item("Open in browser", "openInBrowser", MenuTarget::delegate),
        item("Back-upmap openen", "openBackups", MenuTarget::delegate),
        separator(MenuTarget::delegate),
        item("Afsluiten", "stopAndQuit", MenuTarget::delegate, "q", commandModifier),
    };
    return entries;
}

std::string gtkAccelerator(const MenuEntry& entry) {
    if (entry.key.empty()) {
        return {};
    }
    std::string accelerator;
    if (entry.modifiers & commandModifier) {
        accelerator += "<Control>";
    }
    if (entry.modifiers & shiftModifier) {
        accelerator += "<Shift>";
    }
    return accelerator + entry.key;
}

std::span<const MenuAction> menuActions() {
    static constexpr MenuAction actions[] = {
        {"orderFrontStandardAboutPanel:", "about", MenuCommand::showAbout, MenuTarget::none},
        {"checkForUpdates:", "check-for-updates", MenuCommand::checkForUpdates,
         MenuTarget::updaterController},
        {"openInBrowser", "open-in-browser", MenuCommand::openInBrowser, MenuTarget::delegate},
        {"hide:", "hide", MenuCommand::hideWindows, MenuTarget::none},
        {"stopAndQuit", "stop-and-quit", MenuCommand::stopAndQuit, MenuTarget::delegate},
        {"openAdministration", "open-administration", MenuCommand::openAdministration,
         MenuTarget::delegate},
        {"openBackups", "open-backups", MenuCommand::openBackups, MenuTarget::delegate},
    };
    return actions;
}

const MenuAction* menuActionFor(std::string_view action) {
    std::span<const MenuAction> actions = menuActions();
    auto found = std::find_if(actions.begin(), actions.end(),
                              [&](const MenuAction& row) { return row.action == action; });
    return found != actions.end() ? &*found : nullptr;
}

std::span<const MenuAction> desktopActions() {
    static constexpr MenuAction actions[] = {
        {"quit", "quit", MenuCommand::stopAndQuit, MenuTarget::delegate},
        {"open", "open", MenuCommand::openAdministration, MenuTarget::delegate},
    };
    return actions;
}

std::string gtkActionName(const std::string& action) {
    const MenuAction* row = menuActionFor(action);
    return row != nullptr ? std::string(row->gtkName) : std::string();
}

}  // namespace kalvento::launcher
