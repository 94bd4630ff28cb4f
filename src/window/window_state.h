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

// The page's zoom: the window has one level, for every page it shows.
inline constexpr double zoomMinimum = 0.3;
inline constexpr double zoomMaximum = 3.0;

// What the window keeps between runs, in one file: its frame and its zoom.
struct WindowState {
    std::optional<WindowFrame> frame;  // nothing: none saved, or one that cannot be applied
    double zoom = 1.0;

    bool operator==(const WindowState&) const = default;
};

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

// The saved state. Its frame is nothing when there is none or it cannot be
// applied (missing sizes, or sizes below the window's minimum); its zoom is 1
// when none is saved or it is no positive number, and a level outside the
// zoom's range is brought to its nearest end.
WindowState loadWindowState(const std::filesystem::path& file, int minWidth, int minHeight);
// Writes the state atomically (a zoom of 1 as no zoom at all); failures are
// ignored (the next change tries again).
void saveWindowState(const std::filesystem::path& file, const WindowState& state);

}  // namespace kalvento::window
