// A download's life past its transfer: the quit's question and every other end,
// the bar that shows and cancels it, the digest read off the main loop, the
// documents the view shows itself, data: exports and a link that leads to
// another site. The window on the sample server with the test routes of
// tests/fixtures/web_fixture.js, in this process under a real WebKitGTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launcher_harness.h"
#include "page_script.h"
#include "platform/gobject_ptr.h"

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::QuitPhase;

const char* const kDone = "Download vanuit het appvenster voltooid.";
const char* const kFailedPrefix = "Download vanuit het appvenster mislukt: ";

// Every widget under root, internal children included, in the order GTK keeps them.
void collect(GtkWidget* root, std::vector<GtkWidget*>& found) {
    found.push_back(root);
    if (GTK_IS_CONTAINER(root)) {
        gtk_container_forall(
            GTK_CONTAINER(root),
            [](GtkWidget* child, gpointer data) {
                collect(child, *static_cast<std::vector<GtkWidget*>*>(data));
            },
            &found);
    }
}

std::string accessibleName(GtkWidget* widget) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
    return name != nullptr ? name : "";
}

// The window's download bar as the user sees it: for each row, the texts of
// its labels, its progress bar and its cancel button.
struct BarRow {
    std::vector<std::string> labels;
    GtkWidget* progress = nullptr;
    GtkWidget* cancel = nullptr;
};

class DownloadLifecycleTest : public ::testing::Test {
  protected:
    DownloadLifecycleTest() : harness_("healthy", KALVENTO_TEST_FIXTURES_DIR "/web_fixture.js") {}

    void SetUp() override {
        fs::create_directories(downloads());
        std::ofstream(harness_.root() / "home" / ".config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
        g_reload_user_special_dirs_cache();
        // Something of the user's that every end must leave as it is.
        std::ofstream(downloads() / "bestaand.txt") << "al hier";
        harness_.launch();
        ASSERT_TRUE(harness_.spinUntil([&] { return harness_.delegate().administrationOpened(); }));
        ASSERT_TRUE(waitForPage("/"));
        watches_.emplace_back(webkit_web_view_get_context(view()), "download-started",
                              G_CALLBACK(+[](WebKitWebContext*, WebKitDownload*, gpointer data) {
                                  ++static_cast<DownloadLifecycleTest*>(data)->started_;
                              }),
                              this);
    }

    fs::path downloads() const { return harness_.root() / "Opgeslagen"; }
    fs::path records() const {
        return harness_.root() / "home" / ".local" / "state" / "Kalvento" / "downloads";
    }
    WebKitWebView* view() { return harness_.delegate().mainWebView(); }
    std::string pageURL(const std::string& path) {
        return *harness_.delegate().serverAddress() + path;
    }
    std::string uri() { return viewURI(view()); }
    bool waitForPage(const std::string& path) {
        return waitForLoadedPage(harness_, view(), pageURL(path));
    }

    std::string run(const std::string& script) { return runScript(harness_, view(), script); }

    // Clicks a new link of the page to path, as a user clicks one.
    void clickLink(const std::string& path, bool downloadAttribute = false) {
        run("(() => { const a = document.createElement('a'); a.href = '" + path + "';" +
            (downloadAttribute ? "a.download = '';" : "") +
            "document.body.append(a); a.click(); a.remove(); })()");
    }

    // A held transfer (/test/wachten) that has its name reserved in Downloads.
    void startHeldDownload(const std::string& name = "wachten.csv") {
        const int before = started_;
        clickLink("/test/wachten");
        ASSERT_TRUE(harness_.spinUntil(
            [&] { return started_ > before && fs::exists(downloads() / name); }));
    }

    std::vector<BarRow> barRows() {
        std::vector<GtkWidget*> widgets;
        collect(harness_.delegate().mainWindow(), widgets);
        std::vector<BarRow> rows;
        bool inBar = false;
        for (GtkWidget* widget : widgets) {
            if (g_strcmp0(gtk_widget_get_name(widget), "downloads") == 0) {
                inBar = gtk_widget_get_visible(widget);
                continue;
            }
            if (!inBar) {
                continue;
            }
            if (GTK_IS_BOX(widget) && gtk_orientable_get_orientation(GTK_ORIENTABLE(widget)) ==
                                          GTK_ORIENTATION_HORIZONTAL) {
                rows.emplace_back();
            } else if (!rows.empty() && GTK_IS_PROGRESS_BAR(widget)) {
                rows.back().progress = widget;
            } else if (!rows.empty() && GTK_IS_BUTTON(widget)) {
                rows.back().cancel = widget;
            } else if (!rows.empty() && GTK_IS_LABEL(widget) &&
                       !GTK_IS_BUTTON(gtk_widget_get_parent(widget))) {
                rows.back().labels.push_back(gtk_label_get_text(GTK_LABEL(widget)));
            }
        }
        return rows;
    }

    // The document bar's buttons, while it shows.
    std::vector<GtkWidget*> documentBarButtons() {
        std::vector<GtkWidget*> widgets;
        collect(harness_.delegate().mainWindow(), widgets);
        std::vector<GtkWidget*> buttons;
        for (GtkWidget* widget : widgets) {
            if (GTK_IS_INFO_BAR(widget) && gtk_widget_get_visible(widget)) {
                std::vector<GtkWidget*> inside;
                collect(widget, inside);
                for (GtkWidget* child : inside) {
                    if (GTK_IS_BUTTON(child) && gtk_widget_get_visible(child)) {
                        buttons.push_back(child);
                    }
                }
            }
        }
        return buttons;
    }

    GtkWidget* documentBarButton(const std::string& label) {
        for (GtkWidget* button : documentBarButtons()) {
            if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(button)), label.c_str()) == 0) {
                return button;
            }
        }
        return nullptr;
    }

    LauncherHarness harness_;
    RecordingDesktop& desktop_ = harness_.desktop();
    int started_ = 0;
    std::vector<platform::SignalConnection> watches_;
};

