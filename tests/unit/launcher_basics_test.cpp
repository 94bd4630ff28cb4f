#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <unordered_set>

#include "launcher/launcher_error.h"
#include "launcher/token.h"
#include "server/server_contract.h"

namespace kalvento::launcher {
namespace {

TEST(LauncherSecrets, ThirtyTwoHexDigitsOfTheirCaseAndFreshEachTime) {
    struct Case {
        const char* name;
        std::function<std::string()> make;
        const char* shape;
    };
    const Case cases[] = {
        {"token", makeLauncherToken, "[0-9A-F]{32}"},
        {"session", makeLauncherSession, "[0-9a-f]{32}"},
    };
    for (const Case& secret : cases) {
        const std::regex shape(secret.shape);
        std::set<std::string> seen;
        for (int i = 0; i < 50; ++i) {
            std::string value = secret.make();
            EXPECT_TRUE(std::regex_match(value, shape)) << secret.name << ": " << value;
            seen.insert(value);
        }
        EXPECT_EQ(seen.size(), 50u) << secret.name;
    }
}

TEST(RandomUUID, CanonicalUpperCaseVersionFour) {
    // 8-4-4-4-12; the third group starts with the version, the fourth with the variant.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<char> variants;
    for (int i = 0; i < 200; ++i) {
        std::string uuid = makeRandomUUID();
        ASSERT_TRUE(std::regex_match(uuid, shape)) << uuid;
        variants.insert(uuid[19]);
    }
    // The variant nibble keeps its two free bits random.
    EXPECT_GT(variants.size(), 1u);
    EXPECT_NE(makeRandomUUID(), makeRandomUUID());
}

TEST(LauncherError, TextsAreExact) {
    EXPECT_STREQ(LauncherError::incompleteBundle().what(),
                 "De programmabestanden zijn onvolledig. Installeer Kalvento opnieuw.");
    EXPECT_STREQ(LauncherError::noPort().what(),
                 "Geen vrije lokale poort gevonden tussen 3210 en 3219.");
    EXPECT_EQ(LauncherError::noPort().errorDescription(),
              "Geen vrije lokale poort gevonden tussen 3210 en 3219.");
    EXPECT_STREQ(AlreadyRunningError().what(), "Kalvento is al gestart.");
}

TEST(LauncherError, EqualityAndHashFollowTheCase) {
    const LauncherError bundle = LauncherError::incompleteBundle();
    const LauncherError port = LauncherError::noPort();
    EXPECT_EQ(bundle, LauncherError(LauncherError::Case::incompleteBundle));
    EXPECT_EQ(port, LauncherError(LauncherError::Case::noPort));
    EXPECT_FALSE(bundle == port);

    std::hash<LauncherError> hash;
    EXPECT_EQ(hash(bundle), hash(LauncherError::incompleteBundle()));
    EXPECT_EQ(hash(port), hash(LauncherError::noPort()));

    std::unordered_set<LauncherError> set{bundle, port, LauncherError::incompleteBundle(),
                                          LauncherError::noPort()};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(LauncherError::noPort()));
}

TEST(LauncherConstants, MarkerAndPortRange) {
    EXPECT_EQ(healthMarker, std::string_view("\"application\":\"kalvento\""));
    EXPECT_EQ(healthMarker.size(), 24u);
    EXPECT_EQ(firstPort, 3210);
    EXPECT_EQ(lastPort, 3219);
}

}  // namespace
}  // namespace kalvento::launcher
