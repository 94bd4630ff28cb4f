#include "window/window_state.h"

#include <fcntl.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/gobject_ptr.h"
#include "platform/private_folder.h"

namespace kalvento::window {

namespace {

// The frame says little, but its folder is the application's: the folder is
// made or kept 0700 and the file 0600, as the rest of Kalvento's files.
// Whether the folder is there to write in.
bool protectStateFolder(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    if (platform::makeFolderWithParents(folder.parent_path()) != 0) {
        return false;
    }
    const platform::PrivateFolder opened = platform::openPrivateFolder(AT_FDCWD, folder);
    if (opened.error != 0) {
        return false;
    }
    if (opened.found != platform::PrivateFolder::Found::foreign) {
        platform::tightenFileIfWider(opened.folder.get(), file.filename());
    }
    return true;
}

}  // namespace

std::filesystem::path windowStateFile() {
    return std::filesystem::path(g_get_user_state_dir()) / "Kalvento" / "window-state.ini";
}

WindowState loadWindowState(const std::filesystem::path& file, int minWidth, int minHeight) {
    protectStateFolder(file);
    WindowState state;
    platform::GKeyFilePtr keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return state;
    }
    platform::GErrorPtr zoomError;
    double zoom = g_key_file_get_double(keys.get(), windowFrameGroup, "zoom", zoomError.out());
    if (!zoomError && std::isfinite(zoom) && zoom > 0) {
        state.zoom = std::clamp(zoom, zoomMinimum, zoomMaximum);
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
        return state;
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
    state.frame = frame;
    return state;
}

bool savedPositionIsOnScreen(const WindowFrame& frame,
                             const std::vector<ScreenRectangle>& monitors) {
    if (!frame.x || !frame.y || frame.width <= 0 || frame.height <= 0) {
        return false;
    }
    // The window's area that some monitor covers, counted once where monitors
    // overlap (mirrored ones): the window is cut along every monitor edge and
    // each piece counts when a monitor covers it. 64-bit: a frame and its
    // position come from a file.
    const std::int64_t left = *frame.x;
    const std::int64_t top = *frame.y;
    const std::int64_t right = left + frame.width;
    const std::int64_t bottom = top + frame.height;
    std::vector<std::int64_t> xs{left, right};
    std::vector<std::int64_t> ys{top, bottom};
    for (const ScreenRectangle& monitor : monitors) {
        xs.push_back(std::clamp<std::int64_t>(monitor.x, left, right));
        xs.push_back(
            std::clamp<std::int64_t>(std::int64_t{monitor.x} + monitor.width, left, right));
        ys.push_back(std::clamp<std::int64_t>(monitor.y, top, bottom));
        ys.push_back(
            std::clamp<std::int64_t>(std::int64_t{monitor.y} + monitor.height, top, bottom));
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::int64_t covered = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            bool onAMonitor = std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) {
                return m.x <= xs[i] && xs[i + 1] <= std::int64_t{m.x} + m.width && m.y <= ys[j] &&
                       ys[j + 1] <= std::int64_t{m.y} + m.height;
            });
            if (onAMonitor) {
                covered += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
            }
        }
    }
    const std::int64_t area = std::int64_t{frame.width} * frame.height;
    return covered * 2 > area;
}

void saveWindowState(const std::filesystem::path& file, const WindowState& state) {
    platform::GKeyFilePtr keys(g_key_file_new());
    if (const std::optional<WindowFrame>& frame = state.frame) {
        g_key_file_set_integer(keys.get(), windowFrameGroup, "width", frame->width);
        g_key_file_set_integer(keys.get(), windowFrameGroup, "height", frame->height);
        g_key_file_set_boolean(keys.get(), windowFrameGroup, "maximized", frame->maximized);
        if (frame->x && frame->y) {
            g_key_file_set_integer(keys.get(), windowFrameGroup, "x", *frame->x);
            g_key_file_set_integer(keys.get(), windowFrameGroup, "y", *frame->y);
        }
    }
    if (state.zoom != 1.0) {
        // Six digits say any level the zoom keys make; a locale's decimal comma never.
        char text[G_ASCII_DTOSTR_BUF_SIZE];
        g_key_file_set_value(keys.get(), windowFrameGroup, "zoom",
                             g_ascii_formatd(text, sizeof text, "%.6g", state.zoom));
    }
    if (!protectStateFolder(file)) {
        return;
    }
    gsize length = 0;
    platform::GCharsPtr data(g_key_file_to_data(keys.get(), &length, nullptr));
    // As g_key_file_save_to_file writes, but 0600 instead of the umask's 0644.
    g_file_set_contents_full(file.c_str(), data.get(), static_cast<gssize>(length),
                             static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                G_FILE_SET_CONTENTS_ONLY_EXISTING),
                             0600, nullptr);
}

}  // namespace kalvento::window