// ---------------------------------------------------------------- the quit

TEST_F(DownloadLifecycleTest, AQuitWhileADownloadRunsAsksAndStayingKeepsIt) {
    startHeldDownload();
    // While it runs, the session is asked not to end without a question.
    ASSERT_EQ(desktop_.inhibits.size(), 1u);
    EXPECT_EQ(desktop_.inhibits[0].reason, "Kalvento downloadt nog een bestand.");
    EXPECT_EQ(desktop_.inhibits[0].window, GTK_WINDOW(harness_.delegate().mainWindow()));

    harness_.delegate().stopAndQuit();
    ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.sheets.empty(); }));
    ASSERT_EQ(desktop_.sheets.size(), 1u);
    EXPECT_EQ(desktop_.sheets[0].host, GTK_WINDOW(harness_.delegate().mainWindow()));
    EXPECT_EQ(desktop_.sheets[0].dialog.informativeText,
              "Er wordt nog een bestand gedownload: wachten.csv. Toch afsluiten?");
    EXPECT_EQ(desktop_.sheets[0].dialog.buttons,
              (std::vector<std::string>{"Doorgaan met downloaden", "Afsluiten"}));
    EXPECT_TRUE(gtk_widget_get_visible(harness_.delegate().mainWindow()));
    EXPECT_EQ(harness_.delegate().quitPhase(), QuitPhase::askingAboutDownloads);
    // A start meanwhile: the window it asks for is the one the user stays in.
    EXPECT_TRUE(harness_.delegate().applicationShouldHandleReopen(true));

    // Staying: the quit is off and the download goes on to its end.
    desktop_.sheets[0].done({0, ""});
    ASSERT_TRUE(
        harness_.spinUntil([&] { return harness_.delegate().quitPhase() == QuitPhase::running; }));
    EXPECT_TRUE(harness_.delegate().serverRunning());
    run("fetch('/test/vrijgeven')");
    ASSERT_TRUE(harness_.spinUntilLogLine(kDone));
    EXPECT_EQ(namesIn(downloads()), (std::set<std::string>{"bestaand.txt", "wachten.csv"}));
    EXPECT_TRUE(desktop_.inhibits.empty());
    EXPECT_EQ(desktop_.uninhibits, 1);

    // Quitting: nothing of the second one stays, and the log says what was stopped.
    startHeldDownload("wachten 2.csv");
    desktop_.sheets.clear();
    harness_.delegate().stopAndQuit();
    ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.sheets.empty(); }));
    EXPECT_EQ(desktop_.sheets[0].dialog.informativeText,
              "Er wordt nog een bestand gedownload: wachten 2.csv. Toch afsluiten?");
    desktop_.sheets[0].done({1, ""});
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop_.quits == 1; }));
    EXPECT_FALSE(harness_.delegate().startsAgainAfterQuit()) << "the earlier start had its window";
    const std::vector<std::string> lines = harness_.logLines();
    EXPECT_EQ(countOf(lines, "Download van wachten 2.csv afgebroken bij het afsluiten."), 1);
    // Cancelled before the server was asked to stop.
    const auto cancelled = std::find(lines.begin(), lines.end(),
                                     "Download van wachten 2.csv afgebroken bij het afsluiten.");
    const auto asked = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Veilig afsluitverzoek");
    });
    ASSERT_NE(asked, lines.end());
    EXPECT_LT(cancelled, asked);
    EXPECT_EQ(namesIn(downloads()), (std::set<std::string>{"bestaand.txt", "wachten.csv"}));
    EXPECT_TRUE(namesIn(records() / "nl.kalvento.Kalvento").empty());
    EXPECT_FALSE(anyStartsWith(lines, kFailedPrefix));
    EXPECT_TRUE(desktop_.modals.empty());
}

