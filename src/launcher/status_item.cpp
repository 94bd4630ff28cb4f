#include "launcher/status_item.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <system_error>

#include "build_config.h"
#include "launcher/administration_app_delegate.h"
#include "launcher/menu_builder.h"
#include "launcher/menu_tables.h"

namespace {

// Where no StatusNotifier host runs, AppIndicator falls back to a legacy tray
// icon, an X11 protocol: on Wayland there is nowhere to show it, and GTK's try
// only prints criticals. There the item waits for a host to appear instead.
struct KalventoIndicator {
    AppIndicator parent;
};
struct KalventoIndicatorClass {
    AppIndicatorClass parent;
};
G_DEFINE_TYPE(KalventoIndicator, kalvento_indicator, APP_INDICATOR_TYPE)

// The library keeps its fallback tray icon to itself; noted on the indicator,
// the icon tells whether a tray embeds it.
constexpr const char* kFallbackIconKey = "kalvento-fallback-icon";

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

GtkStatusIcon* fallbackWhereATrayCanExist(AppIndicator* self) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        return nullptr;
    }
#endif
    GtkStatusIcon* icon = APP_INDICATOR_CLASS(kalvento_indicator_parent_class)->fallback(self);
    g_object_set_data(G_OBJECT(self), kFallbackIconKey, icon);
    return icon;
}

void unfallbackForAHost(AppIndicator* self, GtkStatusIcon* icon) {
    g_object_set_data(G_OBJECT(self), kFallbackIconKey, nullptr);
    if (auto parent = APP_INDICATOR_CLASS(kalvento_indicator_parent_class)->unfallback) {
        parent(self, icon);
    }
}

void kalvento_indicator_class_init(KalventoIndicatorClass* klass) {
    APP_INDICATOR_CLASS(klass)->fallback = fallbackWhereATrayCanExist;
    APP_INDICATOR_CLASS(klass)->unfallback = unfallbackForAHost;
}

void kalvento_indicator_init(KalventoIndicator*) {}

}  // namespace

