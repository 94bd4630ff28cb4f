#include "launcher/menu_tables.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/menu_builder.h"
#include "platform/gobject_ptr.h"

namespace kalvento::launcher {

static void PrintTo(const MenuEntry& entry, std::ostream* out) {
    *out << (entry.isSeparator ? "separator" : "item") << " \"" << entry.title << "\" "
         << entry.action << " target " << static_cast<int>(entry.target) << " key \"" << entry.key
         << "\" modifiers 0x" << std::hex << entry.modifiers << std::dec;
}

namespace {

MenuEntry separator(MenuTarget target) {
    MenuEntry entry;
    entry.isSeparator = true;
    entry.target = target;
    return entry;
}

MenuEntry item(const char* title, const char* action, MenuTarget target, const char* key = "",
               std::uint32_t modifiers = 0) {
    return {.isSeparator = false,
            .title = title,
            .action = action,
            .target = target,
            .key = key,
            .modifiers = modifiers};
}

TEST(MenuTables, ApplicationMenu) {
    const std::vector<MenuEntry> expected = {
        item("Over Kalvento", "orderFrontStandardAboutPanel:", MenuTarget::none),
        item("Controleer op updates\xE2\x80\xA6",
             "checkForUpdates:", MenuTarget::updaterController),
        separator(MenuTarget::none),
        item("Open in browser", "openInBrowser", MenuTarget::delegate, "b", 0x120000),
        separator(MenuTarget::none),
        item("Verberg Kalvento", "hide:", MenuTarget::none),
        separator(MenuTarget::none),
        item("Sluit Kalvento af", "stopAndQuit", MenuTarget::delegate, "q", 0x100000),
    };
    const std::vector<MenuEntry>& entries = applicationMenuEntries();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i], expected[i]) << "entry " << i + 1;
    }
    // One ellipsis character, not three full stops.
    EXPECT_EQ(entries[1].title.size(), 24u);
    EXPECT_STREQ(applicationMenuTitle, "Kalvento");
}

TEST(MenuTables, StatusMenuAllForTheDelegate) {
    const std::vector<MenuEntry> expected = {
        item("Administratie openen", "openAdministration", MenuTarget::delegate, "o", 0x100000),
        item("Open in browser", "openInBrowser", MenuTarget::delegate),
        item("Back-upmap openen", "openBackups", MenuTarget::delegate),
        separator(MenuTarget::delegate),
        item("Afsluiten", "stopAndQuit", MenuTarget::delegate, "q", 0x100000),
    };
    const std::vector<MenuEntry>& entries = statusMenuEntries();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i], expected[i]) << "entry " << i + 1;
    }
}

TEST(MenuTables, GtkAccelerators) {
    EXPECT_EQ(gtkAccelerator(applicationMenuEntries()[3]), "<Control><Shift>b");
    EXPECT_EQ(gtkAccelerator(applicationMenuEntries()[5]), "");
    EXPECT_EQ(gtkAccelerator(applicationMenuEntries()[7]), "<Control>q");
    EXPECT_EQ(gtkAccelerator(applicationMenuEntries()[0]), "");
    EXPECT_EQ(gtkAccelerator(statusMenuEntries()[0]), "<Control>o");
    EXPECT_EQ(gtkAccelerator(statusMenuEntries()[1]), "");
    // Modifiers without a key give no accelerator.
    EXPECT_EQ(gtkAccelerator(item("x", "hide:", MenuTarget::none, "", 0x100000)), "");
}

// The wiring: what each entry runs, read through the one action map exactly as
// both menus read it. A mis-wired row (a wrong command, a lost target, a name
// that reaches no action) shows here.
TEST(MenuTables, EveryEntryRunsItsCommand) {
    struct Wired {
        std::string title;
        MenuCommand command;
        std::string gtkName;
    };
    auto wiringOf = [](const std::vector<MenuEntry>& table) {
        std::vector<Wired> wired;
        for (const MenuEntry& entry : table) {
            if (entry.isSeparator) {
                continue;
            }
            const MenuAction* row = menuActionFor(entry.action);
            EXPECT_NE(row, nullptr) << entry.title << ": no action " << entry.action;
            if (row == nullptr) {
                continue;
            }
            // The table's target and the map's agree, so neither can drift alone.
            EXPECT_EQ(row->target, entry.target) << entry.title;
            EXPECT_EQ(gtkActionName(entry.action), row->gtkName) << entry.title;
            wired.push_back({entry.title, row->command, std::string(row->gtkName)});
        }
        return wired;
    };
    auto expectWiring = [&](const std::vector<MenuEntry>& table, const std::vector<Wired>& want) {
        std::vector<Wired> got = wiringOf(table);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].title, want[i].title);
            EXPECT_EQ(got[i].command, want[i].command) << want[i].title;
            EXPECT_EQ(got[i].gtkName, want[i].gtkName) << want[i].title;
        }
    };
    expectWiring(
        applicationMenuEntries(),
        {{"Over Kalvento", MenuCommand::showAbout, "about"},
         {"Controleer op updates\xE2\x80\xA6", MenuCommand::checkForUpdates, "check-for-updates"},
         {"Open in browser", MenuCommand::openInBrowser, "open-in-browser"},
         {"Verberg Kalvento", MenuCommand::hideWindows, "hide"},
         {"Sluit Kalvento af", MenuCommand::stopAndQuit, "stop-and-quit"}});
    expectWiring(statusMenuEntries(),
                 {{"Administratie openen", MenuCommand::openAdministration, "open-administration"},
                  {"Open in browser", MenuCommand::openInBrowser, "open-in-browser"},
                  {"Back-upmap openen", MenuCommand::openBackups, "open-backups"},
                  {"Afsluiten", MenuCommand::stopAndQuit, "stop-and-quit"}});
    EXPECT_EQ(menuActionFor("unknown"), nullptr);
    EXPECT_EQ(gtkActionName("unknown"), "");
}

