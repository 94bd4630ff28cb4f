// The main window's web view against the sample server's demo page, in this
// process under a real WebKitGTK: links, downloads, page dialogs, file inputs,
// the update bridge and zoom, driven through the page as a user's clicks.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "launcher_harness.h"
#include "page_script.h"
#include "platform/gobject_ptr.h"

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::AlertStyle;
using platform::DialogResult;
using platform::DialogSpec;
using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::SignalConnection;

const char* const kDownloadDone = "Download vanuit het appvenster voltooid.";
const char* const kDownloadFailedPrefix = "Download vanuit het appvenster mislukt: ";

std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.starts_with(prefix)) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

// One launcher on the sample server (plus the cut-off routes of web_fixture.js),
// its window open on the demo page.
class WebViewTest : public ::testing::Test {
  protected:
    WebViewTest() : harness_("healthy", KALVENTO_TEST_FIXTURES_DIR "/web_fixture.js") {}

    void SetUp() override {
        if (configureDownloadsFolder_) {
            setDownloadsFolder(downloads());
        }
        harness_.launch();
        ASSERT_TRUE(harness_.spinUntil([&] { return harness_.delegate().administrationOpened(); }))
            << "the window never opened";
        ASSERT_TRUE(view() != nullptr);
        ASSERT_TRUE(waitForPage("/"));
        WebKitWebContext* context = webkit_web_view_get_context(view());
        // Connected after the launcher's own handler, so each download's ends
        // reach this watch once the launcher has dealt with them.
        watches_.emplace_back(
            context, "download-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                auto* self = static_cast<WebViewTest*>(data);
                ++self->downloadsStarted_;
                self->watches_.emplace_back(
                    download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                        ++static_cast<WebViewTest*>(data)->downloadsFinished_;
                    }),
                    self);
            }),
            this);
    }

    // Names folder as the XDG download folder. GLib keeps a folder it once knew
    // even when the file no longer names it, so this cannot be undone.
    void setDownloadsFolder(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(harness_.root() / "home" / ".config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
        g_reload_user_special_dirs_cache();
    }

    fs::path downloads() const { return harness_.root() / "Opgeslagen"; }
    fs::path homeDownloads() const { return harness_.root() / "home" / "Downloads"; }

    WebKitWebView* view() { return harness_.delegate().mainWebView(); }
    GtkWindow* window() { return GTK_WINDOW(harness_.delegate().mainWindow()); }
    std::string pageURL(const std::string& path) {
        return *harness_.delegate().serverAddress() + path;
    }
    std::string uri() { return viewURI(view()); }
    bool waitForPage(const std::string& path) {
        return waitForLoadedPage(harness_, view(), pageURL(path));
    }

    // Starts a script in the page and returns at once: a script that opens a
    // dialog only completes once the dialog is answered.
    std::shared_ptr<Evaluation> start(const std::string& script) {
        return startScript(view(), script);
    }

    // Runs a script to its end and gives its result, or the error text.
    std::string run(const std::string& script) { return runScript(harness_, view(), script); }

    // The body as the page fetches it from the server, byte for byte.
    std::string serverBytes(const std::string& path) {
        std::string body = "const answer = await fetch(" + quoted(path) +
                           ");\n"
                           "const bytes = new Uint8Array(await answer.arrayBuffer());\n"
                           "return Array.from(bytes, (b) => b.toString(16).padStart(2, '0'))"
                           ".join('');";
        auto evaluation = startAsyncFunction(view(), body);
        EXPECT_TRUE(harness_.spinUntil([&] { return evaluation->done; }, 5s));
        EXPECT_EQ(evaluation->error, "");
        std::string bytes;
        for (std::size_t i = 0; i + 1 < evaluation->value.size(); i += 2) {
            bytes.push_back(
                static_cast<char>(std::stoi(evaluation->value.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "'";
    }

    static std::string click(const std::string& id) {
        return "document.getElementById(" + quoted(id) + ").click()";
    }

    // Adds a link to the page and clicks it, as a user clicks a link in the
    // page's own content.
    static std::string clickNewLink(const std::string& href, const std::string& target = "") {
        return "(() => { const a = document.createElement('a'); a.href = " + quoted(href) +
               "; a.target = " + quoted(target) +
               "; a.textContent = 'link'; document.body.append(a); a.click(); })()";
    }

    // Clicks and waits until WebKit has ended the download(s) the click starts,
    // and the launcher has checked and moved their files (no private folder is
    // left in Downloads).
    bool clickAndAwaitDownloads(const std::string& script, int count = 1) {
        int awaited = downloadsFinished_ + count;
        run(script);
        return harness_.spinUntil([&] { return downloadsFinished_ >= awaited; }) &&
               harness_.spinUntil([&] { return stagingFolders().empty(); });
    }

    std::set<std::string> stagingFolders() const {
        std::set<std::string> staging;
        for (const std::string& name : namesIn(downloads())) {
            if (name.starts_with(".kalvento-download-")) {
                staging.insert(name);
            }
        }
        return staging;
    }

    bool configureDownloadsFolder_ = true;
    LauncherHarness harness_;
    RecordingDesktop& desktop_ = harness_.desktop();
    int downloadsStarted_ = 0;
    int downloadsFinished_ = 0;
    std::vector<SignalConnection> watches_;
};

// ---------------------------------------------------------------- navigation

TEST_F(WebViewTest, OpensOnTheServersPageWithNoBlankPageBehindIt) {
    // The engine starts on an empty page under the same address while the
    // server starts; loading the real page there replaces it, so Back (a mouse
    // button, or the page's history.back()) never shows a blank window.
    EXPECT_FALSE(webkit_web_view_can_go_back(view()));
    EXPECT_EQ(run("history.length"), "1");
    EXPECT_EQ(run("document.title.length > 0"), "true");
}

TEST_F(WebViewTest, EveryRequestOfTheWindowCarriesTheRunsSessionWhichNoFileKeeps) {
    // The sample server answers nothing but health and shutdown without the
    // session cookie: each 200 below is a request that carried it.
    auto lines = [&] { return harness_.logLines(); };
    auto answered = [&](const std::string& line, long times) {
        return harness_.spinUntil([&] { return countOf(lines(), line) >= times; });
    };
    EXPECT_TRUE(answered("GET / 200", 1));
    EXPECT_EQ(run("document.cookie"), "") << "HttpOnly: the page's scripts never see it";
    EXPECT_EQ(serverBytes("/export/notities.txt").substr(0, 8), "Notities");  // fetch
    EXPECT_TRUE(answered("GET /export/notities.txt 200", 1));
    run(click("btn-backup"));  // a form post, answered with the page again
    EXPECT_TRUE(answered("POST /api/backup 303", 1));
    EXPECT_TRUE(answered("GET / 200", 2));
    ASSERT_TRUE(waitForPage("/"));
    webkit_web_view_reload(view());
    EXPECT_TRUE(answered("GET / 200", 3));
    ASSERT_TRUE(waitForPage("/"));
    ASSERT_TRUE(clickAndAwaitDownloads(click("link-csv")));
    EXPECT_TRUE(answered("GET /export/boekingen.csv 200", 1));
    for (const std::string& line : lines()) {
        EXPECT_EQ(line.find(" 401"), std::string::npos) << line;
    }

    // The secret as the server got it; no file of the launcher's or the engine's holds it.
    const std::string session =
        startEnvironmentValue(harness_.delegate().serverPid().value(), "ADMIN_LAUNCHER_SESSION")
            .value_or("");
    ASSERT_EQ(session.size(), 32u);
    // GLib reads the data folder once per process: the engine's may lie outside this root.
    const fs::path engineData = fs::path(g_get_user_data_dir()) / build::applicationId / "webkit";
    EXPECT_TRUE(fs::exists(engineData / "cookies.sqlite")) << "the window's cookie store is there";
    for (const fs::path& folder : {harness_.root(), engineData}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                EXPECT_EQ(readFile(entry.path()).find(session), std::string::npos) << entry.path();
            }
        }
    }
}

TEST_F(WebViewTest, LinksOnlyLoadTheLocalServerAndHandSafeAddressesToTheDesktop) {
    const std::string base = *harness_.delegate().serverAddress();
    struct Row {
        const char* what;
        std::string script;
        std::optional<std::string> opened;  // what the desktop receives, if anything
    };
    const std::vector<Row> rows = {
        {"external https link", click("link-extern"), "https://example.org/"},
        {"external link, re-serialised", clickNewLink("HTTPS://Example.ORG:443/pad met spatie"),
         "https://example.org/pad%20met%20spatie"},
        {"same host, other port", clickNewLink("http://127.0.0.1:8080/over"),
         "http://127.0.0.1:8080/over"},
        {"target=_blank to a local page", click("link-blank"), base + "/venster"},
        {"window.open with an address", click("btn-open"), "https://example.org/"},
        {"mailto link", click("link-mail"), "mailto:info@example.org?subject=Kalvento"},
        {"window.open without an address", click("btn-open-leeg"), std::nullopt},
        {"file link", click("link-file"), std::nullopt},
        {"javascript link", clickNewLink("javascript:void(0)"), std::nullopt},
        {"custom scheme", clickNewLink("kalvento-test://iets"), std::nullopt},
        {"about:blank", clickNewLink("about:blank"), std::nullopt},
        {"data: page", clickNewLink("data:text/html,<p>hallo</p>"), std::nullopt},
        {"target=_blank to a file", clickNewLink("file:///etc/hostname", "_blank"), std::nullopt},
        {"window.open with a file address", "void window.open('file:///etc/hostname')",
         std::nullopt},
        {"window.open with a custom scheme", "void window.open('kalvento-test://iets')",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        desktop_.opened.clear();
        EXPECT_EQ(run(row.script), "undefined");
        if (row.opened) {
            ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.opened.empty(); }));
            EXPECT_EQ(desktop_.opened, std::vector<std::string>{*row.opened});
        } else {
            harness_.spinFor(300ms);
            EXPECT_EQ(desktop_.opened, std::vector<std::string>{});
        }
        EXPECT_EQ(uri(), pageURL("/"));
        EXPECT_EQ(run("location.pathname + ':' + !!document.getElementById('link-local')"),
                  "/:true");
    }
    EXPECT_EQ(run("String(window.open())"), "null");

    desktop_.opened.clear();
    run(click("link-local"));
    ASSERT_TRUE(waitForPage("/over"));
    EXPECT_EQ(run("document.querySelector('h1').textContent"), "Over Kalvento");
    EXPECT_EQ(desktop_.opened, std::vector<std::string>{});
    EXPECT_EQ(downloadsStarted_, 0);
}

