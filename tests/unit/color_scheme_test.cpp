#include "platform/color_scheme.h"

#include <gtest/gtest.h>

namespace kalvento::platform {
namespace {

TEST(DesktopColorScheme, ThePortalsValueDecidesWhereItStatesOneElseGtksOwnSetting) {
    struct Case {
        const char* value;      // the answer's value, in GVariant's text form; null: none at all
        bool darkOverLightGtk;  // GTK's dark variant where GTK's own settings ask for light
        bool darkOverDarkGtk;   // and where they ask for dark (settings.ini)
    };
    const Case cases[] = {
        // ReadOne's answer: the value in one variant; Read's (Debian 12's portal): in two.
        {"<uint32 1>", true, true},
        {"<uint32 2>", false, false},
        {"<uint32 0>", false, true},
        {"<<uint32 1>>", true, true},
        {"<<uint32 2>>", false, false},
        {"uint32 1", true, true},
        // Values the portal does not define, and other types, state nothing.
        {"<uint32 3>", false, true},
        {"<uint32 4294967295>", false, true},
        {"<int32 1>", false, true},
        {"<'prefer-dark'>", false, true},
        {"<true>", false, true},
        {"<@mu nothing>", false, true},
        {"<<<<<uint32 1>>>>>", false, true},
        {nullptr, false, true},
    };
    for (const Case& c : cases) {
        GVariant* value = nullptr;
        if (c.value != nullptr) {
            value = g_variant_parse(nullptr, c.value, nullptr, nullptr, nullptr);
            ASSERT_NE(value, nullptr) << c.value;
            g_variant_ref_sink(value);
        }
        const ColorScheme scheme = colorSchemeFromPortal(value);
        const char* shown = c.value != nullptr ? c.value : "(none)";
        EXPECT_EQ(prefersDarkVariant(scheme, false), c.darkOverLightGtk) << shown;
        EXPECT_EQ(prefersDarkVariant(scheme, true), c.darkOverDarkGtk) << shown;
        if (value != nullptr) {
            g_variant_unref(value);
        }
    }
}

}  // namespace
}  // namespace kalvento::platform
