#include "platform/process_settings.h"

#include <cstdlib>
#include <string_view>

namespace kalvento::platform {

bool gdkOpensWayland(const char* gdkBackend, const char* waylandDisplay) {
    std::string_view backends = gdkBackend != nullptr ? gdkBackend : "";
    std::string_view first = backends.substr(0, backends.find(','));
    if (!first.empty() && first != "*") {
        return first == "wayland";
    }
    return waylandDisplay != nullptr && *waylandDisplay != '\0';
}

std::vector<std::string> applyOwnProcessSettings() {
    std::vector<std::string> set;
    // No widget of ours draws with GL, and the web engine keeps its own display:
    // without this GDK on X11 loads and probes Mesa (about 0.1 s) before the
    // server starts. GDK on Wayland opens GL only when asked, and the web view
    // asks: there the setting would save nothing and only make it warn.
    if (!gdkOpensWayland(std::getenv("GDK_BACKEND"), std::getenv("WAYLAND_DISPLAY")) &&
        std::getenv("GDK_GL") == nullptr && ::setenv("GDK_GL", "disable", 0) == 0) {
        set.emplace_back("GDK_GL");
        // The engine's DMA-BUF renderer needs GL from GTK: without this it tries
        // a GL context anyway, which can only fail now, and warns on every start.
        // Told up front, it draws in software as it would after that failure.
        if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr &&
            ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) == 0) {
            set.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER");
        }
    }
    return set;
}

}  // namespace kalvento::platform
