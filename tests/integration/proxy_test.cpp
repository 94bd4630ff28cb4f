// Which traffic goes through the user's proxy: the update feed elsewhere does,
// like the user's other traffic; nothing for the local server ever does.
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "launcher/updater.h"
#include "launcher_harness.h"

namespace kalvento::testing {
namespace {

using namespace std::chrono_literals;
using platform::GObjectPtr;

// An HTTP proxy on 127.0.0.1 that records the address of every request it is
// handed and answers each itself with an up-to-date feed.
class RecordingProxy {
  public:
    RecordingProxy() : server_(GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr))) {
        soup_server_add_handler(
            server_.get(), nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
                platform::GCharsPtr uri(g_uri_to_string(soup_server_message_get_uri(message)));
                static_cast<RecordingProxy*>(data)->requests.emplace_back(uri.get());
                static const char feed[] = R"({"version":"0.1.0"})";
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "application/json", SOUP_MEMORY_STATIC,
                                                 feed, sizeof feed - 1);
            },
            this, nullptr);
        port_ = listenOnLoopback(server_.get());
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> requests;

  private:
    GObjectPtr<SoupServer> server_;
    int port_ = 0;
};

TEST(LauncherProxy, TheFeedElsewhereGoesThroughTheUsersProxyTheLocalServerNever) {
    RecordingProxy proxy;
    // The user's proxy, as a desktop without proxy settings of its own passes it on.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}) {
        g_setenv(name, proxy.url().c_str(), TRUE);
    }
    g_unsetenv("no_proxy");
    g_unsetenv("NO_PROXY");

    LauncherHarness harness("healthy");
    harness.launch();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.delegate().administrationOpened(); }));

    // A feed on another host: only the proxy can have answered it (the name
    // does not resolve).
    const std::string feed = "http://updates.kalvento.test/feed.json";
    launcher::UpdaterController updater(harness.desktop(), feed, "0.1.0");
    updater.checkForUpdates();
    ASSERT_TRUE(harness.spinUntil([&] { return !updater.isChecking(); }));
    ASSERT_EQ(harness.desktop().modals.size(), 1u);
    EXPECT_EQ(harness.desktop().modals[0].informativeText,
              "U gebruikt de nieuwste versie van Kalvento (0.1.0).");

    // A feed on this machine goes there directly: the local server has no /feed.
    launcher::UpdaterController local(harness.desktop(),
                                      *harness.delegate().serverAddress() + "/feed", "0.1.0");
    local.checkForUpdates();
    ASSERT_TRUE(harness.spinUntil([&] { return !local.isChecking(); }));

    harness.delegate().stopAndQuit();
    ASSERT_TRUE(harness.spinUntil([&] { return harness.desktop().quits == 1; }));
    EXPECT_TRUE(harness.spinUntilLogLine("Veilig afsluitverzoek verstuurd: 200.", 3s));
    // The health checks, the local feed and the shutdown all went past the proxy.
    EXPECT_EQ(proxy.requests, std::vector<std::string>{feed});
    EXPECT_TRUE(harness.spinUntilFixturesGone());
}

}  // namespace
}  // namespace kalvento::testing
