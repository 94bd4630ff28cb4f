#include "launcher/start_again.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <initializer_list>

#include "temporary_folder.h"

namespace kalvento::launcher {
namespace {

namespace fs = std::filesystem;

TEST(StartAgain, TheLaterStartsIdentityReplacesTheFirstStarts) {
    const std::vector<std::string> first = {"HOME=/home/jan", "DESKTOP_STARTUP_ID=eerste_TIME1",
                                            "XDG_ACTIVATION_TOKEN=eerste",
                                            "DESKTOP_STARTUP_ID_EXTRA=blijft", "PATH=/usr/bin"};
    struct Case {
        const char* what;
        platform::StartupIdentity later;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"both",
         {"tweede_TIME2", "tweede"},
         {"HOME=/home/jan", "DESKTOP_STARTUP_ID_EXTRA=blijft", "PATH=/usr/bin",
          "DESKTOP_STARTUP_ID=tweede_TIME2", "XDG_ACTIVATION_TOKEN=tweede"}},
        // GTK 3 passes on only the startup id; on Wayland it is the token too.
        {"only a startup id",
         {"tweede_TIME2", std::nullopt},
         {"HOME=/home/jan", "DESKTOP_STARTUP_ID_EXTRA=blijft", "PATH=/usr/bin",
          "DESKTOP_STARTUP_ID=tweede_TIME2"}},
        // A start without either (from a terminal): the first start's are spent all the same.
        {"none", {}, {"HOME=/home/jan", "DESKTOP_STARTUP_ID_EXTRA=blijft", "PATH=/usr/bin"}},
        {"empty values are values",
         {"", ""},
         {"HOME=/home/jan", "DESKTOP_STARTUP_ID_EXTRA=blijft", "PATH=/usr/bin",
          "DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN="}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(environmentToStartAgain(first, c.later), c.expected) << c.what;
    }
}

// An installed program, a link to it in a folder of links, another program of
// the same name, and a file of that name that cannot be run.
class ProgramToStartAgain : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"bundle/bin", "links", "other", "plain"}) {
            fs::create_directories(root_ / folder);
        }
        for (const char* file : {"bundle/bin/kalvento", "other/kalvento", "plain/kalvento"}) {
            std::ofstream(root_ / file) << "#!/bin/sh\n";
        }
        ::chmod((root_ / "bundle/bin/kalvento").c_str(), 0755);
        ::chmod((root_ / "other/kalvento").c_str(), 0755);
        ::chmod((root_ / "plain/kalvento").c_str(), 0644);
        fs::create_symlink(root_ / "bundle/bin/kalvento", root_ / "links/kalvento");
    }

    fs::path program() const { return root_ / "bundle/bin/kalvento"; }
    // A PATH of folders under the test's root; an empty name stays an empty entry.
    std::string onPath(std::initializer_list<const char*> folders) const {
        std::string path;
        for (const char* folder : folders) {
            if (&folder != folders.begin()) {
                path += ":";
            }
            path += *folder != '\0' ? (root_ / folder).string() : "";
        }
        return path;
    }

    testing::TemporaryFolder root_{"kalvento-start-again"};
};

TEST_F(ProgramToStartAgain, TheWayItWasStartedWhenThatLeadsToItselfElseItsOwnPath) {
    struct Case {
        const char* what;
        std::string argv0;
        std::string path;
        fs::path workingFolder;
        fs::path expected;
    };
    const fs::path root = root_.path();
    const Case cases[] = {
        {"its own path", program().string(), "", root, program()},
        {"through a link: the link, which an upgrade may point elsewhere",
         (root / "links/kalvento").string(), "", root, root / "links/kalvento"},
        {"a relative path, against the working folder", "links/kalvento", "", root,
         root / "links/kalvento"},
        {"a name on PATH", "kalvento", onPath({"links"}), "/", root / "links/kalvento"},
        {"a file that cannot run is passed over", "kalvento", onPath({"plain", "links"}), "/",
         root / "links/kalvento"},
        {"an empty entry is the working folder", "kalvento", onPath({"plain", "", "other"}),
         root / "links", root / "links/kalvento"},
        {"a relative entry is in the working folder", "kalvento", "plain:links", root,
         root / "links/kalvento"},
        {"the shell would have started another program", "kalvento", onPath({"other", "links"}),
         "/", program()},
        {"a path to another program", (root / "other/kalvento").string(), "", root, program()},
        {"a login shell's name", "-kalvento", onPath({"links"}), "/", program()},
        {"a name on no folder of PATH", "kalvento", onPath({"plain"}), "/", program()},
        {"nothing", "", onPath({"links"}), "/", program()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(programToStartAgain(c.argv0, c.path, c.workingFolder, program()), c.expected)
            << c.what;
    }
    // Without its own path to compare with, what the shell found is taken as it is.
    EXPECT_EQ(programToStartAgain("kalvento", onPath({"other"}), "/", {}), root / "other/kalvento");
    EXPECT_EQ(programToStartAgain("kalvento", onPath({"plain"}), "/", {}), fs::path());
}

TEST(StartAgain, TheRunningProgramIsThisTest) {
    const fs::path running = runningProgram();
    ASSERT_FALSE(running.empty());
    EXPECT_TRUE(running.is_absolute());
    EXPECT_TRUE(fs::equivalent(running, "/proc/self/exe"));
}

}  // namespace
}  // namespace kalvento::launcher
