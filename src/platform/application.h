#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

typedef struct _GtkApplication GtkApplication;

namespace kalvento::platform {

// What the desktop gave one start of the program to find that start's window
// by: a startup id (DESKTOP_STARTUP_ID, X11 and GTK 3 on Wayland) and an
// activation token (XDG_ACTIVATION_TOKEN, Wayland).
struct StartupIdentity {
    std::optional<std::string> startupId;
    std::optional<std::string> activationToken;

    bool operator==(const StartupIdentity&) const = default;
};

// The identity a later start sent along, as the platform data of its
// activation ("desktop-startup-id", "activation-token"); a key that is not a
// string counts as missing.
StartupIdentity startupIdentityOf(GVariant* platformData);

// A GtkApplication that keeps the identity of a start that reached it from
// another process while that start's activation is handled. GTK itself reads
// the same data first, for the window it would show now.
GtkApplication* newApplication(const char* applicationId, GApplicationFlags flags);

// The identity of the start being handled now: inside the "activate" of a
// start that came from another process; empty otherwise, also for an
// application newApplication did not make.
StartupIdentity startBeingHandled(GtkApplication* application);

}  // namespace kalvento::platform
