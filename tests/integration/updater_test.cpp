#include "launcher/updater.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher_harness.h"

namespace kalvento::launcher {
namespace {

using namespace std::chrono_literals;
using platform::AlertStyle;
using platform::DialogResult;
using platform::DialogSpec;
using platform::GObjectPtr;

const std::string kFailedPrefix = "Controleren op updates is mislukt: ";

// Records what the updater shows and answers its dialogs with a chosen button.
class RecordingDesktop : public platform::Desktop {
  public:
    DialogResult runModal(const DialogSpec& dialog) override {
        dialogs.push_back(dialog);
        if (duringDialog) {
            duringDialog();
        }
        return {answer, ""};
    }
    void beginSheet(GtkWindow*, std::string_view, const DialogSpec&,
                    std::function<void(DialogResult)>) override {
        ADD_FAILURE() << "the updater shows no sheets";
    }
    void chooseFiles(GtkWindow*, const platform::FileChooserSpec&,
                     std::function<void(std::optional<std::vector<std::string>>)>) override {
        ADD_FAILURE() << "the updater chooses no files";
    }
    void openURI(const std::string& uri, std::function<void(std::string)>) override {
        opened.push_back(uri);
    }
    void quit() override { ADD_FAILURE() << "the updater never quits"; }

    std::vector<DialogSpec> dialogs;
    std::vector<std::string> opened;
    int answer = 0;
    std::function<void()> duringDialog;  // runs while the "dialog" is up
};

// Runs the default main context until done() holds or the time is up.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(1000);
        }
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

// Serves the feed on 127.0.0.1 from this process's main context.
class FeedServer {
  public:
    FeedServer() : server_(GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr))) {
        soup_server_add_handler(server_.get(), "/feed", handle, this, nullptr);
        port_ = testing::listenOnLoopback(server_.get());
    }
    ~FeedServer() { release(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed"; }

    // Answers held requests; new ones are answered at once again.
    void release() {
        hold = false;
        for (SoupServerMessage* message : held_) {
            soup_server_message_unpause(message);
        }
        held_.clear();
    }

    unsigned status = 200;
    std::string body;
    bool hold = false;  // keep requests waiting until release()
    int requests = 0;

  private:
    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<FeedServer*>(data);
        ++self->requests;
        soup_server_message_set_status(message, self->status, nullptr);
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY,
                                         self->body.data(), self->body.size());
        if (self->hold) {
            soup_server_message_pause(message);
            self->held_.push_back(message);
        }
    }

    GObjectPtr<SoupServer> server_;
    int port_ = 0;
    std::vector<SoupServerMessage*> held_;
};

// A loopback port nothing listens on.
int closedPort() {
    auto socket = GObjectPtr<GSocket>::adopt(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    auto any =
        GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    EXPECT_TRUE(g_socket_bind(socket.get(), any.get(), FALSE, nullptr));
    auto bound =
        GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), nullptr));
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
}

