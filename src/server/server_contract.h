#pragma once

#include <cstdint>
#include <string_view>

// What passes between the launcher and the local server, in one place: the
// README's checklist for server developers describes these values.
namespace kalvento {

// The loopback port range probed at every start, inclusive.
inline constexpr std::int64_t firstPort = 3210;
inline constexpr std::int64_t lastPort = 3219;
// What a healthy answer of the local server must contain, exactly.
inline constexpr std::string_view healthMarker = "\"application\":\"kalvento\"";

namespace server::contract {

// The server listens here, on the chosen port.
inline constexpr std::string_view listenHost = "127.0.0.1";

// GET, answered 200 with healthMarker in the body once the server is ready.
inline constexpr std::string_view healthPath = "/api/health";
// POST with the per-run token in tokenHeader, on quit.
inline constexpr std::string_view shutdownPath = "/api/system/shutdown";
inline constexpr std::string_view tokenHeader = "x-administration-launcher-token";

// The server's environment, set over the launcher's own.
inline constexpr std::string_view dataFolderVariable = "ADMIN_DATA_DIR";
inline constexpr std::string_view backupFolderVariable = "ADMIN_BACKUP_DIR";
inline constexpr std::string_view hostVariable = "HOSTNAME";
inline constexpr std::string_view portVariable = "PORT";
inline constexpr std::string_view nodeEnvironmentVariable = "NODE_ENV";
inline constexpr std::string_view telemetryVariable = "NEXT_TELEMETRY_DISABLED";
inline constexpr std::string_view tokenVariable = "ADMIN_LAUNCHER_TOKEN";
inline constexpr std::string_view sessionVariable = "ADMIN_LAUNCHER_SESSION";

// Every request of the window carries the session as this cookie; the server
// refuses (401) whatever comes without it, but for health and shutdown.
inline constexpr std::string_view sessionCookie = "kalvento_session";
// POST with a one-time login (nonce, expires, mac), exchanged for the cookie.
inline constexpr std::string_view loginPath = "/api/launcher/login";

// The launcher's own setting, which the server inherits unchanged.
inline constexpr std::string_view storageRootVariable = "ADMIN_DESKTOP_STORAGE_ROOT";

}  // namespace server::contract
}  // namespace kalvento