// ---------------------------------------------------------------- downloads

TEST_F(WebViewTest, EveryKindOfDownloadLandsInTheDownloadsFolderWithTheServersBytes) {
    struct Row {
        const char* what;
        std::string script;
        std::string name;
        std::optional<std::string> serverPath;  // the bytes to expect, else content
        std::string content;
        bool contentIsPrefix = false;
    };
    const std::vector<Row> rows = {
        {"attachment", click("link-csv"), "boekingen.csv", "/export/boekingen.csv", ""},
        {"PDF as attachment", click("link-pdf-download"), "jaaroverzicht.pdf",
         "/export/jaaroverzicht.pdf?download=1", ""},
        {"download attribute", click("link-txt-download"), "notities.txt", "/export/notities.txt",
         ""},
        {"blob made by the page", click("btn-blob"), "overzicht.txt", std::nullopt,
         "Overzicht gemaakt op ", true},
        {"data: address", click("link-data"), "gegevens.txt", std::nullopt,
         "Gegevens uit een data-adres.\n"},
        {"type no view can show", click("link-bin"), "bestand.bin", "/export/bestand.bin", ""},
    };
    std::set<std::string> expectedNames;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(clickAndAwaitDownloads(row.script));
        expectedNames.insert(row.name);
        EXPECT_EQ(namesIn(downloads()), expectedNames);
        std::string saved = readFile(downloads() / row.name);
        if (row.serverPath) {
            EXPECT_EQ(saved, serverBytes(*row.serverPath));
            EXPECT_FALSE(saved.empty());
        } else if (row.contentIsPrefix) {
            EXPECT_TRUE(saved.starts_with(row.content)) << saved;
        } else {
            EXPECT_EQ(saved, row.content);
        }
        EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone),
                  static_cast<long>(expectedNames.size()));
        EXPECT_EQ(uri(), pageURL("/"));
    }
    EXPECT_TRUE(startingWith(harness_.logLines(), kDownloadFailedPrefix).empty());
    EXPECT_TRUE(desktop_.modals.empty());

    // A PDF the page shows inline opens in the window and is not downloaded.
    const int started = downloadsStarted_;
    run(click("link-pdf"));
    ASSERT_TRUE(harness_.spinUntil([&] {
        return uri() == pageURL("/export/jaaroverzicht.pdf") && !webkit_web_view_is_loading(view());
    }));
    EXPECT_EQ(run("document.contentType"), "application/pdf");
    harness_.spinFor(300ms);
    EXPECT_EQ(downloadsStarted_, started);
    EXPECT_EQ(namesIn(downloads()), expectedNames);
}