// Sets environment variables for one scope, restoring the previous values.
class ScopedEnvironment {
  public:
    void set(const char* name, const char* value) {
        remember(name);
        g_setenv(name, value, TRUE);
    }
    void unset(const char* name) {
        remember(name);
        g_unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                g_setenv(it->first.c_str(), it->second->c_str(), TRUE);
            } else {
                g_unsetenv(it->first.c_str());
            }
        }
    }

  private:
    void remember(const char* name) {
        const char* value = g_getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<std::string> runCheck(RecordingDesktop& desktop, UpdaterController& updater) {
    updater.checkForUpdates();
    EXPECT_TRUE(updater.isChecking());
    EXPECT_TRUE(spinUntil([&] { return !updater.isChecking(); }));
    std::vector<std::string> texts;
    for (const DialogSpec& dialog : desktop.dialogs) {
        texts.push_back(dialog.informativeText);
    }
    return texts;
}

TEST(UpdaterTest, ReportsWhatTheFeedSays) {
    const std::string page = "https://example.org/kalvento/download";
    const std::string newer = R"({"version":"0.2.0","url":")" + page + R"("})";
    const std::string upToDate = "U gebruikt de nieuwste versie van Kalvento (0.1.0).";
    const std::string newerText =
        "Er is een nieuwe versie van Kalvento beschikbaar: 0.2.0. U gebruikt versie 0.1.0.";
    const std::vector<std::string> ok = {"OK"};
    const std::vector<std::string> openOrLater = {"Downloadpagina openen", "Later"};
    const struct {
        const char* name;
        unsigned status;
        std::string body;
        int button;
        AlertStyle style;
        std::string text;
        std::vector<std::string> buttons;
        std::vector<std::string> opened;
    } cases[] = {
        {"newer, open pressed",
         200,
         newer,
         0,
         AlertStyle::informational,
         newerText,
         openOrLater,
         {page}},
        {"newer, later pressed",
         200,
         newer,
         1,
         AlertStyle::informational,
         newerText,
         openOrLater,
         {}},
        {"same",
         200,
         R"({"version":"0.1.0","url":")" + page + R"("})",
         0,
         AlertStyle::informational,
         upToDate,
         ok,
         {}},
        {"older",
         200,
         R"({"version":"v0.0.9","url":")" + page + R"("})",
         0,
         AlertStyle::informational,
         upToDate,
         ok,
         {}},
        {"malformed",
         200,
         R"({"version":"0.2.0",)",
         0,
         AlertStyle::critical,
         kFailedPrefix + "ongeldig antwoord van de updateserver",
         ok,
         {}},
        {"server error",
         500,
         newer,
         0,
         AlertStyle::critical,
         kFailedPrefix + "de updateserver antwoordde met status 500",
         ok,
         {}},
        // Valid JSON with a newer version, but far too large to be a feed.
        {"oversized",
         200,
         R"({"version":"0.2.0","pad":")" + std::string(1 << 20, 'x') + R"("})",
         0,
         AlertStyle::critical,
         kFailedPrefix + "ongeldig antwoord van de updateserver",
         ok,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedServer server;
        server.status = c.status;
        server.body = c.body;
        RecordingDesktop desktop;
        desktop.answer = c.button;
        UpdaterController updater(desktop, server.url(), "0.1.0");

        EXPECT_EQ(runCheck(desktop, updater), std::vector<std::string>{c.text});
        ASSERT_EQ(desktop.dialogs.size(), 1u);
        EXPECT_EQ(desktop.dialogs[0].style, c.style);
        EXPECT_EQ(desktop.dialogs[0].messageText, "Kalvento");
        EXPECT_EQ(desktop.dialogs[0].buttons, c.buttons);
        EXPECT_EQ(desktop.opened, c.opened);
        EXPECT_EQ(server.requests, 1);
    }
}

TEST(UpdaterTest, ReportsAnUnreachableServer) {
    RecordingDesktop desktop;
    UpdaterController updater(desktop, "http://127.0.0.1:" + std::to_string(closedPort()) + "/feed",
                              "0.1.0");
    const std::vector<std::string> texts = runCheck(desktop, updater);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(kFailedPrefix)) << texts[0];
    EXPECT_GT(texts[0].size(), kFailedPrefix.size()) << "the transport error's message is missing";
    EXPECT_EQ(desktop.dialogs[0].style, AlertStyle::critical);
    EXPECT_TRUE(desktop.opened.empty());
}

TEST(UpdaterTest, ReportsAMissingOrUnusableFeedAddress) {
    const struct {
        const char* feedURL;
        std::string text;
        AlertStyle style;
    } cases[] = {
        {"", "Automatische updates zijn voor deze installatie niet ingesteld.",
         AlertStyle::informational},
        {"file:///etc/hostname", kFailedPrefix + "ongeldig adres van de updateserver",
         AlertStyle::critical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feedURL);
        RecordingDesktop desktop;
        UpdaterController updater(desktop, c.feedURL, "0.1.0");
        updater.checkForUpdates();
        EXPECT_TRUE(desktop.dialogs.empty()) << "the dialog must not block the caller";
        EXPECT_TRUE(spinUntil([&] { return !updater.isChecking(); }));
        ASSERT_EQ(desktop.dialogs.size(), 1u);
        EXPECT_EQ(desktop.dialogs[0].informativeText, c.text);
        EXPECT_EQ(desktop.dialogs[0].style, c.style);
    }
}

TEST(UpdaterTest, RunsOneCheckAtATime) {
    FeedServer server;
    server.body = R"({"version":"0.1.0"})";
    server.hold = true;
    RecordingDesktop desktop;
    UpdaterController updater(desktop, server.url(), "0.1.0");

    updater.checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return server.requests == 1; }));
    updater.checkForUpdates();
    spinFor(100ms);
    EXPECT_EQ(server.requests, 1);
    EXPECT_TRUE(updater.isChecking());

    // While the result dialog is up, the check still counts as running.
    desktop.duringDialog = [&] {
        EXPECT_TRUE(updater.isChecking());
        updater.checkForUpdates();
    };
    server.release();
    ASSERT_TRUE(spinUntil([&] { return !updater.isChecking(); }));
    spinFor(100ms);
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(desktop.dialogs.size(), 1u);

    // Once it is over, the next check goes ahead.
    desktop.duringDialog = nullptr;
    runCheck(desktop, updater);
    EXPECT_EQ(server.requests, 2);
    EXPECT_EQ(desktop.dialogs.size(), 2u);
}

TEST(UpdaterTest, ShowsNothingOnceDestroyedMidCheck) {
    FeedServer server;
    server.body = R"({"version":"0.2.0","url":"https://example.org/download"})";
    server.hold = true;
    RecordingDesktop desktop;
    auto updater = std::make_unique<UpdaterController>(desktop, server.url(), "0.1.0");

    updater->checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return server.requests == 1; }));
    updater.reset();
    server.release();
    spinFor(300ms);
    EXPECT_TRUE(desktop.dialogs.empty());
}

TEST(UpdaterTest, OpensNothingWhenDestroyedDuringTheDialog) {
    FeedServer server;
    server.body = R"({"version":"0.2.0","url":"https://example.org/download"})";
    RecordingDesktop desktop;
    auto updater = std::make_unique<UpdaterController>(desktop, server.url(), "0.1.0");
    desktop.answer = 0;
    desktop.duringDialog = [&] { updater.reset(); };

    updater->checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return !desktop.dialogs.empty(); }));
    spinFor(100ms);
    EXPECT_EQ(updater, nullptr);
    EXPECT_TRUE(desktop.opened.empty());
}

TEST(UpdaterTest, AFeedOnThisMachineGoesPastTheProxy) {
    FeedServer server;
    server.body = R"({"version":"0.1.0"})";
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(closedPort());
    ScopedEnvironment environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.set(name, deadProxy.c_str());
    }
    environment.unset("no_proxy");
    environment.unset("NO_PROXY");
    RecordingDesktop desktop;
    UpdaterController updater(desktop, server.url(), "0.1.0");

    EXPECT_EQ(runCheck(desktop, updater),
              std::vector<std::string>{"U gebruikt de nieuwste versie van Kalvento (0.1.0)."});
    EXPECT_EQ(server.requests, 1);
}

}  // namespace
}  // namespace kalvento::launcher
