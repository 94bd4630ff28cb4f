// "Open in browser" hands the window's session to the user's browser through a
// one-time login in a private file: what the launcher writes, where, for how
// long, and what it does with a folder it cannot trust.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "launcher/browser_login.h"
#include "launcher_harness.h"
#include "platform/gobject_ptr.h"

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where GLib says the user's runtime folder is (main.cpp gives the process its own).
fs::path loginFolder() {
    return launcher::browserLoginFolder();
}

unsigned modeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

fs::path pathOfURI(const std::string& uri) {
    platform::GCharsPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    return path ? fs::path(path.get()) : fs::path();
}

std::string fieldOf(const std::string& page, const std::string& name) {
    std::smatch match;
    std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
    return std::regex_search(page, match, field) ? match[1].str() : "";
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The sample server checks the session, so "Open in browser" logs the browser in.
const fs::path kSampleServer = KALVENTO_TEST_FIXTURES_DIR "/../../app/server.js";

class BrowserLoginTest : public ::testing::Test {
  protected:
    BrowserLoginTest() : harness_("healthy", kSampleServer) {}

    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(loginFolder(), ignored);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(loginFolder(), ignored);
    }

    void launchAndWaitForTheWindow() {
        harness_.launch();
        ASSERT_TRUE(harness_.spinUntil([&] { return harness_.delegate().administrationOpened(); }));
    }

    // Menu entry, then the answer of the server that says which hand-over it gets.
    void openInBrowserAndWaitFor(const std::function<bool()>& done) {
        harness_.delegate().openInBrowser();
        ASSERT_TRUE(harness_.spinUntil(done));
    }
    std::size_t handedOver() {
        return harness_.desktop().webBrowserOpened.size() + harness_.desktop().opened.size();
    }

    LauncherHarness harness_;
};

TEST_F(BrowserLoginTest, EachOpenWritesAPrivateLoginTheServersSecretSignsAndQuitRemovesIt) {
    // A killed run of this instance left a file; another instance's is not ours to take.
    const fs::path folder = loginFolder();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::ofstream(folder / "nl.kalvento.Kalvento.login-0123.html") << "oud";
    std::ofstream(folder / "nl.kalvento.Kalvento.Storage_ab12.login-4567.html") << "van een ander";
    launchAndWaitForTheWindow();
    EXPECT_EQ(namesIn(folder),
              std::vector<std::string>{"nl.kalvento.Kalvento.Storage_ab12.login-4567.html"});

    const std::string address = *harness_.delegate().serverAddress();
    const pid_t server = harness_.delegate().serverPid().value();
    const std::string session =
        startEnvironmentValue(server, "ADMIN_LAUNCHER_SESSION").value_or("");
    const std::string token = startEnvironmentValue(server, "ADMIN_LAUNCHER_TOKEN").value_or("");
    ASSERT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{32}"))) << session;
    EXPECT_NE(session, token);
    EXPECT_EQ(g_getenv("ADMIN_LAUNCHER_SESSION"), nullptr) << "the launcher's own stays without";

    RecordingDesktop& desktop = harness_.desktop();
    openInBrowserAndWaitFor([&] { return handedOver() == 1; });
    openInBrowserAndWaitFor([&] { return handedOver() == 2; });
    ASSERT_EQ(desktop.webBrowserOpened.size(), 2u);
    EXPECT_TRUE(desktop.opened.empty()) << "not by its type: that may be an editor";
    // Each time the server was asked, without the cookie, which hand-over it takes
    // (its own line reaches the log through its pipe, a moment after its answer).
    EXPECT_TRUE(harness_.spinUntil([&] {
        std::vector<std::string> lines = harness_.logLines();
        return std::count(lines.begin(), lines.end(), "GET /api/launcher/login 401") == 2;
    }));
    EXPECT_EQ(modeOf(folder), 0700u) << "tightened";

    std::vector<std::string> nonces;
    for (const std::string& uri : desktop.webBrowserOpened) {
        const fs::path file = pathOfURI(uri);
        ASSERT_EQ(file.parent_path(), folder) << uri;
        EXPECT_TRUE(
            std::regex_match(file.filename().string(),
                             std::regex(R"(nl\.kalvento\.Kalvento\.login-[0-9a-f]{32}\.html)")))
            << file;
        EXPECT_EQ(modeOf(file), 0600u) << file;
        const std::string page = readFile(file);
        EXPECT_NE(page.find("action=\"" + address + "/api/launcher/login\""), std::string::npos);
        const std::string nonce = fieldOf(page, "nonce");
        const std::int64_t expires = std::stoll("0" + fieldOf(page, "expires"));
        const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
        EXPECT_GE(expires, now + 55);
        EXPECT_LE(expires, now + 60);
        EXPECT_EQ(fieldOf(page, "mac"), launcher::browserLoginMac(session, nonce, expires));
        EXPECT_EQ(page.find(session), std::string::npos);
        EXPECT_EQ(page.find(token), std::string::npos);
        nonces.push_back(nonce);
    }
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_EQ(namesIn(folder).size(), 3u);

    harness_.delegate().stopAndQuit();
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop.quits == 1; }));
    EXPECT_EQ(namesIn(folder),
              std::vector<std::string>{"nl.kalvento.Kalvento.Storage_ab12.login-4567.html"});
}