TEST_F(WebViewTest, RepeatedAndSimultaneousDownloadsEachGetANameOfTheirOwn) {
    ASSERT_TRUE(clickAndAwaitDownloads(click("link-csv")));
    ASSERT_TRUE(clickAndAwaitDownloads(click("link-csv")));
    EXPECT_EQ(namesIn(downloads()), (std::set<std::string>{"boekingen.csv", "boekingen 2.csv"}));

    // Two frames load the same attachment at once: both names are decided
    // before either transfer has written a byte.
    ASSERT_TRUE(
        clickAndAwaitDownloads("for (let i = 0; i < 2; i++) {"
                               "  const frame = document.createElement('iframe');"
                               "  frame.src = '/export/boekingen.csv';"
                               "  document.body.append(frame);"
                               "}",
                               2));
    EXPECT_EQ(namesIn(downloads()), (std::set<std::string>{"boekingen.csv", "boekingen 2.csv",
                                                           "boekingen 3.csv", "boekingen 4.csv"}));
    const std::string csv = serverBytes("/export/boekingen.csv");
    for (const std::string& name : namesIn(downloads())) {
        EXPECT_EQ(readFile(downloads() / name), csv) << name;
    }
    EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), 4);
    EXPECT_TRUE(desktop_.modals.empty());
}

