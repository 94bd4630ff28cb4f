#pragma once

#include <optional>
#include <vector>

#include "platform/gobject_ptr.h"
#include "window/window_state.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef union _GdkEvent GdkEvent;
typedef struct _GdkEventWindowState GdkEventWindowState;
typedef struct _GdkEventScroll GdkEventScroll;
typedef struct _GSimpleAction GSimpleAction;
typedef struct _GVariant GVariant;

namespace kalvento::window {

// The page's area at the first start; the window's menu bar comes on top of it.
inline constexpr int pageWidth = 1280;
inline constexpr int pageHeight = 820;
// The whole window's least size.
inline constexpr int windowMinWidth = 900;
inline constexpr int windowMinHeight = 640;

// The window's frame between runs (its size, maximized state and, where the
// display server reports one, its position, under the autosave name), and the
// page's zoom (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+scroll), kept between runs
// in the same file.
class FrameAndZoom {
  public:
    // Gives window its saved frame, or its default one, and the view its saved
    // zoom, before the window is first shown, and follows their changes from then
    // on. Without a saved frame the window is realized here, to measure its menu bar.
    FrameAndZoom(GtkWidget* window, WebKitWebView* view);
    ~FrameAndZoom();
    FrameAndZoom(const FrameAndZoom&) = delete;
    FrameAndZoom& operator=(const FrameAndZoom&) = delete;

    // Writes the frame and the zoom now (otherwise written shortly after a change).
    void saveFrame();

  private:
    void restoreFrame(const std::optional<WindowFrame>& saved);
    int menuBarHeight();
    void recordFrame();
    void scheduleFrameSave();
    // direction: 1 in, -1 out, 0 back to 100 %.
    void zoom(int direction);

    static gboolean onConfigureEvent(GtkWidget* window, GdkEvent* event, gpointer self);
    static gboolean onWindowStateEvent(GtkWidget* window, GdkEventWindowState* event,
                                       gpointer self);
    static gboolean onFrameSaveTimeout(gpointer self);
    static void onZoomAction(GSimpleAction* action, GVariant* parameter, gpointer self);
    static gboolean onScrollEvent(GtkWidget* view, GdkEventScroll* event, gpointer self);

    GtkWidget* window_;
    WebKitWebView* view_;
    WindowFrame frame_;
    bool frameKnown_ = false;
    bool fullscreen_ = false;  // the frame stays the one to come back to
    double zoom_ = 1.0;
    bool zoomChanged_ = false;
    unsigned frameSaveSource_ = 0;
    std::vector<platform::SignalConnection> connections_;
};

}  // namespace kalvento::window
