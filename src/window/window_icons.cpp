#include "window/window_icons.h"

#include <gtk/gtk.h>

#include <string>

#include "build_config.h"

namespace kalvento::window {

namespace {

// The PNGs rendered at build time (data/CMakeLists.txt); the 64 is the status item's.
constexpr const char* kIconSuffixes[] = {"-16", "-32", "-48", "", "-128"};

}  // namespace

int useBundleWindowIcons(const std::filesystem::path& iconsFolder) {
    GList* icons = nullptr;
    int loaded = 0;
    for (const char* suffix : kIconSuffixes) {
        std::filesystem::path file =
            iconsFolder / (std::string(build::applicationId) + suffix + ".png");
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
            icons = g_list_append(icons, icon);
            ++loaded;
        }
    }
    if (icons != nullptr) {
        gtk_window_set_default_icon_list(icons);  // takes its own references
        g_list_free_full(icons, g_object_unref);
    }
    return loaded;
}

}  // namespace kalvento::window
