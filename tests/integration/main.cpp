// Entry point of the integration tests. Each test runs in a process of its own
// (CTest starts one per test); as root that process first moves into a network
// namespace of its own, so tests that use the launcher's fixed port range run
// side by side without meeting each other.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

void isolateNetwork() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
        return;
    }
    int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) {
        return;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ::ioctl(control, SIOCSIFFLAGS, &request);
    }
    ::close(control);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::filesystem::path runtimeFolder;
    bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing) {
        // No session bus unless the caller gave one: without this, GLib would
        // start a bus of its own for the display and leave it behind.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kalvento-test-bus", 0);
        // A runtime folder of the process's own (GLib reads it once), never the user's.
        static char runtime[] = "/tmp/kalvento-test-runtime-XXXXXX";
        if (::mkdtemp(runtime) != nullptr) {
            setenv("XDG_RUNTIME_DIR", runtime, 1);
            runtimeFolder = runtime;
        }
        isolateNetwork();
        gtk_init_check(&argc, &argv);
    }
    int status = RUN_ALL_TESTS();
    if (!runtimeFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeFolder, ignored);
    }
    return status;
}