TEST_F(BrowserLoginTest, AFolderThatIsNotTheUsersOwnIsRefusedAndSaysSo) {
    launchAndWaitForTheWindow();
    const std::string address = *harness_.delegate().serverAddress();
    const fs::path folder = loginFolder();
    const fs::path elsewhere = harness_.root() / "elders";
    fs::create_directories(elsewhere);

    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, folder); },
         "\u201c" + folder.string() + "\u201d is geen map."},
        {"a file", [&] { std::ofstream(folder) << "x"; },
         "\u201c" + folder.string() + "\u201d is geen map."},
    };
    if (::geteuid() == 0) {
        cases.push_back(
            {"another user's folder",
             [&] {
                 fs::create_directory(folder);
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             },
             "De map \u201c" + folder.string() + "\u201d is van een andere gebruiker."});
    }
    RecordingDesktop& desktop = harness_.desktop();
    for (const Case& row : cases) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        row.plant();
        const std::size_t alerts = desktop.modals.size();
        openInBrowserAndWaitFor([&] { return desktop.modals.size() == alerts + 1; });
        EXPECT_EQ(desktop.modals.back().informativeText,
                  "Kalvento kon \u201c" + address + "\u201d niet openen.\n\n" + row.reason)
            << row.what;
        EXPECT_TRUE(desktop.webBrowserOpened.empty()) << row.what;
        EXPECT_TRUE(namesIn(elsewhere).empty()) << row.what;
    }
}

TEST_F(BrowserLoginTest, ABrowserThatCannotBeStartedLeavesNoFile) {
    launchAndWaitForTheWindow();
    harness_.desktop().openFailure = "Er is geen programma ingesteld dat dit kan openen.";
    openInBrowserAndWaitFor([&] { return harness_.desktop().modals.size() == 1; });
    EXPECT_EQ(harness_.desktop().modals[0].informativeText,
              "Kalvento kon \u201c" + *harness_.delegate().serverAddress() +
                  "\u201d niet openen.\n\nEr is geen programma ingesteld dat dit kan openen.");
    EXPECT_EQ(harness_.desktop().webBrowserOpened.size(), 1u);
    EXPECT_TRUE(namesIn(loginFolder()).empty());
}

TEST(BrowserHandOver, AServerThatIgnoresTheSessionGetsItsAddressAsBefore) {
    // The fixture knows nothing of the session: its answer to the login's
    // post would be a page of its own.
    LauncherHarness harness("healthy");
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));
    harness.delegate().openInBrowser();
    ASSERT_TRUE(harness.spinUntil([&] { return !harness.desktop().opened.empty(); }));
    EXPECT_EQ(harness.desktop().opened,
              std::vector<std::string>{*harness.delegate().serverAddress()});
    EXPECT_TRUE(harness.desktop().webBrowserOpened.empty());
    EXPECT_FALSE(fs::exists(loginFolder()));
    // What it was asked carried neither secret.
    std::vector<FixtureRecord> asked;
    for (const FixtureRecord& request : harness.fixtureRecords("request")) {
        if (request.text({"url"}) == "/api/launcher/login") {
            asked.push_back(request);
        }
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text({"method"}), "GET");
    EXPECT_EQ(asked[0].text({"headers", "cookie"}), std::nullopt);
    EXPECT_EQ(asked[0].text({"headers", "x-administration-launcher-token"}), std::nullopt);
}

TEST(BrowserHandOver, NothingIsHandedOverOnceTheQuitStopsTheServer) {
    // The server has its shutdown request and is still there: the port it holds
    // is about to be anyone's. Asked then, nothing is asked of the server; asked
    // just before, its answer comes once the quit is on its way.
    for (bool askedFirst : {false, true}) {
        SCOPED_TRACE(askedFirst ? "asked just before the quit" : "asked once the request is in");
        LauncherHarness harness("healthy,shutdown-keep-running");
        harness.launch();
        ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));
        if (askedFirst) {
            harness.delegate().openInBrowser();
        }
        harness.delegate().stopAndQuit();
        ASSERT_TRUE(harness.spinUntilLogLine("Veilig afsluitverzoek verstuurd: 200.", 5s));
        ASSERT_TRUE(harness.delegate().serverRunning());
        if (!askedFirst) {
            harness.delegate().openInBrowser();
        }
        ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }, 10s));
        EXPECT_TRUE(harness.desktop().opened.empty());
        EXPECT_TRUE(harness.desktop().webBrowserOpened.empty());
        const auto requests = harness.fixtureRecords("request");
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const FixtureRecord& request) {
                                    return request.text({"url"}) == "/api/launcher/login";
                                }),
                  askedFirst ? 1 : 0);
    }
}

TEST_F(BrowserLoginTest, AFileGoesOnceItsLoginHasExpiredAndAllWithTheirOwner) {
    LauncherHarness& harness = harness_;  // only its main loop
    const fs::path folder = loginFolder();
    auto files = std::make_unique<launcher::BrowserLoginFiles>(folder, "proef.login-", 300ms);
    launcher::BrowserLoginFiles::Written first = files->write("een");
    ASSERT_TRUE(first.file) << first.failure;
    harness.spinFor(150ms);
    launcher::BrowserLoginFiles::Written second = files->write("twee");
    ASSERT_TRUE(second.file) << second.failure;
    EXPECT_EQ(readFile(*first.file), "een");
    EXPECT_TRUE(harness.spinUntil([&] { return !fs::exists(*first.file); }, 2s));
    EXPECT_TRUE(fs::exists(*second.file)) << "its own minute is not over";
    launcher::BrowserLoginFiles::Written third = files->write("drie");
    ASSERT_TRUE(third.file);
    files.reset();
    EXPECT_TRUE(namesIn(folder).empty());
    harness.spinFor(400ms);  // no timer is left to fire on the files gone
}

}  // namespace
}  // namespace kalvento::testing
