#include "platform/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace kalvento::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

bool cancelled(const GErrorPtr& error) {
    return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

ColorScheme colorSchemeFromPortal(GVariant* value) {
    GVariant* inner = value != nullptr ? g_variant_ref(value) : nullptr;
    // Read wraps the value in one variant more than ReadOne does; a few more
    // layers cost nothing to look through.
    for (int layer = 0;
         inner != nullptr && layer < 4 && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT);
         ++layer) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    ColorScheme scheme = ColorScheme::noPreference;
    if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        switch (g_variant_get_uint32(inner)) {
            case 1:
                scheme = ColorScheme::preferDark;
                break;
            case 2:
                scheme = ColorScheme::preferLight;
                break;
            default:
                break;
        }
    }
    if (inner != nullptr) {
        g_variant_unref(inner);
    }
    return scheme;
}

bool prefersDarkVariant(ColorScheme scheme, bool gtkOwnSetting) {
    switch (scheme) {
        case ColorScheme::preferDark:
            return true;
        case ColorScheme::preferLight:
            return false;
        case ColorScheme::noPreference:
            break;
    }
    return gtkOwnSetting;
}

DesktopColorScheme::DesktopColorScheme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return;  // no display: nothing to paint
    }
    gboolean own = FALSE;
    g_object_get(settings, kPreferDark, &own, nullptr);
    gtkOwnSetting_ = own;
    cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), onBus, this);
}

DesktopColorScheme::~DesktopColorScheme() {
    if (cancellable_) {
        g_cancellable_cancel(cancellable_.get());
    }
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    }
}

void DesktopColorScheme::onBus(GObject*, GAsyncResult* result, gpointer self) {
    GErrorPtr error;
    GDBusConnection* connection = g_bus_get_finish(result, error.out());
    if (cancelled(error)) {
        return;  // self has gone
    }
    if (connection == nullptr) {
        return;  // no session bus: GTK's own settings stay
    }
    auto* follower = static_cast<DesktopColorScheme*>(self);
    follower->connection_ = GObjectPtr<GDBusConnection>::adopt(connection);
    // Subscribed before the first read, so no change falls between the two.
    follower->subscription_ = g_dbus_connection_signal_subscribe(
        connection, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, follower, nullptr);
    follower->readSetting("ReadOne");
}

void DesktopColorScheme::readSetting(const char* method) {
    g_dbus_connection_call(connection_.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), onRead, this);
}

void DesktopColorScheme::onRead(GObject* source, GAsyncResult* result, gpointer self) {
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (cancelled(error)) {
        return;  // self has gone
    }
    auto* follower = static_cast<DesktopColorScheme*>(self);
    if (reply == nullptr) {
        // ReadOne came with version 2 of the portal's settings (Debian 12's portal
        // has only Read). No portal at all, or no such setting: GTK's own stay.
        if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
            !follower->changed_ && !follower->readWithOlderMethod_) {
            follower->readWithOlderMethod_ = true;
            follower->readSetting("Read");
        }
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (!follower->changed_) {
        follower->apply(colorSchemeFromPortal(value));
    }
    g_variant_unref(value);
    g_variant_unref(reply);
}

void DesktopColorScheme::onSettingChanged(GDBusConnection*, const char*, const char*, const char*,
                                          const char*, GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        return;
    }
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &nameSpace, &key, &value);
    if (std::strcmp(nameSpace, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0) {
        auto* follower = static_cast<DesktopColorScheme*>(self);
        follower->changed_ = true;
        follower->apply(colorSchemeFromPortal(value));
    }
    g_variant_unref(value);
}

void DesktopColorScheme::apply(ColorScheme scheme) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, kPreferDark,
                     prefersDarkVariant(scheme, gtkOwnSetting_) ? TRUE : FALSE, nullptr);
    }
}

}  // namespace kalvento::platform
