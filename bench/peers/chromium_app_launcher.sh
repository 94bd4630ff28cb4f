#!/bin/bash
# A minimal launcher built from a shell and Chromium in app mode, for comparing
# against Kalvento: it starts the same server with the same environment (a
# session secret of its own among it), polls its health every 0.5 s, opens the
# page in a Chromium app window, and when the window closes (or on SIGTERM,
# SIGINT, SIGHUP) asks the server to shut down and waits for it. Chromium
# takes no cookie from its command line, so the window starts at a one-time
# login page, as Kalvento's "Open in browser" hands a browser: a 0600 file that
# posts a form to the server, which answers with the session cookie and / .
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
(umask 077 && mkdir -p "$profile") || exit 1

token=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
session=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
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
        ADMIN_LAUNCHER_SESSION="$session" "$node" "$server"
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

# The login: a nonce, its expiry and their HMAC keyed with the session; the
# file lives in the profile folder, which only this user can read.
nonce=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
expires=$(($(date +%s) + 60))
mac=$(printf 'kalvento-login\n%s\n%s' "$nonce" "$expires" |
    openssl dgst -sha256 -hmac "$session" -r | cut -d' ' -f1)
login="$profile/kalvento-login.html"
(
    umask 077
    cat >"$login" <<EOF
<!DOCTYPE html>
<html lang="nl"><head><meta charset="utf-8"><meta name="referrer" content="no-referrer">
<title>Kalvento openen</title></head><body>
<form id="kalvento-login" method="post" action="$url/api/launcher/login">
<input type="hidden" name="nonce" value="$nonce">
<input type="hidden" name="expires" value="$expires">
<input type="hidden" name="mac" value="$mac">
<button type="submit">Kalvento openen</button>
</form>
<script>document.getElementById('kalvento-login').submit();</script>
</body></html>
EOF
) || exit 1

# The window's size is Kalvento's, so the pages are laid out and painted alike.
flags=(--app="file://$login" --window-size=1280,820 --user-data-dir="$profile" --no-first-run --disable-background-networking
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