TEST_F(WebViewTest, ASecondDownloadOfTheSameNameWhileTheFirstRunsKeepsBoth) {
    // Clicked twice in the page, the second while the first still transfers.
    run("const a = document.createElement('a'); a.href = '/test/wachten'; a.id = 'held';"
        "document.body.append(a); a.click();");
    ASSERT_TRUE(harness_.spinUntil([&] { return downloadsStarted_ == 1; }));
    harness_.spinFor(300ms);
    run(click("held"));
    ASSERT_TRUE(harness_.spinUntil([&] { return downloadsStarted_ == 2; }));
    harness_.spinFor(300ms);
    EXPECT_EQ(downloadsFinished_, 0);
    run("fetch('/test/vrijgeven').then((r) => r.text())");
    ASSERT_TRUE(harness_.spinUntil([&] { return downloadsFinished_ == 2; }));
    harness_.spinFor(100ms);
    EXPECT_EQ(namesIn(downloads()), (std::set<std::string>{"wachten.csv", "wachten 2.csv"}));
    for (const std::string& name : namesIn(downloads())) {
        EXPECT_EQ(readFile(downloads() / name).size(), 10400u) << name;
    }
    EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), 2);
    EXPECT_TRUE(startingWith(harness_.logLines(), kDownloadFailedPrefix).empty());
    EXPECT_TRUE(desktop_.modals.empty());

    // Each finished download tells where it went; a click opens it, its button shows it.
    using Kind = platform::NotificationAction::Kind;
    std::set<std::string> bodies;
    ASSERT_EQ(desktop_.notifications.size(), 2u);
    for (const platform::NotificationSpec& notice : desktop_.notifications) {
        EXPECT_EQ(notice.title, "Download voltooid");
        bodies.insert(notice.body);
        platform::GCharsPtr file(
            g_filename_from_uri(notice.defaultAction.uri.c_str(), nullptr, nullptr));
        ASSERT_TRUE(file);
        EXPECT_EQ(fs::path(file.get()).parent_path(), downloads());
        EXPECT_EQ(notice.body, fs::path(file.get()).filename().string() + " staat in Opgeslagen.");
        EXPECT_EQ(notice.defaultAction.kind, Kind::openURI);
        EXPECT_EQ(notice.buttons,
                  (std::vector<std::pair<std::string, platform::NotificationAction>>{
                      {"Map tonen", {Kind::showItem, notice.defaultAction.uri}}}));
    }
    EXPECT_EQ(bodies, (std::set<std::string>{"wachten.csv staat in Opgeslagen.",
                                             "wachten 2.csv staat in Opgeslagen."}));
}

// Links planted at every name a download touches: the final name, the engine's temporary name
// beside it, the private folder it is written in, and the reservation while it is held.
TEST_F(WebViewTest, LinksPlantedInDownloadsAreNeverFollowed) {
    const fs::path outside = harness_.root() / "buiten";
    enum class When { beforeTheClick, whileItTransfers };
    struct Row {
        const char* what;
        When when;
        std::function<std::string()> linkName;  // in Downloads, to outside/doel.csv
        std::optional<std::string> landsAs;     // else it fails
    };
    auto stagingFolder = [&]() -> std::string {
        for (const std::string& name : namesIn(downloads())) {
            if (name.starts_with(".kalvento-download-")) {
                return name;
            }
        }
        return "";
    };
    const std::vector<Row> rows = {
        {"the final name", When::beforeTheClick, [] { return "wachten.csv"; }, "wachten 2.csv"},
        {"the engine's temporary name", When::beforeTheClick,
         [] { return "wachten.csv.wkdownload"; }, "wachten.csv"},
        {"the reservation, replaced", When::whileItTransfers, [] { return "wachten.csv"; },
         "wachten 2.csv"},
        // The engine's own move into the file's name then fails already.
        {"the private folder, replaced", When::whileItTransfers, stagingFolder, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(downloads());
        fs::remove_all(outside);
        fs::create_directories(downloads());
        fs::create_directories(outside);
        std::ofstream(outside / "doel.csv") << "van iemand anders\n";
        std::string planted;
        auto plant = [&] {
            const std::string name = planted = row.linkName();
            ASSERT_FALSE(name.empty());
            if (fs::exists(fs::symlink_status(downloads() / name))) {
                fs::rename(downloads() / name, harness_.root() / ("weggezet-" + name));
            }
            const bool folder = name.starts_with(".");
            fs::create_symlink(folder ? outside : outside / "doel.csv", downloads() / name);
        };
        if (row.when == When::beforeTheClick) {
            plant();
        }
        const long doneBefore = countOf(harness_.logLines(), kDownloadDone);
        const std::size_t failuresBefore =
            startingWith(harness_.logLines(), kDownloadFailedPrefix).size();
        const int finishedBefore = downloadsFinished_;
        const int startedBefore = downloadsStarted_;
        run(clickNewLink("/test/wachten"));
        ASSERT_TRUE(harness_.spinUntil([&] { return downloadsStarted_ == startedBefore + 1; }));
        ASSERT_TRUE(harness_.spinUntil([&] {
            return !stagingFolder().empty() &&
                   fs::is_directory(fs::symlink_status(downloads() / stagingFolder()));
        }));
        harness_.spinFor(200ms);
        if (row.when == When::whileItTransfers) {
            plant();
        }
        run("fetch('/test/vrijgeven').then((r) => r.text())");
        ASSERT_TRUE(harness_.spinUntil([&] { return downloadsFinished_ == finishedBefore + 1; }));
        harness_.spinFor(100ms);

        // Nothing reached outside Downloads, and every planted link is as it was.
        EXPECT_EQ(namesIn(outside), std::set<std::string>{"doel.csv"});
        EXPECT_EQ(readFile(outside / "doel.csv"), "van iemand anders\n");
        EXPECT_TRUE(fs::is_symlink(downloads() / planted));
        if (row.landsAs) {
            const fs::path landed = downloads() / *row.landsAs;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(landed)));
            EXPECT_EQ(readFile(landed).size(), 10400u);
            EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), doneBefore + 1);
        } else {
            EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), doneBefore);
            std::vector<std::string> failures =
                startingWith(harness_.logLines(), kDownloadFailedPrefix);
            ASSERT_EQ(failures.size(), failuresBefore + 1);
            EXPECT_FALSE(failures.back().empty());
            EXPECT_FALSE(fs::exists(fs::symlink_status(downloads() / "wachten.csv")));
        }
        // No private folder of ours is left behind.
        for (const std::string& name : namesIn(downloads())) {
            EXPECT_FALSE(name.starts_with(".kalvento-download-") &&
                         !fs::is_symlink(downloads() / name))
                << name;
        }
    }
}

