#pragma once

#include <filesystem>
#include <optional>
#include <vector>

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

// A monitor's area in the screen's coordinates.
struct ScreenRectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Whether the saved position may be applied: the window, at that position and
// size, then lies mostly (more than half its area) on the monitors there are.
// A frame without a position has nothing to apply.
bool savedPositionIsOnScreen(const WindowFrame& frame,
                             const std::vector<ScreenRectangle>& monitors);

// $XDG_STATE_HOME/Kalvento/window-state.ini (default ~/.local/state).
std::filesystem::path windowStateFile();

// The saved frame, or nothing when there is none or it cannot be applied
// (missing sizes, or sizes below the window's minimum).
std::optional<WindowFrame> loadWindowFrame(const std::filesystem::path& file, int minWidth,
                                           int minHeight);
// Writes the frame atomically; failures are ignored (the next change tries again).
void saveWindowFrame(const std::filesystem::path& file, const WindowFrame& frame);

}  // namespace kalvento::window