TEST_F(DownloadLifecycleTest, AStartWhileTheQuitAsksIsMadeOnceTheUserQuits) {
    startHeldDownload();
    harness_.delegate().stopAndQuit();
    ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.sheets.empty(); }));
    EXPECT_TRUE(harness_.delegate().applicationShouldHandleReopen(true));
    EXPECT_EQ(harness_.delegate().quitPhase(), QuitPhase::askingAboutDownloads);
    desktop_.sheets[0].done({1, ""});
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop_.quits == 1; }));
    EXPECT_TRUE(harness_.delegate().startsAgainAfterQuit());
}

TEST_F(DownloadLifecycleTest, TheQuestionStaysWhenTheServerStopsMeanwhile) {
    // The page and its dialogs go with the server; the quit's own question is the user's.
    startHeldDownload();
    harness_.delegate().stopAndQuit();
    ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.sheets.empty(); }));
    ASSERT_EQ(::kill(harness_.delegate().serverPid().value(), SIGKILL), 0);
    ASSERT_TRUE(harness_.spinUntil([&] { return !harness_.delegate().serverRunning(); }));
    harness_.spinFor(300ms);
    ASSERT_EQ(desktop_.sheets.size(), 1u);
    EXPECT_TRUE(desktop_.sheets[0].done) << "the question was taken down unanswered";
    EXPECT_EQ(harness_.delegate().quitPhase(), QuitPhase::askingAboutDownloads);
    desktop_.sheets[0].done({1, ""});
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop_.quits == 1; }));
    EXPECT_EQ(namesIn(downloads()), std::set<std::string>{"bestaand.txt"});
}

TEST_F(DownloadLifecycleTest, EveryOtherEndCancelsWithoutAskingAndLeavesNothing) {
    startHeldDownload();
    EXPECT_FALSE(namesIn(records() / "nl.kalvento.Kalvento").empty());
    // A signal, the session's end, a failed start: no question.
    harness_.delegate().terminate();
    EXPECT_TRUE(desktop_.sheets.empty());
    EXPECT_EQ(namesIn(downloads()), std::set<std::string>{"bestaand.txt"});
    EXPECT_TRUE(namesIn(records() / "nl.kalvento.Kalvento").empty());
    EXPECT_EQ(
        countOf(harness_.logLines(), "Download van wachten.csv afgebroken bij het afsluiten."), 1);
    EXPECT_TRUE(desktop_.modals.empty());
}