TEST_F(WebViewTest, ACutOffTransferLeavesNoFileAndIsReportedOnce) {
    const std::vector<std::string> routes = {"/test/afgebroken-reset", "/test/afgebroken-http11",
                                             "/test/afgebroken-http10"};
    for (std::size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(routes[i]);
        ASSERT_TRUE(clickAndAwaitDownloads(clickNewLink(routes[i])));
        harness_.spinFor(100ms);
        EXPECT_EQ(namesIn(downloads()), std::set<std::string>{});
        std::vector<std::string> failures =
            startingWith(harness_.logLines(), kDownloadFailedPrefix);
        ASSERT_EQ(failures.size(), i + 1);
        ASSERT_EQ(desktop_.modals.size(), i + 1);
        const DialogSpec& modal = desktop_.modals.back();
        EXPECT_EQ(modal.style, AlertStyle::critical);
        EXPECT_EQ(modal.messageText, "Kalvento");
        EXPECT_EQ(modal.buttons, std::vector<std::string>{"OK"});
        EXPECT_FALSE(failures.back().empty());
        EXPECT_EQ(modal.informativeText,
                  "Het bestand kon niet worden gedownload.\n\n" + failures.back());
    }
    EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), 0);
    EXPECT_EQ(uri(), pageURL("/"));
}

TEST_F(WebViewTest, ADigestThatDoesNotMatchTheSavedFileIsAFailure) {
    const std::string mismatch =
        "De inhoud van het bestand komt niet overeen met de controlesom van de server; de "
        "download is onvolledig of beschadigd.";
    struct Row {
        const char* route;
        std::string failure;
    };
    // A chunked transfer cut off before its last chunk ends as if complete: only the digest
    // tells.
    const std::vector<Row> rows = {
        {"/test/afgebroken-chunked", mismatch},
        {"/test/verkeerde-digest", mismatch},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].route);
        ASSERT_TRUE(clickAndAwaitDownloads(clickNewLink(rows[i].route)));
        harness_.spinFor(100ms);
        EXPECT_EQ(namesIn(downloads()), std::set<std::string>{});
        std::vector<std::string> failures =
            startingWith(harness_.logLines(), kDownloadFailedPrefix);
        ASSERT_EQ(failures.size(), i + 1);
        EXPECT_EQ(failures.back(), rows[i].failure);
        ASSERT_EQ(desktop_.modals.size(), i + 1);
        EXPECT_EQ(desktop_.modals.back().informativeText,
                  "Het bestand kon niet worden gedownload.\n\n" + rows[i].failure);
    }
    EXPECT_TRUE(desktop_.notifications.empty());
    // The sample server's exports carry a digest of their own, and pass it.
    ASSERT_TRUE(clickAndAwaitDownloads(click("link-csv")));
    EXPECT_EQ(namesIn(downloads()), std::set<std::string>{"boekingen.csv"});
    EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), 1);
}

TEST_F(WebViewTest, DownloadsOfOtherSitesGoToTheBrowserAndAreNotFetched) {
    struct Row {
        const char* what;
        std::function<void()> start;
        std::string address;
    };
    const std::vector<Row> rows = {
        {"a link with a download attribute",
         [&] {
             run("(() => { const a = document.createElement('a');"
                 "a.href = 'https://example.org/rapport.csv'; a.download = 'rapport.csv';"
                 "document.body.append(a); a.click(); })()");
         },
         "https://example.org/rapport.csv"},
        {"the context menu's download of a link",
         [&] { webkit_web_view_download_uri(view(), "http://example.org:8080/bestand.pdf"); },
         "http://example.org:8080/bestand.pdf"},
        {"another port of the same host",
         [&] { webkit_web_view_download_uri(view(), "http://127.0.0.1:9/export.csv"); },
         "http://127.0.0.1:9/export.csv"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        desktop_.opened.clear();
        row.start();
        ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.opened.empty(); }));
        harness_.spinFor(200ms);
        EXPECT_EQ(desktop_.opened, std::vector<std::string>{row.address});
    }
    EXPECT_EQ(namesIn(downloads()), std::set<std::string>{});
    EXPECT_TRUE(startingWith(harness_.logLines(), "Download vanuit").empty());
    EXPECT_TRUE(desktop_.modals.empty());
    // The local server's own file is still downloaded the same way.
    ASSERT_TRUE(clickAndAwaitDownloads(
        "(() => { const a = document.createElement('a'); a.href = '/export/notities.txt';"
        "a.download = ''; document.body.append(a); a.click(); })()"));
    EXPECT_EQ(namesIn(downloads()), std::set<std::string>{"notities.txt"});
}

