#include "launcher/menu_tables.h"

#include <map>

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
        item("Verberg Kalvento", "hide:", MenuTarget::none, "h", commandModifier),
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

std::string gtkActionName(const std::string& action) {
    static const std::map<std::string, std::string> names = {
        {"orderFrontStandardAboutPanel:", "about"},
        {"checkForUpdates:", "check-for-updates"},
        {"openInBrowser", "open-in-browser"},
        {"hide:", "hide"},
        {"stopAndQuit", "stop-and-quit"},
        {"openAdministration", "open-administration"},
        {"openBackups", "open-backups"},
    };
    auto found = names.find(action);
    return found != names.end() ? found->second : std::string();
}

}  // namespace kalvento::launcher