namespace kalvento::launcher {

using Delegate = AdministrationAppDelegate;

StatusItem::StatusItem(Delegate& delegate,
                       const std::optional<std::filesystem::path>& resourceFolder) {
    // The status menu's own action group, so its entries show their own keys.
    actions_ = platform::GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    addMenuActions(G_ACTION_MAP(actions_.get()), statusMenuEntries(),
                   [weakDelegate = delegate.weak_from_this()](MenuCommand command) {
                       if (auto target = weakDelegate.lock()) {
                           target->runMenuCommand(command);
                       }
                   });
    accelerators_ = platform::GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    // A menu belongs to its own popup window, which holds its reference.
    menu_ = platform::GObjectPtr<GtkWidget>::retain(
        buildGtkMenu(statusMenuEntries(), "status", accelerators_.get()));
    gtk_widget_insert_action_group(menu_.get(), "status", G_ACTION_GROUP(actions_.get()));

    // The bundle's icon by its absolute path: hosts and the fallback tray icon load
    // the file itself. The library's own theme-path handling for the fallback reads
    // past the end of GTK's search path, so it is not used.
    std::string icon = build::applicationId;
    if (resourceFolder) {
        std::error_code error;
        std::filesystem::path file = std::filesystem::absolute(
            *resourceFolder / "icons" / (std::string(build::applicationId) + ".png"), error);
        if (!error && std::filesystem::is_regular_file(file, error)) {
            icon = file.string();
        }
    }
    // app_indicator_new with our own class: the same properties it sets.
    indicator_ = platform::GObjectPtr<AppIndicator>::adopt(APP_INDICATOR(
        g_object_new(kalvento_indicator_get_type(), "id", build::applicationId, "category",
                     "ApplicationStatus", "icon-name", icon.c_str(), nullptr)));
    app_indicator_set_icon_full(indicator_.get(), icon.c_str(), "Kalvento");
    app_indicator_set_title(indicator_.get(), "Kalvento");
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
    watchForAHost();
}

StatusItem::~StatusItem() {
    // Answers still on their way find nothing to write to.
    g_cancellable_cancel(cancellable_.get());
    indicator_.reset();
    // The menu is destroyed while its accel group still lives; the group is
    // released last, by the members' order.
    gtk_widget_destroy(menu_.get());
}

void StatusItem::watchForAHost() {
    cancellable_ = platform::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    // The proxy follows the watcher's name: it reads the properties again
    // whenever another process takes the name, and forgets them when it goes.
    g_dbus_proxy_new_for_bus(
        G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kWatcherName,
        kWatcherPath, kWatcherName, cancellable_.get(),
        +[](GObject*, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
            if (proxy == nullptr) {
                // Cancelled (the item is gone), or no session bus: no watcher either.
                g_error_free(error);
                return;
            }
            auto* self = static_cast<StatusItem*>(data);
            self->watcher_ = platform::GObjectPtr<GDBusProxy>::adopt(proxy);
            self->watcherSignals_ = platform::SignalConnection(
                proxy, "g-signal",
                G_CALLBACK(
                    +[](GDBusProxy*, const char*, const char* signal, GVariant*, gpointer item) {
                        auto* self = static_cast<StatusItem*>(item);
                        if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
                            // Noted in the proxy's copy too, which a later change reads.
                            g_dbus_proxy_set_cached_property(self->watcher_.get(), kHostProperty,
                                                             g_variant_new_boolean(TRUE));
                            self->readHostProperty();
                        } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
                            // Another host may still be there: the watcher knows.
                            self->askForHostProperty();
                        }
                    }),
                self);
            self->watcherProperties_ = platform::SignalConnection(
                proxy, "g-properties-changed",
                G_CALLBACK(+[](GDBusProxy*, GVariant*, GStrv, gpointer item) {
                    static_cast<StatusItem*>(item)->readHostProperty();
                }),
                self);
            self->watcherOwner_ =
                platform::SignalConnection(proxy, "notify::g-name-owner",
                                           G_CALLBACK(+[](GObject*, GParamSpec*, gpointer item) {
                                               static_cast<StatusItem*>(item)->readHostProperty();
                                           }),
                                           self);
            self->readHostProperty();
        },
        this);
}

void StatusItem::readHostProperty() {
    GVariant* value = g_dbus_proxy_get_cached_property(watcher_.get(), kHostProperty);
    if (value == nullptr) {
        hostRegistered_.reset();
        return;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        hostRegistered_ = g_variant_get_boolean(value) != FALSE;
    } else {
        hostRegistered_.reset();
    }
    g_variant_unref(value);
}

void StatusItem::askForHostProperty() {
    g_dbus_proxy_call(
        watcher_.get(), "org.freedesktop.DBus.Properties.Get",
        g_variant_new("(ss)", kWatcherName, kHostProperty), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        cancellable_.get(),
        +[](GObject* proxy, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), result, &error);
            if (reply == nullptr) {
                bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_error_free(error);
                if (!cancelled) {
                    static_cast<StatusItem*>(data)->hostRegistered_.reset();
                }
                return;
            }
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // The proxy's own copy, so that a later read of it agrees.
            g_dbus_proxy_set_cached_property(G_DBUS_PROXY(proxy), kHostProperty, value);
            g_variant_unref(value);
            g_variant_unref(reply);
            static_cast<StatusItem*>(data)->readHostProperty();
        },
        this);
}

bool StatusItem::isShown() const {
    gboolean connected = FALSE;
    g_object_get(indicator_.get(), "connected", &connected, nullptr);
    if (connected && hostRegistered_.value_or(true)) {
        return true;
    }
    auto* icon = static_cast<GtkStatusIcon*>(
        g_object_get_data(G_OBJECT(indicator_.get()), kFallbackIconKey));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return icon != nullptr && gtk_status_icon_is_embedded(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace kalvento::launcher

void kalvento::launcher::AdministrationAppDelegate::createStatusItem() {
    statusItem = std::make_unique<StatusItem>(*this, context_.resourceFolder);
}