// Starts without an XDG download folder.
class WebViewDownloadsFolderTest : public WebViewTest {
  protected:
    WebViewDownloadsFolderTest() { configureDownloadsFolder_ = false; }
};

TEST_F(WebViewDownloadsFolderTest, DownloadsGoToTheXdgFolderElseHomeDownloadsElseFail) {
    struct Row {
        const char* what;
        bool xdgConfigured;
        bool homeDownloadsExists;
        std::optional<fs::path> landsIn;  // else the download fails, saying why
    };
    // In this order: an XDG folder, once configured, stays for the process.
    const std::vector<Row> rows = {
        {"neither", false, false, std::nullopt},
        {"no XDG folder, ~/Downloads exists", false, true, homeDownloads()},
        {"XDG folder configured, ~/Downloads exists", true, true, downloads()},
    };
    const std::string noFolder =
        "Er is geen map voor downloads ingesteld, en de map Downloads in de thuismap bestaat niet.";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.xdgConfigured) {
            setDownloadsFolder(downloads());
        }
        if (row.homeDownloadsExists) {
            fs::create_directories(homeDownloads());
        }
        const long doneBefore = countOf(harness_.logLines(), kDownloadDone);
        const std::size_t modalsBefore = desktop_.modals.size();

        ASSERT_TRUE(clickAndAwaitDownloads(click("link-csv")));
        harness_.spinFor(100ms);
        if (row.landsIn) {
            EXPECT_EQ(namesIn(*row.landsIn), std::set<std::string>{"boekingen.csv"});
            EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), doneBefore + 1);
            EXPECT_EQ(desktop_.modals.size(), modalsBefore);
        } else {
            EXPECT_FALSE(fs::exists(homeDownloads()));
            EXPECT_EQ(countOf(harness_.logLines(), kDownloadDone), doneBefore);
            EXPECT_EQ(startingWith(harness_.logLines(), kDownloadFailedPrefix),
                      std::vector<std::string>{noFolder});
            ASSERT_EQ(desktop_.modals.size(), modalsBefore + 1);
            EXPECT_EQ(desktop_.modals.back().informativeText,
                      "Het bestand kon niet worden gedownload.\n\n" + noFolder);
        }
        if (row.xdgConfigured) {
            // Not also in the fallback folder, which holds only the earlier row's file.
            EXPECT_EQ(namesIn(homeDownloads()), std::set<std::string>{"boekingen.csv"});
        }
    }
    EXPECT_EQ(startingWith(harness_.logLines(), kDownloadFailedPrefix).size(), 1u);
}

// ---------------------------------------------------------------- dialogs

TEST_F(WebViewTest, PageDialogsAreSheetsOnTheWindowThatHoldThePageUntilAnswered) {
    const std::string confirmText =
        click("btn-confirm") + "; document.getElementById('out-confirm').textContent";
    const std::string promptText =
        click("btn-prompt") + "; document.getElementById('out-prompt').textContent";
    const DialogSpec confirm{AlertStyle::warning,
                             "Bevestig deze handeling",
                             "Wilt u doorgaan?",
                             {"Bevestigen", "Annuleren"},
                             std::nullopt};
    const DialogSpec prompt{
        AlertStyle::informational, "Kalvento", "Hoe heet u?", {"OK", "Annuleren"}, "Kalvento"};
    struct Row {
        const char* what;
        std::string script;
        DialogSpec dialog;
        DialogResult answer;
        std::string pageSees;
    };
    const std::vector<Row> rows = {
        {"alert",
         click("btn-alert") + "; document.getElementById('out-alert').textContent",
         {AlertStyle::informational,
          "Kalvento",
          "Dit is een melding van Kalvento.",
          {"OK"},
          std::nullopt},
         {0, ""},
         "Melding gesloten"},
        {"confirm, first button", confirmText, confirm, {0, ""}, "Bevestigd: true"},
        {"confirm, second button", confirmText, confirm, {1, ""}, "Bevestigd: false"},
        {"confirm, closed", confirmText, confirm, {-1, ""}, "Bevestigd: false"},
        {"prompt, OK with text",
         promptText,
         prompt,
         {0, "Jan de Vries"},
         "Antwoord: \"Jan de Vries\""},
        {"prompt, OK with empty text", promptText, prompt, {0, ""}, "Antwoord: \"\""},
        {"prompt, Annuleren", promptText, prompt, {1, "Jan"}, "Antwoord: null"},
        {"prompt, closed", promptText, prompt, {-1, "Jan"}, "Antwoord: null"},
        {"prompt without default text",
         "JSON.stringify(prompt('Uw naam?'))",
         {AlertStyle::informational, "Kalvento", "Uw naam?", {"OK", "Annuleren"}, ""},
         {0, "Piet"},
         "\"Piet\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        desktop_.sheets.clear();
        auto evaluation = start(row.script);
        ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.sheets.empty(); }));
        ASSERT_EQ(desktop_.sheets.size(), 1u);
        EXPECT_EQ(desktop_.sheets[0].host, window());
        EXPECT_EQ(desktop_.sheets[0].dialog, row.dialog);
        // The page's script waits for the answer.
        harness_.spinFor(200ms);
        EXPECT_FALSE(evaluation->done);
        desktop_.sheets[0].done(row.answer);
        ASSERT_TRUE(harness_.spinUntil([&] { return evaluation->done; }));
        EXPECT_EQ(evaluation->error, "");
        EXPECT_EQ(evaluation->value, row.pageSees);
    }
    EXPECT_TRUE(desktop_.modals.empty());
}

