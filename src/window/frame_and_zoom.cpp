#include "window/frame_and_zoom.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>

namespace kalvento::window {

namespace {

constexpr unsigned frameSaveDelayMilliseconds = 500;
constexpr double zoomStep = 1.1;

// The window actions of the zoom keys, and the direction each goes.
struct ZoomAction {
    const char* name;
    int direction;
};
constexpr ZoomAction zoomActions[] = {{"zoom-in", 1}, {"zoom-out", -1}, {"zoom-reset", 0}};
constexpr const char* kZoomDirectionKey = "kalvento-zoom-direction";

// The monitors of the default display, as plain rectangles.
std::vector<ScreenRectangle> monitorRectangles() {
    std::vector<ScreenRectangle> monitors;
    GdkDisplay* display = gdk_display_get_default();
    int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        monitors.push_back({area.x, area.y, area.width, area.height});
    }
    return monitors;
}

void findMenuBar(GtkWidget* child, gpointer found) {
    if (GTK_IS_MENU_BAR(child) && gtk_widget_get_visible(child)) {
        *static_cast<GtkWidget**>(found) = child;
    }
}

}  // namespace

FrameAndZoom::FrameAndZoom(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
    WindowState saved = loadWindowState(windowStateFile(), windowMinWidth, windowMinHeight);
    restoreFrame(saved.frame);
    zoom_ = saved.zoom;
    webkit_web_view_set_zoom_level(view_, zoom_);
    connections_.emplace_back(window_, "configure-event", G_CALLBACK(onConfigureEvent), this);
    connections_.emplace_back(window_, "window-state-event", G_CALLBACK(onWindowStateEvent), this);
    for (const ZoomAction& entry : zoomActions) {
        auto action =
            platform::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(entry.name, nullptr));
        g_object_set_data(G_OBJECT(action.get()), kZoomDirectionKey,
                          GINT_TO_POINTER(entry.direction + 2));
        connections_.emplace_back(action.get(), "activate", G_CALLBACK(onZoomAction), this);
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action.get()));
    }
    connections_.emplace_back(view_, "scroll-event", G_CALLBACK(onScrollEvent), this);
}

FrameAndZoom::~FrameAndZoom() {
    if (frameSaveSource_ != 0) {
        g_source_remove(frameSaveSource_);
    }
}

void FrameAndZoom::restoreFrame(const std::optional<WindowFrame>& saved) {
    GdkGeometry minimum{};
    minimum.min_width = windowMinWidth;
    minimum.min_height = windowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    if (!saved) {
        // The page gets the whole first size; the menu bar is added to it.
        gtk_window_set_default_size(GTK_WINDOW(window_), pageWidth, pageHeight + menuBarHeight());
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        return;
    }
    gtk_window_set_default_size(GTK_WINDOW(window_), saved->width, saved->height);
    // A position on a monitor that is gone (unplugged, or another layout) would
    // put the window where nobody sees it: then it opens centred, at its size.
    if (savedPositionIsOnScreen(*saved, monitorRectangles())) {
        gtk_window_move(GTK_WINDOW(window_), *saved->x, *saved->y);
    } else {
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    }
    if (saved->maximized) {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
    frame_ = *saved;
    frameKnown_ = true;
}

// A GtkApplicationWindow makes its menu bar when it is realized (none where the
// desktop's shell shows the menus itself); realizing a hidden window shows nothing.
int FrameAndZoom::menuBarHeight() {
    gtk_widget_realize(window_);
    GtkWidget* menuBar = nullptr;
    gtk_container_forall(GTK_CONTAINER(window_), findMenuBar, &menuBar);
    if (menuBar == nullptr) {
        return 0;
    }
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height_for_width(menuBar, pageWidth, &minimum, &natural);
    return natural;
}

void FrameAndZoom::recordFrame() {
    // Full screen is a passing state: the frame to come back to is the one before it.
    if (fullscreen_) {
        return;
    }
    if (!frame_.maximized) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        frame_.width = width;
        frame_.height = height;
        // Wayland reports no position; there only the size is kept.
        bool reportsPosition = true;
#ifdef GDK_WINDOWING_WAYLAND
        reportsPosition = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_));
#endif
        if (reportsPosition) {
            int x = 0;
            int y = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            frame_.x = x;
            frame_.y = y;
        }
    }
    frameKnown_ = true;
    scheduleFrameSave();
}

void FrameAndZoom::scheduleFrameSave() {
    if (frameSaveSource_ == 0) {
        frameSaveSource_ = g_timeout_add(frameSaveDelayMilliseconds, onFrameSaveTimeout, this);
    }
}

void FrameAndZoom::saveFrame() {
    if (frameSaveSource_ != 0) {
        g_source_remove(frameSaveSource_);
        frameSaveSource_ = 0;
    }
    bool frameToSave = frameKnown_ && frame_.width > 0 && frame_.height > 0;
    if (frameToSave || zoomChanged_) {
        saveWindowState(
            windowStateFile(),
            {.frame = frameToSave ? std::optional(frame_) : std::nullopt, .zoom = zoom_});
    }
}

void FrameAndZoom::zoom(int direction) {
    double level = webkit_web_view_get_zoom_level(view_);
    if (direction == 0) {
        level = 1.0;
    } else {
        level = std::clamp(direction > 0 ? level * zoomStep : level / zoomStep, zoomMinimum,
                           zoomMaximum);
        if (std::abs(level - 1.0) < 0.02) {
            level = 1.0;
        }
    }
    webkit_web_view_set_zoom_level(view_, level);
    if (level != zoom_) {
        zoom_ = level;
        zoomChanged_ = true;
        scheduleFrameSave();
    }
}

gboolean FrameAndZoom::onConfigureEvent(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<FrameAndZoom*>(self)->recordFrame();
    return FALSE;
}

gboolean FrameAndZoom::onWindowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* keeper = static_cast<FrameAndZoom*>(self);
    keeper->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (!keeper->fullscreen_) {
        keeper->frame_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    keeper->scheduleFrameSave();
    return FALSE;
}

gboolean FrameAndZoom::onFrameSaveTimeout(gpointer self) {
    auto* keeper = static_cast<FrameAndZoom*>(self);
    keeper->frameSaveSource_ = 0;
    keeper->saveFrame();
    return G_SOURCE_REMOVE;
}

void FrameAndZoom::onZoomAction(GSimpleAction* action, GVariant*, gpointer self) {
    int direction = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), kZoomDirectionKey)) - 2;
    static_cast<FrameAndZoom*>(self)->zoom(direction);
}

gboolean FrameAndZoom::onScrollEvent(GtkWidget*, GdkEventScroll* event, gpointer self) {
    if ((event->state & GDK_CONTROL_MASK) == 0) {
        return FALSE;
    }
    auto* keeper = static_cast<FrameAndZoom*>(self);
    if (event->direction == GDK_SCROLL_UP ||
        (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0)) {
        keeper->zoom(1);
    } else if (event->direction == GDK_SCROLL_DOWN ||
               (event->direction == GDK_SCROLL_SMOOTH && event->delta_y > 0)) {
        keeper->zoom(-1);
    }
    return TRUE;
}

}  // namespace kalvento::window
