#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "launcher/application_id.h"
#include "temporary_folder.h"

namespace kalvento::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlain = "nl.kalvento.Kalvento";

class ApplicationIdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base = folder_.path();
        userData = base / "share";
        fs::create_directories(userData / "Kalvento");
        fs::create_directories(base / "elders");
        fs::create_directory_symlink(userData / "Kalvento", base / "koppeling");
    }

    std::string idFor(const fs::path& root) const {
        return applicationIdForStorageRoot(kPlain, root.c_str(), userData);
    }

    testing::TemporaryFolder folder_{"kalvento-app-id"};
    fs::path base;
    fs::path userData;
};

TEST_F(ApplicationIdTest, TheDefaultRootKeepsThePlainIdHoweverItIsSpelt) {
    EXPECT_EQ(applicationIdForStorageRoot(kPlain, nullptr, userData), kPlain);
    EXPECT_EQ(applicationIdForStorageRoot(kPlain, "", userData), kPlain);
    for (const fs::path& spelling :
         {userData / "Kalvento", userData / "Kalvento/", userData / "." / "Kalvento",
          base / "elders" / ".." / "share" / "Kalvento", base / "koppeling"}) {
        EXPECT_EQ(idFor(spelling), kPlain) << spelling;
    }
    // Relative to the current folder.
    fs::path previous = fs::current_path();
    fs::current_path(userData);
    EXPECT_EQ(idFor("Kalvento"), kPlain);
    fs::current_path(previous);
}

TEST_F(ApplicationIdTest, AnotherRootHasAValidIdOfItsOwnTheSameForEverySpelling) {
    std::string other = idFor(base / "elders");
    EXPECT_NE(other, kPlain);
    EXPECT_TRUE(other.starts_with(std::string(kPlain) + "."));
    EXPECT_TRUE(g_application_id_is_valid(other.c_str())) << other;
    EXPECT_EQ(idFor(base / "elders/"), other);
    EXPECT_EQ(idFor(base / "share" / ".." / "elders"), other);
    // A root that does not exist yet (made at the start) has a stable id too.
    std::string missing = idFor(base / "nieuw" / "administratie");
    EXPECT_TRUE(g_application_id_is_valid(missing.c_str())) << missing;
    EXPECT_NE(missing, other);
    EXPECT_EQ(idFor(base / "nieuw" / "administratie/"), missing);
}

}  // namespace
}  // namespace kalvento::launcher
