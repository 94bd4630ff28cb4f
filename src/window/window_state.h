#pragma once

#include <filesystem>
#include <optional>

namespace kalvento::window {

// The main window's frame as saved between runs under the autosave name.
struct WindowFrame {
    int width = 0;
    int height = 0;
    bool maximized = false;
    std::optional<int> x;  // only where the display server reports a position
    std::optional<int> y;

    bool operator==(const WindowFrame&) const = default;
};

inline constexpr const char* windowFrameGroup = "KalventoMainWindow";

// $XDG_STATE_HOME/Kalvento/window-state.ini (default ~/.local/state).
std::filesystem::path windowStateFile();

// The saved frame, or nothing when there is none or it cannot be applied
// (missing sizes, or sizes below the window's minimum).
std::optional<WindowFrame> loadWindowFrame(const std::filesystem::path& file, int minWidth,
                                           int minHeight);
// Writes the frame atomically; failures are ignored (the next change tries again).
void saveWindowFrame(const std::filesystem::path& file, const WindowFrame& frame);

}  // namespace kalvento::window
