#!/usr/bin/env bash
# Builds the Debian package and holds it to what a distribution asks: lintian
# without errors or warnings (and without information tags but one), an
# Installed-Size that counts the package's own files, the runtime link leading
# to the nodejs package's node, the AppStream metadata and the desktop entry
# valid, the manual page readable. Then installs it with apt-get, starts the
# installed launcher under Xvfb with the sample server, checks that its window
# opens on the server's page, and removes the package again. Any finding fails the check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

(cd "$build" && rm -f kalvento_*.deb && cpack -G DEB >/dev/null)
package=$(ls "$build"/kalvento_*.deb)
echo "package: $(basename "$package")"
dpkg-deb -f "$package" Depends

contents=$(mktemp -d)
dpkg-deb -x "$package" "$contents"
findings=0
finding() {
    echo "package check: $*" >&2
    findings=$((findings + 1))
}

# Errors and warnings fail, and so does any informational or pedantic tag but
# one: hardening-no-fortify-functions, as every fortifiable libc call of the
# launcher has its sizes known at compile time, so GCC checks them there and
# leaves no __*_chk call for lintian to find. (As root lintian says it would
# rather not run as root; that note is not a finding.)
if ! report=$(lintian --display-info --pedantic --fail-on error,warning "$package" \
        2> >(grep -v "root privileges" >&2)); then
    finding "lintian reports errors or warnings (below)"
fi
[ -z "$report" ] || printf '%s\n' "$report"
if unexpected=$(grep -E '^[IP]: ' <<<"$report" | grep -v ': hardening-no-fortify-functions '); then
    finding "lintian information beyond hardening-no-fortify-functions: $unexpected"
fi

# dpkg's own measure: every file rounded up to a KiB, every other entry one KiB.
# A link counts as itself, never as what it points to.
read -r counted files dirs others < <(dpkg-deb --fsys-tarfile "$package" | tar -tv --numeric-owner |
    awk '$1 ~ /^-/ { kib += int(($3 + 1023) / 1024); f++; next }
         $1 ~ /^d/ { kib += 1; d++; next } { kib += 1; o++ }
         END { print kib, f + 0, d + 0, o + 0 }')
declared=$(dpkg-deb -f "$package" Installed-Size)
# CPack sums the files' bytes unrounded, counts a link as nothing and a folder
# as its 4 KiB block: within those margins of dpkg's figure, no more.
if [ "$declared" -lt $((counted - files - others)) ] || [ "$declared" -gt $((counted + 3 * dirs + 1)) ]; then
    finding "Installed-Size is $declared KiB; the $files files, $dirs folders and $others links count $counted KiB"
fi

# The runtime link is relative and ends at the node of the package it depends
# on, not at one the build machine happened to have (/usr/local, a home folder).
runtime=$contents/usr/share/kalvento/runtime/node
link=$(readlink "$runtime" || true)
case "$link" in
    "" | /*) finding "runtime/node is not a relative link: '$link'" ;;
    *)
        target=$(realpath -m -s "/usr/share/kalvento/runtime/$link")
        if ! dpkg -S "$target" 2>/dev/null | grep -q "^nodejs:"; then
            finding "runtime/node leads to $target, which the nodejs package does not ship" \
                "(configure with -DKALVENTO_NODE_EXECUTABLE=/usr/bin/node)"
        fi
        ;;
esac

metainfo=$contents/usr/share/metainfo/nl.kalvento.Kalvento.metainfo.xml
if ! appstreamcli validate --no-net --strict --pedantic "$metainfo"; then
    finding "appstreamcli finds problems in the AppStream metadata"
fi
version=$(dpkg-deb -f "$package" Version)
if ! grep -q "<release version=\"$version\"" "$metainfo"; then
    finding "the AppStream metadata has no release $version"
fi
desktop=$contents/usr/share/applications/nl.kalvento.Kalvento.desktop
if ! desktop-file-validate "$desktop"; then
    finding "desktop-file-validate finds problems in the desktop entry"
fi
if ! grep -qx "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" \
        <(sed 's/^ *//' "$metainfo"); then
    finding "the AppStream metadata does not launch $(basename "$desktop")"
fi
manual=$contents/usr/share/man/man1/kalvento.1.gz
if ! warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null) ||
        [ -n "$warnings" ]; then
    finding "the manual page does not format cleanly: $warnings"
fi
if ! zcat "$contents/usr/share/doc/kalvento/changelog.gz" | head -n1 | grep -q "^kalvento ($version) "; then
    finding "the changelog does not begin with version $version"
fi
rm -rf "$contents"
if [ "$findings" -gt 0 ]; then
    echo "package check failed: $findings finding(s)" >&2
    exit 1
fi
echo "package checks passed: lintian, Installed-Size $declared KiB, AppStream, desktop entry, manual page"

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
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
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
