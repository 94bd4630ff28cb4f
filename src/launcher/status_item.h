#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/gobject_ptr.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkApplication GtkApplication;
typedef struct _GSimpleActionGroup GSimpleActionGroup;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _GDBusProxy GDBusProxy;
typedef struct _GCancellable GCancellable;

namespace kalvento::launcher {

class AdministrationAppDelegate;

// The tray's status item: a StatusNotifierItem with the books icon and the
// status menu, falling back to a legacy tray icon where no watcher exists (on X11 only).
class StatusItem {
  public:
    StatusItem(AdministrationAppDelegate& delegate,
               const std::optional<std::filesystem::path>& resourceFolder);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    GtkWidget* menu() const { return menu_.get(); }
    // Whether the user can see the item: a StatusNotifier host shows it, or
    // an XEmbed tray holds its fallback icon. Stock GNOME has neither.
    bool isShown() const;

  private:
    // The library calls itself connected once a watcher took the item, even
    // where no host shows what the watcher holds: the watcher says whether one does.
    void watchForAHost();
    void readHostProperty();
    void askForHostProperty();

    // Unknown until the watcher answered (or where it has no such property):
    // then the library's own word holds.
    std::optional<bool> hostRegistered_;
    platform::GObjectPtr<GCancellable> cancellable_;
    platform::GObjectPtr<GDBusProxy> watcher_;
    platform::SignalConnection watcherSignals_;
    platform::SignalConnection watcherProperties_;
    platform::SignalConnection watcherOwner_;
    // Declared in the order they must outlive each other: the menu's accel
    // labels disconnect from the accel group when the menu goes, and the
    // indicator lets go of the menu first.
    platform::GObjectPtr<GtkAccelGroup> accelerators_;
    platform::GObjectPtr<GSimpleActionGroup> actions_;
    platform::GObjectPtr<GtkWidget> menu_;
    platform::GObjectPtr<AppIndicator> indicator_;
};

}  // namespace kalvento::launcher