// ---------------------------------------------------------------- the bar

TEST_F(DownloadLifecycleTest, TheBarShowsEachRunningDownloadAndItsButtonCancelsIt) {
    EXPECT_TRUE(barRows().empty());
    // One after the other: a click while the first is still a navigation would cancel it.
    clickLink("/test/langzaam");
    ASSERT_TRUE(harness_.spinUntil([&] { return barRows().size() == 1; }));
    clickLink("/test/zonder-lengte");
    ASSERT_TRUE(harness_.spinUntil([&] {
        std::vector<BarRow> rows = barRows();
        return rows.size() == 2 && rows[0].labels.size() == 2 &&
               rows[0].labels[0] == "langzaam.csv" && rows[1].labels[0] == "stroom.csv" &&
               gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(rows[0].progress)) > 0.0;
    }));
    std::vector<BarRow> rows = barRows();
    // Links that became downloads leave the page as it was: no document bar.
    EXPECT_TRUE(documentBarButtons().empty());
    // Bytes of the announced 40 MiB, and the running total of the one without a length.
    EXPECT_TRUE(rows[0].labels[1].ends_with(" van 41,9 MB")) << rows[0].labels[1];
    EXPECT_FALSE(rows[1].labels[1].find(" van ") != std::string::npos) << rows[1].labels[1];
    EXPECT_EQ(accessibleName(rows[0].progress), "langzaam.csv");
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(rows[0].progress)),
              ATK_ROLE_PROGRESS_BAR);
    EXPECT_EQ(accessibleName(rows[0].cancel), "Download van langzaam.csv annuleren");
    EXPECT_EQ(desktop_.inhibits.size(), 1u);

    gtk_button_clicked(GTK_BUTTON(rows[0].cancel));
    EXPECT_FALSE(fs::exists(downloads() / "langzaam.csv"));
    ASSERT_TRUE(harness_.spinUntil([&] { return barRows().size() == 1; }));
    EXPECT_EQ(barRows()[0].labels[0], "stroom.csv");
    gtk_button_clicked(GTK_BUTTON(barRows()[0].cancel));
    ASSERT_TRUE(harness_.spinUntil([&] { return barRows().empty(); }));

    EXPECT_EQ(namesIn(downloads()), std::set<std::string>{"bestaand.txt"});
    const std::vector<std::string> lines = harness_.logLines();
    EXPECT_EQ(countOf(lines, "Download van langzaam.csv geannuleerd."), 1);
    EXPECT_EQ(countOf(lines, "Download van stroom.csv geannuleerd."), 1);
    EXPECT_FALSE(anyStartsWith(lines, kFailedPrefix));
    EXPECT_TRUE(desktop_.modals.empty());
    EXPECT_TRUE(desktop_.inhibits.empty());
    EXPECT_TRUE(desktop_.notifications.empty());
}

// ---------------------------------------------------------------- the digest

TEST_F(DownloadLifecycleTest, TheDigestIsReadOffTheMainLoop) {
    // The main loop's longest gap from the click until the download has settled, by a timer that
    // asks to run every 5 ms. Checking 256 MiB takes about a second here: on the main loop that
    // is one gap of a second, far beyond what a busy machine's scheduling adds.
    struct Gaps {
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration longest{};
    } gaps;
    const guint timer = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* gaps = static_cast<Gaps*>(data);
            const auto now = std::chrono::steady_clock::now();
            gaps->longest = std::max(gaps->longest, now - gaps->last);
            gaps->last = now;
            return G_SOURCE_CONTINUE;
        },
        &gaps);
    gaps.last = std::chrono::steady_clock::now();
    clickLink("/test/groot?mib=256");
    bool sawCheck = false;
    ASSERT_TRUE(harness_.spinUntil(
        [&] {
            std::vector<BarRow> rows = barRows();
            sawCheck = sawCheck || (!rows.empty() && rows[0].labels.size() == 2 &&
                                    rows[0].labels[1] == "Controleren…");
            return sawCheck && rows.empty();
        },
        90s));
    g_source_remove(timer);
    EXPECT_LT(gaps.longest, 300ms);
    ASSERT_TRUE(harness_.spinUntilLogLine(kDone));
    EXPECT_EQ(fs::file_size(downloads() / "groot.bin"), 256u << 20);
}

