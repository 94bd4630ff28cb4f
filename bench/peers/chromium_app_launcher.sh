#!/bin/bash
# A minimal launcher built from a shell and Chromium in app mode, for comparing
# against Kalvento: it starts the same server with the same environment, polls
# its health every 0.5 s, opens the page in a Chromium app window, and when the
# window closes (or on SIGTERM, SIGINT, SIGHUP) asks the server to shut down
# and waits for it.
#
#   chromium_app_launcher.sh [NODE [SERVER_SCRIPT]]
#
# NODE and SERVER_SCRIPT default to the build tree's bundle. Storage follows
# Kalvento's rule (ADMIN_DESKTOP_STORAGE_ROOT, else $XDG_DATA_HOME/Kalvento).
# KALVENTO_PEER_PORT picks the port (default 3210); KALVENTO_PEER_PROFILE names
# the browser profile folder (default: a fresh temporary one, removed at exit).
set -u

here=$(cd "$(dirname "$0")" && pwd)
bundle="$here/../../build/bundle/share/kalvento"
node=${1:-$bundle/runtime/node}
server=${2:-$bundle/app/server.js}
port=${KALVENTO_PEER_PORT:-3210}
url="http://127.0.0.1:$port"

root=${ADMIN_DESKTOP_STORAGE_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/Kalvento}
(umask 077 && mkdir -p "$root/data" "$root/backups" "$root/logs") || exit 1
log="$root/logs/server.log"

profile=${KALVENTO_PEER_PROFILE:-}
own_profile=0
if [ -z "$profile" ]; then
    profile=$(mktemp -d "${TMPDIR:-/tmp}/kalvento-chromium.XXXXXX") || exit 1
    own_profile=1
fi

token=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
browser_pid=
signalled=0

on_signal() {
    signalled=1
    if [ -n "$browser_pid" ]; then
        kill -TERM "$browser_pid" 2>/dev/null
    fi
}
trap on_signal TERM INT HUP

(
    cd "$(dirname "$server")" || exit 1
    exec env PORT="$port" HOSTNAME=127.0.0.1 ADMIN_DATA_DIR="$root/data" \
        ADMIN_BACKUP_DIR="$root/backups" ADMIN_LAUNCHER_TOKEN="$token" \
        "$node" "$server"
) >>"$log" 2>&1 &
server_pid=$!

# Waits for the server to exit, at most $1 seconds; true when it did.
wait_for_server() {
    sleep "$1" &
    local timer=$!
    while kill -0 "$server_pid" 2>/dev/null && kill -0 "$timer" 2>/dev/null; do
        wait -n "$server_pid" "$timer" 2>/dev/null
    done
    kill "$timer" 2>/dev/null
    ! kill -0 "$server_pid" 2>/dev/null
}

stop_server() {
    curl -fsS -o /dev/null --max-time 2 -X POST \
        -H "x-administration-launcher-token: $token" "$url/api/system/shutdown" 2>/dev/null
    if ! wait_for_server 5; then
        kill -TERM "$server_pid" 2>/dev/null
        wait_for_server 2
    fi
    if [ "$own_profile" = 1 ]; then
        rm -rf "$profile"
    fi
}

healthy=0
for _ in $(seq 60); do
    [ "$signalled" = 1 ] && break
    if curl -fsS --max-time 0.7 "$url/api/health" 2>/dev/null |
        grep -q '"application":"kalvento"'; then
        healthy=1
        break
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.5
done
if [ "$healthy" != 1 ]; then
    echo "chromium_app_launcher.sh: the server did not become healthy" >&2
    stop_server
    exit 1
fi

flags=(--app="$url/" --user-data-dir="$profile" --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --disable-gpu)
if [ "$(id -u)" = 0 ]; then
    flags+=(--no-sandbox)
fi
chromium "${flags[@]}" >/dev/null 2>&1 &
browser_pid=$!

# A trapped signal ends `wait` early; keep waiting until the browser is gone.
while kill -0 "$browser_pid" 2>/dev/null; do
    wait "$browser_pid"
done
stop_server
