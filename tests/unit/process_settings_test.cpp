#include "platform/process_settings.h"

#include <gtest/gtest.h>

namespace kalvento::platform {
namespace {

struct BackendCase {
    const char* gdkBackend;
    const char* waylandDisplay;
    bool wayland;
};

TEST(GdkOpensWayland, FollowsGdkBackendThenWaylandDisplay) {
    const BackendCase cases[] = {
        {nullptr, "wayland-0", true},
        {nullptr, nullptr, false},
        {nullptr, "", false},  // an empty WAYLAND_DISPLAY names no display
        {"", "wayland-0", true},
        {"x11", "wayland-0", false},
        {"x11,wayland", "wayland-0", false},
        {"wayland", nullptr, true},  // GDK tries Wayland's default socket
        {"wayland,x11", "wayland-0", true},
        {"*", "wayland-0", true},
        {"*", nullptr, false},
        {"broadway", "wayland-0", false},
    };
    for (const BackendCase& c : cases) {
        EXPECT_EQ(gdkOpensWayland(c.gdkBackend, c.waylandDisplay), c.wayland)
            << "GDK_BACKEND=" << (c.gdkBackend ? c.gdkBackend : "(unset)")
            << " WAYLAND_DISPLAY=" << (c.waylandDisplay ? c.waylandDisplay : "(unset)");
    }
}

}  // namespace
}  // namespace kalvento::platform