// How many of this process's descriptors lead into folder.
int descriptorsInto(const fs::path& folder) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(entry.path(), unreadable);
        count += !unreadable && target.string().starts_with(folder.string() + "/") ? 1 : 0;
    }
    return count;
}

TEST_F(DownloadLifecycleTest, ACancelWhileTheFileIsCheckedLeavesNothingOnceTheCheckHasEnded) {
    clickLink("/test/groot?mib=256");
    GtkWidget* cancel = nullptr;
    ASSERT_TRUE(harness_.spinUntil(
        [&] {
            std::vector<BarRow> rows = barRows();
            if (!rows.empty() && rows[0].labels.size() == 2 &&
                rows[0].labels[1] == "Controleren…") {
                cancel = rows[0].cancel;
            }
            return cancel != nullptr;
        },
        90s));
    gtk_button_clicked(GTK_BUTTON(cancel));
    ASSERT_TRUE(harness_.spinUntil([&] { return barRows().empty(); }));
    // The worker stops at its next block and lets go of the file; its answer comes after.
    ASSERT_TRUE(harness_.spinUntil([&] { return descriptorsInto(downloads()) == 0; }, 10s));
    harness_.spinFor(200ms);
    const std::vector<std::string> lines = harness_.logLines();
    EXPECT_EQ(countOf(lines, "Download van groot.bin geannuleerd."), 1);
    EXPECT_EQ(countOf(lines, kDone), 0);
    EXPECT_FALSE(anyStartsWith(lines, kFailedPrefix));
    EXPECT_EQ(namesIn(downloads()), std::set<std::string>{"bestaand.txt"});
    EXPECT_TRUE(namesIn(records() / "nl.kalvento.Kalvento").empty());
    EXPECT_TRUE(desktop_.notifications.empty());
    EXPECT_TRUE(desktop_.modals.empty());
    EXPECT_TRUE(desktop_.inhibits.empty());
}

// ---------------------------------------------------------------- documents

TEST_F(DownloadLifecycleTest, ADocumentTheViewShowsHasABarToSaveItAndToGoBack) {
    EXPECT_TRUE(documentBarButtons().empty());
    clickLink("/test/factuur.pdf");
    ASSERT_TRUE(harness_.spinUntil([&] { return documentBarButtons().size() == 2; }, 20s));
    ASSERT_NE(documentBarButton("Opslaan"), nullptr);

    gtk_button_clicked(GTK_BUTTON(documentBarButton("Opslaan")));
    ASSERT_TRUE(harness_.spinUntilLogLine(kDone));
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop_.notifications.size() == 1; }));
    EXPECT_EQ(desktop_.notifications[0].body, "factuur.pdf staat in Opgeslagen.");
    const std::string saved = readFile(downloads() / "factuur.pdf");
    EXPECT_TRUE(saved.starts_with("%PDF-1.4")) << saved.substr(0, 20);
    // The usual rule for a second save.
    gtk_button_clicked(GTK_BUTTON(documentBarButton("Opslaan")));
    ASSERT_TRUE(harness_.spinUntil([&] { return desktop_.notifications.size() == 2; }));
    EXPECT_EQ(readFile(downloads() / "factuur 2.pdf"), saved);

    gtk_button_clicked(GTK_BUTTON(documentBarButton("Terug naar Kalvento")));
    ASSERT_TRUE(waitForPage("/"));
    ASSERT_TRUE(harness_.spinUntil([&] { return documentBarButtons().empty(); }));
    EXPECT_TRUE(desktop_.modals.empty());
}

