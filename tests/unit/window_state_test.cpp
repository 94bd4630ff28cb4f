#include "window/window_state.h"

#include "temporary_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvento::window {

static void PrintTo(const WindowFrame& frame, std::ostream* out) {
    *out << frame.width << "x" << frame.height << (frame.maximized ? " maximized" : "");
    if (frame.x && frame.y) {
        *out << " at " << *frame.x << "," << *frame.y;
    }
}

namespace {

namespace fs = std::filesystem;

constexpr int minWidth = 900;
constexpr int minHeight = 640;

class WindowStateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = temporary_.path();
        // Saving creates the missing folder itself.
        file_ = folder_ / "Kalvento" / "window-state.ini";
    }
    void write(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }
    WindowState loadState() { return loadWindowState(file_, minWidth, minHeight); }
    std::optional<WindowFrame> load() { return loadState().frame; }
    void save(const WindowFrame& frame) { saveWindowState(file_, {.frame = frame, .zoom = 1.0}); }

    testing::TemporaryFolder temporary_{"kalvento-window"};
    fs::path folder_;
    fs::path file_;
};

TEST_F(WindowStateFile, SavedFrameComesBack) {
    const WindowFrame frames[] = {
        {.width = 1280, .height = 820, .maximized = false, .x = std::nullopt, .y = std::nullopt},
        {.width = 1500, .height = 900, .maximized = true, .x = std::nullopt, .y = std::nullopt},
        {.width = 1000, .height = 700, .maximized = false, .x = 40, .y = 60},
        {.width = minWidth, .height = minHeight, .maximized = true, .x = -1200, .y = 0},
    };
    for (const WindowFrame& frame : frames) {
        SCOPED_TRACE(::testing::Message() << frame.width << "x" << frame.height);
        save(frame);
        EXPECT_EQ(load(), frame);
    }
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(WindowStateFile, TheFileAndItsFolderAreTheOwnersAlone) {
    const mode_t previousMask = ::umask(022);
    const WindowFrame frame{.width = 1000, .height = 700, .maximized = false, .x = 4, .y = 6};
    save(frame);
    EXPECT_EQ(modeOf(file_.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file_), 0600u);

    // As an earlier version left them: the next start's load tightens both.
    ::chmod(file_.parent_path().c_str(), 0755);
    ::chmod(file_.c_str(), 0644);
    EXPECT_EQ(load(), frame);
    ::umask(previousMask);
    EXPECT_EQ(modeOf(file_.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file_), 0600u);
}

TEST_F(WindowStateFile, NothingUsableGivesNothing) {
    EXPECT_EQ(load(), std::nullopt) << "no file";
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"garbage", "\x01\x02 dit is geen ini-bestand \xff\n[[["},
        {"empty", ""},
        {"other group", "[Ander]\nwidth=1280\nheight=820\n"},
        {"height missing", "[KalventoMainWindow]\nwidth=1280\n"},
        {"width not a number", "[KalventoMainWindow]\nwidth=breed\nheight=820\n"},
        {"width below the minimum", "[KalventoMainWindow]\nwidth=899\nheight=820\n"},
        {"height below the minimum", "[KalventoMainWindow]\nwidth=1280\nheight=639\n"},
        {"negative size", "[KalventoMainWindow]\nwidth=-1280\nheight=-820\n"},
    };
    for (const Case& c : cases) {
        write(c.text);
        EXPECT_EQ(load(), std::nullopt) << c.name;
    }
}

TEST_F(WindowStateFile, ZoomComesBackWithOrWithoutAFrame) {
    const WindowFrame frame{.width = 1000, .height = 700, .maximized = false, .x = 4, .y = 6};
    const WindowState states[] = {
        {.frame = frame, .zoom = 1.1},        {.frame = frame, .zoom = zoomMinimum},
        {.frame = std::nullopt, .zoom = 2.5}, {.frame = std::nullopt, .zoom = 1.0},
        {.frame = frame, .zoom = 1.0},
    };
    for (const WindowState& state : states) {
        SCOPED_TRACE(::testing::Message() << "zoom " << state.zoom);
        saveWindowState(file_, state);
        EXPECT_EQ(loadState(), state);
    }
    // At 100 % the file says nothing of the zoom, as before the zoom was kept.
    std::ifstream written(file_);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("zoom"), std::string::npos) << text;
}

TEST_F(WindowStateFile, AZoomThatIsNoPositiveNumberIsNoZoomAndOneOutOfRangeItsNearestEnd) {
    struct Case {
        const char* value;
        double zoom;
    };
    const Case cases[] = {
        {"1.5", 1.5},        {"0,9", 1.0},         {"groot", 1.0},         {"", 1.0},
        {"0", 1.0},          {"-2", 1.0},          {"nan", 1.0},           {"inf", 1.0},
        {"10", zoomMaximum}, {"0.1", zoomMinimum}, {"1e308", zoomMaximum},
    };
    for (const Case& c : cases) {
        // Under a frame too small to use: the zoom counts all the same.
        write(std::string("[KalventoMainWindow]\nwidth=10\nheight=10\nzoom=") + c.value + "\n");
        const WindowState state = loadState();
        EXPECT_EQ(state.zoom, c.zoom) << c.value;
        EXPECT_EQ(state.frame, std::nullopt) << c.value;
    }
}

TEST_F(WindowStateFile, PositionNeedsBothCoordinates) {
    write("[KalventoMainWindow]\nwidth=1280\nheight=820\nx=100\n");
    WindowFrame expected{.width = 1280, .height = 820, .maximized = false, .x = {}, .y = {}};
    EXPECT_EQ(load(), expected);
}

TEST(SavedPosition, AppliedOnlyWhereTheWindowLiesMostlyOnAMonitor) {
    const std::vector<ScreenRectangle> one = {{0, 0, 1920, 1080}};
    const std::vector<ScreenRectangle> sideBySide = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const std::vector<ScreenRectangle> leftOfPrimary = {{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    const std::vector<ScreenRectangle> mirrored = {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    struct Case {
        const char* name;
        std::vector<ScreenRectangle> monitors;
        std::optional<int> x;
        std::optional<int> y;
        bool applied;
    };
    // A 1000 by 700 window.
    const Case cases[] = {
        {"well inside", one, 150, 90, true},
        {"far off every screen", one, 6000, 5000, false},
        {"92% on the right edge", one, 1000, 100, true},
        {"42% on the right edge", one, 1500, 100, false},
        {"exactly half is not mostly", one, 1420, 100, false},
        {"60% past the left edge", one, -400, 0, true},
        {"40% past the left edge", one, -600, 0, false},
        {"40% above the bottom edge", one, 100, 800, false},
        {"astride two monitors", sideBySide, 1420, 100, true},
        {"on the second monitor", sideBySide, 3000, 100, true},
        {"the second monitor unplugged", one, 3000, 100, false},
        {"on a monitor left of the primary", leftOfPrimary, -1200, 0, true},
        {"mirrored monitors count once", mirrored, 1500, 100, false},
        {"no monitors", {}, 150, 90, false},
        {"no position saved", one, std::nullopt, std::nullopt, false},
        {"extreme numbers", one, 2147483000, -2147483000, false},
    };
    for (const Case& c : cases) {
        WindowFrame frame{.width = 1000, .height = 700, .maximized = false, .x = c.x, .y = c.y};
        EXPECT_EQ(savedPositionIsOnScreen(frame, c.monitors), c.applied) << c.name;
    }
}

}  // namespace
}  // namespace kalvento::window
