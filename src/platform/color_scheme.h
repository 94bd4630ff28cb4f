#pragma once

#include <gio/gio.h>

#include "platform/gobject_ptr.h"

namespace kalvento::platform {

// The desktop's colour scheme as the settings portal states it
// (org.freedesktop.appearance color-scheme); GTK 3 does not read it itself.
enum class ColorScheme { noPreference, preferDark, preferLight };

// The portal's value as a scheme: a uint32 0, 1 or 2, inside as many variants as
// the portal wraps it in (ReadOne one, the older Read two). Anything else states
// no preference.
ColorScheme colorSchemeFromPortal(GVariant* value);

// Whether GTK's dark variant is asked for: what the desktop's scheme says where it
// says something, else what GTK's own settings said at the start (settings.ini).
bool prefersDarkVariant(ColorScheme scheme, bool gtkOwnSetting);

// Follows the desktop's colour scheme for the whole process, live: GTK's dark
// variant of every window, and with it every web view's prefers-color-scheme
// (WebKitGTK follows GTK's setting). Without a session bus or a portal, or while
// the portal has not answered, GTK's own settings and theme decide, as they always
// did. Make it on the main thread once GTK is set up.
class DesktopColorScheme {
  public:
    DesktopColorScheme();
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

  private:
    void readSetting(const char* method);
    void apply(ColorScheme scheme);

    static void onBus(GObject* source, GAsyncResult* result, gpointer self);
    static void onRead(GObject* source, GAsyncResult* result, gpointer self);
    static void onSettingChanged(GDBusConnection* connection, const char* sender, const char* path,
                                 const char* interface, const char* signal, GVariant* parameters,
                                 gpointer self);

    bool gtkOwnSetting_ = false;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> connection_;
    unsigned subscription_ = 0;
    bool changed_ = false;  // a change came: an answer to the first read is older
    bool readWithOlderMethod_ = false;
};

}  // namespace kalvento::platform