TEST_F(WebViewTest, AQuitAnswersThePagesDialogAsCancelledAndWhatItAsksNextUnseen) {
    // What the page gets is read end to end (the page is gone before its
    // script's result could come back here).
    auto evaluation = start("confirm('Doorgaan?'); prompt('Naam?', 'Jansen'); alert('Klaar');");
    ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.sheets.empty(); }));
    harness_.delegate().stopAndQuit();
    // At once, as the quit asks the page.
    EXPECT_EQ(desktop_.sheetsEnded, std::vector<GtkWindow*>{window()});

    ASSERT_TRUE(harness_.spinUntil([&] { return evaluation->done; }));
    EXPECT_EQ(desktop_.sheets.size(), 1u) << "the prompt and the alert are never shown";
    // The page has let go: the quit goes on to its end.
    EXPECT_TRUE(harness_.spinUntil([&] { return desktop_.quits == 1; }, 20s));
    EXPECT_EQ(startingWith(harness_.logLines(), "De pagina reageerde niet").size(), 0u);
}

TEST_F(WebViewTest, ADialogFromAViewInNoWindowIsAModal) {
    GtkWidget* widget = GTK_WIDGET(view());
    GtkWidget* parent = gtk_widget_get_parent(widget);  // the box with the find bar
    gtk_container_remove(GTK_CONTAINER(parent), widget);
    desktop_.modalAnswers = {{0, ""}};
    auto evaluation = start("confirm('Zonder venster?')");
    ASSERT_TRUE(harness_.spinUntil([&] { return evaluation->done; }));
    gtk_container_add(GTK_CONTAINER(parent), widget);

    EXPECT_EQ(evaluation->value, "true");
    EXPECT_TRUE(desktop_.sheets.empty());
    ASSERT_EQ(desktop_.modals.size(), 1u);
    EXPECT_EQ(desktop_.modals[0].informativeText, "Zonder venster?");
    EXPECT_EQ(desktop_.modals[0].buttons, (std::vector<std::string>{"Bevestigen", "Annuleren"}));
}

// ---------------------------------------------------------------- file chooser

TEST_F(WebViewTest, FileInputsAskTheDesktopForTheRightKindOfChoice) {
    const fs::path files = harness_.root() / "te-kiezen";
    fs::create_directories(files / "map");
    for (const fs::path& file : {files / "a.txt", files / "b.txt", files / "map" / "c.txt"}) {
        std::ofstream(file) << "inhoud\n";
    }
    const std::string outFiles = "document.getElementById('out-files').textContent";
    struct Row {
        const char* input;
        bool multiple;
        bool folders;
        std::optional<std::vector<std::string>> answer;
        std::string pageSees;
        std::string fileCount;
    };
    const std::vector<Row> rows = {
        {"file-single", false, false, std::nullopt, "geannuleerd", "0"},
        {"file-single", false, false, std::vector<std::string>{files / "a.txt"}, "a.txt", "1"},
        {"file-multi", true, false, std::vector<std::string>{files / "a.txt", files / "b.txt"},
         "a.txt, b.txt", "2"},
        {"file-dir", false, true, std::vector<std::string>{files / "map"}, "map/c.txt", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input) + (row.answer ? "" : ", cancelled"));
        desktop_.choosers.clear();
        run("document.getElementById('out-files').textContent = ''; " + click(row.input));
        ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.choosers.empty(); }));
        ASSERT_EQ(desktop_.choosers.size(), 1u);
        EXPECT_EQ(desktop_.choosers[0].host, window());
        EXPECT_EQ(desktop_.choosers[0].spec.multiple, row.multiple);
        EXPECT_EQ(desktop_.choosers[0].spec.folders, row.folders);
        desktop_.choosers[0].done(row.answer);
        EXPECT_TRUE(harness_.spinUntil([&] { return run(outFiles) == row.pageSees; }))
            << run(outFiles);
        EXPECT_EQ(run("String(document.getElementById(" + quoted(row.input) + ").files.length)"),
                  row.fileCount);
    }
}

