// The built launcher started again and again in each kind of session a tray can
// be in: no session bus, a bus without a StatusNotifier watcher (both draw the
// fallback tray icon in the launcher's own process), and a bus with a watcher.
// A fault in the tray code shows as a crash or a sanitizer report in some of
// the launches, so each kind gets several.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_harness.h"
#include "platform/gobject_ptr.h"

extern char** environ;

namespace kalvento::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kLaunchesPerSession = 10;

enum class Tray { noSessionBus, busWithoutWatcher, busWithWatcher };

std::string nameOf(Tray tray) {
    switch (tray) {
        case Tray::noSessionBus:
            return "NoSessionBus";
        case Tray::busWithoutWatcher:
            return "SessionBusWithoutWatcher";
        case Tray::busWithWatcher:
            return "SessionBusWithWatcher";
    }
    return "Unknown";
}

void PrintTo(Tray tray, std::ostream* out) {
    *out << nameOf(tray);
}

// Spins the default main context until condition holds or the time is up.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
    return true;
}

// A session bus of its own, ended with the object. It starts no services: what a
// session bus would start on demand (the accessibility bus, dconf) is not ended
// with it, and an orphan holding the test's output open keeps the test from ending.
class PrivateBus {
  public:
    explicit PrivateBus(const fs::path& folder) {
        const fs::path config = folder / "bus.conf";
        std::ofstream(config) << R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        const std::string configOption = "--config-file=" + config.string();
        GError* error = nullptr;
        process_ = platform::GObjectPtr<GSubprocess>::adopt(
            g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon",
                             configOption.c_str(), "--nofork", "--print-address=1", nullptr));
        if (!process_) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        auto lines = platform::GObjectPtr<GDataInputStream>::adopt(
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
        platform::GCharsPtr line(
            g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
        if (line) {
            address_ = line.get();
        }
    }
    ~PrivateBus() {
        if (process_) {
            g_subprocess_force_exit(process_.get());
            g_subprocess_wait(process_.get(), nullptr, nullptr);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    const std::string& failure() const { return failure_; }

  private:
    platform::GObjectPtr<GSubprocess> process_;
    std::string address_;
    std::string failure_;
};

// The least of a StatusNotifierWatcher a status item needs to export itself:
// it owns the name, says a host exists, and counts registrations.
class Watcher {
  public:
    explicit Watcher(const std::string& address) {
        connection_ =
            platform::GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr));
        if (!connection_) {
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char* method,
                GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
                if (std::string_view(method) == "RegisterStatusNotifierItem") {
                    ++static_cast<Watcher*>(data)->registrations_;
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            +[](GDBusConnection*, const char*, const char*, const char*, const char* property,
                GError**, gpointer) -> GVariant* {
                std::string_view name(property);
                if (name == "IsStatusNotifierHostRegistered") {
                    return g_variant_new_boolean(TRUE);
                }
                if (name == "ProtocolVersion") {
                    return g_variant_new_int32(0);
                }
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr,
            {}};
        object_ =
            g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned_ = result == 1;  // primary owner
            g_variant_unref(reply);
        }
    }
    ~Watcher() {
        if (object_ != 0) {
            g_dbus_connection_unregister_object(connection_.get(), object_);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool owned() const { return owned_; }
    int registrations() const { return registrations_; }

  private:
    static constexpr const char* kInterface = R"(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface>
    </node>)";

    platform::GObjectPtr<GDBusConnection> connection_;
    guint object_ = 0;
    bool owned_ = false;
    int registrations_ = 0;
};

class StatusItemLaunches : public ::testing::TestWithParam<Tray> {};

TEST_P(StatusItemLaunches, RepeatedLaunchesEndCleanly) {
    const fs::path launcher = builtLauncher();
    if (launcher.empty()) {
        GTEST_SKIP() << "the launcher is not built";
    }
    if (::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "the launcher needs a display";
    }
    const Tray tray = GetParam();

    for (int launch = 1; launch <= kLaunchesPerSession; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        char name[] = "/tmp/kalvento-tray-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        // Paths of another length each time: where the heap puts things varies with them.
        const fs::path root = fs::path(name) / std::string(launch * 5, 'k');

        std::optional<PrivateBus> bus;
        std::optional<Watcher> watcher;
        std::string busAddress = "unix:path=" + (root / "no-bus").string();
        if (tray != Tray::noSessionBus) {
            bus.emplace(fs::path(name));
            ASSERT_FALSE(bus->address().empty()) << "no session bus: " << bus->failure();
            busAddress = bus->address();
            if (tray == Tray::busWithWatcher) {
                watcher.emplace(busAddress);
                ASSERT_TRUE(watcher->owned());
            }
        }

        auto starter = platform::GObjectPtr<GSubprocessLauncher>::adopt(
            g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDERR_MERGE)));
        std::vector<std::string> environment = isolatedLauncherEnvironment(root, busAddress);
        // No accessibility bus: its start-up is not what this test is about.
        environment.push_back("NO_AT_BRIDGE=1");
        std::vector<char*> variables;
        for (std::string& variable : environment) {
            variables.push_back(variable.data());
        }
        variables.push_back(nullptr);
        g_subprocess_launcher_set_environ(starter.get(), variables.data());
        const fs::path output = root / "launcher-output.txt";
        g_subprocess_launcher_set_stdout_file_path(starter.get(), output.c_str());

        GError* error = nullptr;
        auto process = platform::GObjectPtr<GSubprocess>::adopt(
            g_subprocess_launcher_spawn(starter.get(), &error, launcher.c_str(), nullptr));
        ASSERT_TRUE(process) << error->message;

        // The wait outlives this scope when an assertion returns early.
        auto waited = std::make_shared<bool>(false);
        g_subprocess_wait_async(
            process.get(), nullptr,
            +[](GObject* self, GAsyncResult* result, gpointer data) {
                auto* flag = static_cast<std::shared_ptr<bool>*>(data);
                g_subprocess_wait_finish(G_SUBPROCESS(self), result, nullptr);
                **flag = true;
                delete flag;
            },
            new std::shared_ptr<bool>(waited));

        // Up: the server answered the launcher, by which time the tray has chosen
        // its way (registered with the watcher, or drawn the fallback icon).
        const fs::path log = root / "storage" / "logs" / "server.log";
        bool up = spinUntil(
            [&] {
                return *waited ||
                       (readFile(log).find("GET /api/health 200\n") != std::string::npos &&
                        (!watcher || watcher->registrations() > 0));
            },
            30s);
        bool exitedEarly = *waited;
        g_subprocess_send_signal(process.get(), SIGTERM);
        bool ended = spinUntil([&] { return *waited; }, 20s);
        if (!ended) {
            g_subprocess_force_exit(process.get());
            spinUntil([&] { return *waited; }, 5s);
        }
        std::string text = readFile(output);
        EXPECT_FALSE(exitedEarly) << text;
        EXPECT_TRUE(up) << text;
        ASSERT_TRUE(ended) << text;
        EXPECT_TRUE(g_subprocess_get_if_exited(process.get())) << text;
        EXPECT_EQ(g_subprocess_get_exit_status(process.get()), 0) << text;
        EXPECT_EQ(text.find("AddressSanitizer"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error:"), std::string::npos) << text;

        std::error_code ignored;
        fs::remove_all(name, ignored);
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trays, StatusItemLaunches,
                         ::testing::Values(Tray::noSessionBus, Tray::busWithoutWatcher,
                                           Tray::busWithWatcher),
                         [](const ::testing::TestParamInfo<Tray>& info) {
                             return nameOf(info.param);
                         });

}  // namespace
}  // namespace kalvento::testing
