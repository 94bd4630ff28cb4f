#include "window/window_state.h"

#include <glib.h>

#include "platform/gobject_ptr.h"

namespace kalvento::window {

std::filesystem::path windowStateFile() {
    return std::filesystem::path(g_get_user_state_dir()) / "Kalvento" / "window-state.ini";
}

std::optional<WindowFrame> loadWindowFrame(const std::filesystem::path& file, int minWidth,
                                           int minHeight) {
    platform::GKeyFilePtr keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return std::nullopt;
    }
    auto integer = [&](const char* key) -> std::optional<int> {
        platform::GErrorPtr error;
        int value = g_key_file_get_integer(keys.get(), windowFrameGroup, key, error.out());
        if (error) {
            return std::nullopt;
        }
        return value;
    };
    std::optional<int> width = integer("width");
    std::optional<int> height = integer("height");
    if (!width || !height || *width < minWidth || *height < minHeight || *width > 100000 ||
        *height > 100000) {
        return std::nullopt;
    }
    WindowFrame frame;
    frame.width = *width;
    frame.height = *height;
    frame.maximized = g_key_file_get_boolean(keys.get(), windowFrameGroup, "maximized", nullptr);
    std::optional<int> x = integer("x");
    std::optional<int> y = integer("y");
    if (x && y) {
        frame.x = x;
        frame.y = y;
    }
    return frame;
}

void saveWindowFrame(const std::filesystem::path& file, const WindowFrame& frame) {
    platform::GKeyFilePtr keys(g_key_file_new());
    g_key_file_set_integer(keys.get(), windowFrameGroup, "width", frame.width);
    g_key_file_set_integer(keys.get(), windowFrameGroup, "height", frame.height);
    g_key_file_set_boolean(keys.get(), windowFrameGroup, "maximized", frame.maximized);
    if (frame.x && frame.y) {
        g_key_file_set_integer(keys.get(), windowFrameGroup, "x", *frame.x);
        g_key_file_set_integer(keys.get(), windowFrameGroup, "y", *frame.y);
    }
    g_mkdir_with_parents(file.parent_path().c_str(), 0700);
    g_key_file_save_to_file(keys.get(), file.c_str(), nullptr);
}

}  // namespace kalvento::window
