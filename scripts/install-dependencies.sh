#!/usr/bin/env bash
# Installs everything Kalvento's launcher needs to build, run and test on
# Debian 12, as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git dpkg-dev file
    libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libjson-glib-dev libenchant-2-dev
    libayatana-appindicator3-dev
    # GTK only recommends its SVG loader; the icon and the About dialog's logo are SVG.
    librsvg2-common
    # rsvg-convert renders the icon's PNG sizes at build time.
    librsvg2-bin
    nodejs
    googletest libgtest-dev libgmock-dev
    xvfb xauth dbus dbus-x11 at-spi2-core python3 python3-pyatspi python3-dbus python3-gi
    gir1.2-atspi-2.0 xdotool x11-utils imagemagick iproute2 util-linux procps
    poppler-utils hunspell-nl
    clang-format
    weston
    lintian appstream desktop-file-utils man-db
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
