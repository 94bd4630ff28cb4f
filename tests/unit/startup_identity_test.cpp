#include <gtest/gtest.h>

#include "platform/application.h"

namespace kalvento::platform {
namespace {

TEST(StartupIdentity, ReadFromAnActivationsPlatformData) {
    struct Case {
        const char* data;  // GVariant text
        StartupIdentity expected;
    };
    const Case cases[] = {
        // What GTK 3 sends from a second start: the working folder and its startup id.
        {"{'cwd': <b'/home/jan'>, 'desktop-startup-id': <'tweede_TIME2'>}",
         {"tweede_TIME2", std::nullopt}},
        {"{'desktop-startup-id': <'id'>, 'activation-token': <'token'>}", {"id", "token"}},
        {"{'activation-token': <'token'>}", {std::nullopt, "token"}},
        {"{'cwd': <b'/home/jan'>}", {}},
        {"{'desktop-startup-id': <42>, 'activation-token': <['token']>}", {}},
        {"('desktop-startup-id', 'id')", {}},
    };
    for (const Case& c : cases) {
        GVariant* data = g_variant_ref_sink(g_variant_new_parsed(c.data));
        EXPECT_EQ(startupIdentityOf(data), c.expected) << c.data;
        g_variant_unref(data);
    }
    EXPECT_EQ(startupIdentityOf(nullptr), StartupIdentity{});
}

}  // namespace
}  // namespace kalvento::platform
