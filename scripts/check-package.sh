#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, starts the installed
# launcher under Xvfb with the sample server, checks that its window opens on
# the server's page, and removes the package again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

(cd "$build" && rm -f kalvento_*.deb && cpack -G DEB >/dev/null)
package=$(ls "$build"/kalvento_*.deb)
echo "package: $(basename "$package")"
dpkg-deb -f "$package" Depends

work=$(mktemp -d)
launcher=""
xvfb=""
cleanup() {
    [ -n "$launcher" ] && kill "$launcher" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y kalvento >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null
test -x /usr/bin/kalvento
test -e /usr/share/kalvento/runtime/node
test -f /usr/share/applications/nl.kalvento.Kalvento.desktop

# A display and folders of its own; as root, a network namespace of its own so
# the launcher's port range is free whatever else runs.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do
    display=$(head -n1 "$work/displayfd" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
done
export DISPLAY=":$display"
mkdir -p "$work/home"
runner=()
if [ "$(id -u)" -eq 0 ]; then
    runner=(unshare -n sh -c 'ip link set lo up && exec "$0" "$@"')
fi
env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
    XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache" \
    XDG_CONFIG_HOME="$work/home/config" "${runner[@]}" /usr/bin/kalvento >"$work/launcher.log" 2>&1 &
launcher=$!

log="$work/home/data/Kalvento/logs/server.log"
opened=""
for _ in $(seq 100); do
    if grep -q "GET / 200" "$log" 2>/dev/null && xdotool search --name '^Kalvento$' >/dev/null 2>&1; then
        opened=yes
        break
    fi
    sleep 0.1
done
if [ -z "$opened" ]; then
    echo "the installed launcher did not open its window" >&2
    cat "$work/launcher.log" "$log" >&2 || true
    exit 1
fi
kill -TERM "$launcher"
wait "$launcher" || true
launcher=""
if pgrep -f /usr/share/kalvento/app/server.js >/dev/null; then
    echo "the sample server outlived the installed launcher" >&2
    exit 1
fi
as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y kalvento >/dev/null
test ! -e /usr/bin/kalvento
echo "package check passed: installed, window opened on the sample page, removed"