TEST_F(DownloadLifecycleTest, ADataExportIsSavedAndADataPageStaysRefused) {
    run("location.href = 'data:text/html,<title>Vreemd</title>'");
    run("location.href = 'data:text/csv;base64,YTtiCg=='");
    ASSERT_TRUE(harness_.spinUntilLogLine(kDone));
    ASSERT_TRUE(harness_.spinUntil([&] { return fs::exists(downloads() / "download.csv"); }));
    EXPECT_EQ(readFile(downloads() / "download.csv"), "a;b\n");
    EXPECT_EQ(namesIn(downloads()), (std::set<std::string>{"bestaand.txt", "download.csv"}));
    EXPECT_EQ(uri(), pageURL("/"));
    EXPECT_EQ(started_, 1);
    EXPECT_TRUE(desktop_.opened.empty());
    EXPECT_TRUE(desktop_.modals.empty());
}

// Another site on this machine, which answers every request with a file and counts them.
class OtherSite {
  public:
    OtherSite()
        : server_(platform::GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr))) {
        soup_server_add_handler(
            server_.get(), nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
                ++static_cast<OtherSite*>(data)->requests;
                static const char body[] = "van;elders\n";
                soup_message_headers_append(soup_server_message_get_response_headers(message),
                                            "Content-Disposition",
                                            "attachment; filename=\"van-elders.csv\"");
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/csv", SOUP_MEMORY_STATIC, body,
                                                 sizeof body - 1);
            },
            this, nullptr);
        port_ = listenOnLoopback(server_.get());
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    int requests = 0;

  private:
    platform::GObjectPtr<SoupServer> server_;
    int port_ = 0;
};

TEST_F(DownloadLifecycleTest, ADownloadThatLeadsToAnotherSiteGoesToTheBrowserWithoutAFailure) {
    OtherSite other;
    const std::string elsewhere = other.url("/rapport.csv");
    const std::string redirect = "/test/omleiden?naar=" + elsewhere;
    struct Row {
        const char* what;
        std::function<void()> start;
        bool reachesTheOtherSite;  // the engine follows its own downloads' redirects unasked
    };
    const std::vector<Row> rows = {
        {"a download link", [&] { clickLink(redirect, true); }, false},
        {"the window's own download (the context menu's, a document's Save)",
         [&] {
             platform::GObjectPtr<WebKitDownload>::adopt(
                 webkit_web_view_download_uri(view(), pageURL(redirect).c_str()));
         },
         true},
    };
    const std::string logged =
        "Download vanuit het appvenster verwijst naar een andere site en is aan de browser "
        "gegeven: " +
        elsewhere;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        desktop_.opened.clear();
        const long loggedBefore = countOf(harness_.logLines(), logged);
        row.start();
        ASSERT_TRUE(harness_.spinUntil([&] { return !desktop_.opened.empty(); }));
        EXPECT_EQ(desktop_.opened, std::vector<std::string>{elsewhere});
        EXPECT_TRUE(harness_.spinUntil(
            [&] { return countOf(harness_.logLines(), logged) == loggedBefore + 1; }));
        harness_.spinFor(1500ms);
        EXPECT_TRUE(desktop_.modals.empty());
        EXPECT_FALSE(anyStartsWith(harness_.logLines(), kFailedPrefix));
        EXPECT_EQ(namesIn(downloads()), std::set<std::string>{"bestaand.txt"});
        EXPECT_TRUE(namesIn(records() / "nl.kalvento.Kalvento").empty());
        if (!row.reachesTheOtherSite) {
            EXPECT_EQ(other.requests, 0);
        }
    }
}

}  // namespace
}  // namespace kalvento::testing