// ---------------------------------------------------------------- update bridge and zoom

TEST_F(WebViewTest, OnlyTheStringCheckFromThePageStartsAnUpdateCheck) {
    run("const updater = window.webkit.messageHandlers.administrationUpdater;"
        "for (const body of ['Check', 'check ', {}, 42, ['check'], new String('check'), null])"
        "  updater.postMessage(body);");
    harness_.spinFor(300ms);
    EXPECT_TRUE(desktop_.modals.empty());

    run(click("btn-update"));
    ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.modals.empty(); }));
    EXPECT_EQ(desktop_.modals[0].messageText, "Kalvento");
    if (*build::updateFeedURL == '\0') {
        EXPECT_EQ(desktop_.modals[0].informativeText,
                  "Automatische updates zijn voor deze installatie niet ingesteld.");
    }
    harness_.spinFor(200ms);
    EXPECT_EQ(desktop_.modals.size(), 1u);
}

TEST_F(WebViewTest, ZoomActionsChangeTheZoomLevelWithinItsBounds) {
    struct Step {
        const char* action;
        int times;
        double level;
    };
    const std::vector<Step> steps = {
        {"zoom-in", 1, 1.1},
        {"zoom-in", 1, 1.21},
        {"zoom-reset", 1, 1.0},
        {"zoom-out", 6, 1 / (1.1 * 1.1 * 1.1 * 1.1 * 1.1 * 1.1)},
        // Back where it started, exactly, despite rounding on the way.
        {"zoom-in", 6, 1.0},
        {"zoom-in", 20, 3.0},
        {"zoom-out", 30, 0.3},
        {"zoom-reset", 1, 1.0},
    };
    EXPECT_EQ(webkit_web_view_get_zoom_level(view()), 1.0);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " x" + std::to_string(step.times));
        for (int i = 0; i < step.times; ++i) {
            g_action_group_activate_action(G_ACTION_GROUP(window()), step.action, nullptr);
        }
        const double level = webkit_web_view_get_zoom_level(view());
        EXPECT_NEAR(level, step.level, 1e-9);
        if (step.level == 1.0) {
            EXPECT_EQ(level, 1.0);
        }
    }
}

}  // namespace
}  // namespace kalvento::testing

namespace kalvento::testing {
namespace {

// ---------------------------------------------------------------- the server goes

TEST_F(WebViewTest, AServerThatExitsTakesItsPageAlongAndTheWindowStaysOnItsOwnPage) {
    ASSERT_EQ(run("document.cookie = 'pagina=1'; history.pushState({}, '', '/twee'); 'ok'"), "ok");
    // A question of the page is up: it goes with the page, not over the window's own page.
    start("confirm('Boeking verwijderen?')");
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop_.sheets.size() == 1; }));
    ASSERT_EQ(::kill(harness_.delegate().serverPid().value(), SIGKILL), 0);
    auto heading = [&] { return run("document.querySelector('h1')?.textContent ?? ''"); };
    ASSERT_TRUE(harness_.spinUntil([&] {
        return uri() == "about:blank" && !webkit_web_view_is_loading(view()) &&
               heading() == "De lokale server is gestopt";
    })) << uri();
    EXPECT_FALSE(desktop_.sheets[0].done) << "the page's question is still up";
    ASSERT_TRUE(harness_.delegate().logFile());
    EXPECT_EQ(run("document.body.textContent.includes(" +
                  quoted(harness_.delegate().logFile()->string()) + ")"),
              "true");
    EXPECT_EQ(run("document.cookie"), "");
    ASSERT_EQ(desktop_.modals.size(), 1u);
    EXPECT_EQ(desktop_.modals[0].informativeText,
              "De lokale server is onverwacht gestopt. Bekijk het logbestand in de map "
              "Kalvento/logs.");

    // Reload and history stay on it; the old page's address is not loaded again.
    for (const char* action : {"reload", "reload-bypass-cache", "go-back", "go-forward"}) {
        SCOPED_TRACE(action);
        g_action_group_activate_action(G_ACTION_GROUP(window()), action, nullptr);
        harness_.spinFor(200ms);
        EXPECT_EQ(uri(), "about:blank");
        EXPECT_EQ(heading(), "De lokale server is gestopt");
    }
    // A local address is refused, not handed to the desktop either.
    run("location.href = " + quoted(pageURL("/")));
    harness_.spinFor(300ms);
    EXPECT_EQ(uri(), "about:blank");
    EXPECT_TRUE(desktop_.opened.empty());
}

TEST_F(WebViewTest, AWebEngineThatDiesTakesItsPagesQuestionAlong) {
    start("confirm('Boeking verwijderen?')");
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop_.sheets.size() == 1; }));
    ASSERT_TRUE(killWebProcesses());
    ASSERT_TRUE(harness_.spinUntilLogLine(
        "Het webproces van het venster is onverwacht gestopt; de pagina wordt opnieuw geladen."));
    EXPECT_FALSE(desktop_.sheets[0].done) << "the dead page's question is still up";
    EXPECT_TRUE(waitForPage("/"));
}

}  // namespace
}  // namespace kalvento::testing
