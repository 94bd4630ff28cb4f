// The keys and mouse buttons of a browser window that make sense in ours:
// reload, reload without the cache, back and forward, full screen, and closing
// the window (which hides it, as its close button does).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/main_window.h"

namespace kalvento::window {

namespace {

enum class WindowKey { reload, reloadBypassingCache, back, forward, fullScreen, close };

struct KeyAction {
    const char* name;
    WindowKey key;
    const char* accelerators[3];
};

// Window accelerators come before the page sees the key, as in a browser.
constexpr KeyAction keyActions[] = {
    {"reload", WindowKey::reload, {"F5", "<Control>r", nullptr}},
    {"reload-bypass-cache",
     WindowKey::reloadBypassingCache,
     {"<Shift>F5", "<Control><Shift>r", nullptr}},
    {"go-back", WindowKey::back, {"<Alt>Left", nullptr, nullptr}},
    {"go-forward", WindowKey::forward, {"<Alt>Right", nullptr, nullptr}},
    {"toggle-full-screen", WindowKey::fullScreen, {"F11", nullptr, nullptr}},
    {"close", WindowKey::close, {"<Control>w", nullptr, nullptr}},
};

// The mouse's back and forward buttons, as X and GDK number them.
constexpr guint backButton = 8;
constexpr guint forwardButton = 9;

// The state the window manager or compositor reports, so the key follows a
// full screen the desktop itself ended (its own key, or a change of monitor).
void toggleFullScreen(GtkWindow* window) {
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    if (shown != nullptr && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
        gtk_window_unfullscreen(window);
    } else {
        gtk_window_fullscreen(window);
    }
}

void run(MainWindow& plumbing, WindowKey key) {
    switch (key) {
        case WindowKey::reload:
            plumbing.reload(false);
            break;
        case WindowKey::reloadBypassingCache:
            plumbing.reload(true);
            break;
        case WindowKey::back:
            plumbing.goBackOrForward(false);
            break;
        case WindowKey::forward:
            plumbing.goBackOrForward(true);
            break;
        case WindowKey::fullScreen:
            toggleFullScreen(GTK_WINDOW(plumbing.windowWidget()));
            break;
        case WindowKey::close:
            // The same request as the window manager's close button: the
            // window's delete handler decides (it hides the window).
            gtk_window_close(GTK_WINDOW(plumbing.windowWidget()));
            break;
    }
}

}  // namespace

void MainWindow::connectKeys() {
    GtkApplication* application = gtk_window_get_application(GTK_WINDOW(window_));
    for (const KeyAction& entry : keyActions) {
        auto action =
            platform::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(entry.name, nullptr));
        g_object_set_data(G_OBJECT(action.get()), "kalvento-window-key",
                          GINT_TO_POINTER(static_cast<int>(entry.key) + 1));
        connections_.emplace_back(
            action.get(), "activate",
            G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                int key = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "kalvento-window-key"));
                run(*static_cast<MainWindow*>(data), static_cast<WindowKey>(key - 1));
            }),
            this);
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action.get()));
        if (application != nullptr) {
            std::string detailed = std::string("win.") + entry.name;
            gtk_application_set_accels_for_action(application, detailed.c_str(),
                                                  entry.accelerators);
        }
    }
    // Before the page's own handler, so the page never sees these two buttons.
    connections_.emplace_back(
        webView_, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
            if (event->type != GDK_BUTTON_PRESS ||
                (event->button != backButton && event->button != forwardButton)) {
                return FALSE;
            }
            run(*static_cast<MainWindow*>(data),
                event->button == forwardButton ? WindowKey::forward : WindowKey::back);
            return TRUE;
        }),
        this);
}

}  // namespace kalvento::window