TEST(MenuTables, ActionNamesAreUniqueAndTheDesktopsRequestsQuitAndOpen) {
    // The application's group holds the map's actions and the desktop's side by side.
    std::vector<std::string_view> names;
    for (std::span<const MenuAction> rows : {menuActions(), desktopActions()}) {
        for (const MenuAction& row : rows) {
            EXPECT_EQ(std::count(names.begin(), names.end(), row.gtkName), 0) << row.gtkName;
            names.push_back(row.gtkName);
        }
    }
    ASSERT_EQ(desktopActions().size(), 2u);
    EXPECT_EQ(desktopActions()[0].gtkName, "quit");
    EXPECT_EQ(desktopActions()[0].command, MenuCommand::stopAndQuit);
    EXPECT_EQ(desktopActions()[1].gtkName, "open");
    EXPECT_EQ(desktopActions()[1].command, MenuCommand::openAdministration);
}

struct ModelItem {
    std::string label;
    std::string action;
    std::string accel;  // empty when the item has none
    bool operator==(const ModelItem&) const = default;
};

void PrintTo(const ModelItem& item, std::ostream* out) {
    *out << '"' << item.label << "\" " << item.action << " [" << item.accel << ']';
}

std::string stringAttribute(GMenuModel* model, int index, const char* name) {
    platform::GCharsPtr value;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", value.out())) {
        return {};
    }
    return value.get();
}

// The model's sections, each as its items.
std::vector<std::vector<ModelItem>> sectionsOf(GMenuModel* model) {
    std::vector<std::vector<ModelItem>> sections;
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        auto section = platform::GObjectPtr<GMenuModel>::adopt(
            g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION));
        EXPECT_TRUE(section) << "top-level item " << i << " is not a section";
        if (!section) {
            continue;
        }
        std::vector<ModelItem> items;
        for (int j = 0; j < g_menu_model_get_n_items(section.get()); ++j) {
            items.push_back({stringAttribute(section.get(), j, G_MENU_ATTRIBUTE_LABEL),
                             stringAttribute(section.get(), j, G_MENU_ATTRIBUTE_ACTION),
                             stringAttribute(section.get(), j, "accel")});
        }
        sections.push_back(std::move(items));
    }
    return sections;
}

TEST(MenuModel, ApplicationMenuSections) {
    auto menu = platform::GObjectPtr<GMenu>::adopt(buildMenuModel(applicationMenuEntries(), "app"));
    const std::vector<std::vector<ModelItem>> expected = {
        {{"Over Kalvento", "app.about", ""},
         {"Controleer op updates\xE2\x80\xA6", "app.check-for-updates", ""}},
        {{"Open in browser", "app.open-in-browser", "<Control><Shift>b"}},
        {{"Verberg Kalvento", "app.hide", ""}},
        {{"Sluit Kalvento af", "app.stop-and-quit", "<Control>q"}},
    };
    EXPECT_EQ(sectionsOf(G_MENU_MODEL(menu.get())), expected);
}

TEST(MenuModel, StatusMenuSections) {
    auto menu = platform::GObjectPtr<GMenu>::adopt(buildMenuModel(statusMenuEntries(), "status"));
    const std::vector<std::vector<ModelItem>> expected = {
        {{"Administratie openen", "status.open-administration", "<Control>o"},
         {"Open in browser", "status.open-in-browser", ""},
         {"Back-upmap openen", "status.open-backups", ""}},
        {{"Afsluiten", "status.stop-and-quit", "<Control>q"}},
    };
    EXPECT_EQ(sectionsOf(G_MENU_MODEL(menu.get())), expected);
}

TEST(MenuModel, NoEmptySectionsFromStrayOrDoubledSeparators) {
    const std::vector<MenuEntry> table = {
        separator(MenuTarget::none),
        item("Verberg Kalvento", "hide:", MenuTarget::none),
        separator(MenuTarget::none),
        separator(MenuTarget::none),
        item("Afsluiten", "stopAndQuit", MenuTarget::delegate),
        separator(MenuTarget::none),
    };
    auto menu = platform::GObjectPtr<GMenu>::adopt(buildMenuModel(table, "app"));
    const std::vector<std::vector<ModelItem>> expected = {
        {{"Verberg Kalvento", "app.hide", ""}},
        {{"Afsluiten", "app.stop-and-quit", ""}},
    };
    EXPECT_EQ(sectionsOf(G_MENU_MODEL(menu.get())), expected);

    auto empty = platform::GObjectPtr<GMenu>::adopt(buildMenuModel({}, "app"));
    EXPECT_EQ(g_menu_model_get_n_items(G_MENU_MODEL(empty.get())), 0);
}

}  // namespace
}  // namespace kalvento::launcher
