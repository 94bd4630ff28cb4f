#!/usr/bin/python3
"""A minimal launcher in Python with GTK 3 and WebKit2GTK, for comparing against Kalvento.

It starts the same server with the same environment (a session secret of its
own among it), polls its health every 0.5 s, then opens one window with a web
view, puts the session cookie into the view's cookie store as Kalvento does,
and loads the page once the cookie is in. Ctrl+Q or closing
the window asks the server to shut down, waits for it (at most 5 s, then
SIGTERM) and quits; SIGTERM and SIGINT do the same.

    python_webkit_launcher.py [NODE [SERVER_SCRIPT]]

NODE and SERVER_SCRIPT default to the build tree's bundle. Storage follows
Kalvento's rule (ADMIN_DESKTOP_STORAGE_ROOT, else $XDG_DATA_HOME/Kalvento);
KALVENTO_PEER_PORT picks the port (default 3210).
"""

import os
import secrets
import signal
import subprocess
import sys
import urllib.request
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Soup", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, Soup, WebKit2  # noqa: E402

BUNDLE = Path(__file__).resolve().parent.parent.parent / "build/bundle/share/kalvento"
HEALTH_INTERVAL_MS = 500
HEALTH_ATTEMPTS = 60
TOKEN_HEADER = "x-administration-launcher-token"
SESSION_COOKIE = "kalvento_session"
# The page is on loopback; a proxy from the environment must not see it.
LOOPBACK = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def storage_root():
    override = os.environ.get("ADMIN_DESKTOP_STORAGE_ROOT")
    if override:
        return Path(override).absolute()
    return Path(GLib.get_user_data_dir()) / "Kalvento"


class Launcher:
    def __init__(self, node, script):
        port = os.environ.get("KALVENTO_PEER_PORT", "3210")
        self.url = f"http://127.0.0.1:{port}"
        self.token = secrets.token_hex(32)
        self.session = secrets.token_hex(16)
        self.window = None
        self.attempts = 0
        self.quitting = False

        root = storage_root()
        for folder in ("data", "backups", "logs"):
            (root / folder).mkdir(mode=0o700, parents=True, exist_ok=True)
        env = dict(
            os.environ,
            PORT=port,
            HOSTNAME="127.0.0.1",
            ADMIN_DATA_DIR=str(root / "data"),
            ADMIN_BACKUP_DIR=str(root / "backups"),
            ADMIN_LAUNCHER_TOKEN=self.token,
            ADMIN_LAUNCHER_SESSION=self.session,
        )
        with open(root / "logs" / "server.log", "ab") as log:
            self.server = subprocess.Popen(
                [node, script], cwd=Path(script).parent, env=env, stdout=log, stderr=log
            )
        self.timer = GLib.timeout_add(HEALTH_INTERVAL_MS, self.check_health)

    def healthy(self):
        try:
            with LOOPBACK.open(f"{self.url}/api/health", timeout=0.7) as answer:
                return answer.status == 200 and b'"application":"kalvento"' in answer.read()
        except OSError:
            return False

    def check_health(self):
        self.attempts += 1
        if self.healthy():
            self.timer = 0
            self.open_window()
            return GLib.SOURCE_REMOVE
        if self.server.poll() is not None or self.attempts >= HEALTH_ATTEMPTS:
            print("python_webkit_launcher.py: the server did not become healthy", file=sys.stderr)
            self.timer = 0
            self.quit()
            return GLib.SOURCE_REMOVE
        return GLib.SOURCE_CONTINUE

    def open_window(self):
        self.window = Gtk.Window(title="Kalvento")
        self.window.set_default_size(1280, 820)
        view = WebKit2.WebView()
        self.window.add(view)
        accels = Gtk.AccelGroup()
        key, modifiers = Gtk.accelerator_parse("<Control>q")
        accels.connect(key, modifiers, Gtk.AccelFlags.VISIBLE, lambda *_: self.quit() or True)
        self.window.add_accel_group(accels)
        self.window.connect("delete-event", lambda *_: self.quit() or True)
        # The server answers only requests that carry the session: a host-only
        # session cookie in the view's own store, then the page.
        cookie = Soup.Cookie.new(SESSION_COOKIE, self.session, "127.0.0.1", "/", -1)
        cookie.set_http_only(True)
        cookie.set_same_site_policy(Soup.SameSitePolicy.STRICT)
        cookies = view.get_website_data_manager().get_cookie_manager()

        def added(manager, result):
            manager.add_cookie_finish(result)
            view.load_uri(f"{self.url}/")

        cookies.add_cookie(cookie, None, added)
        self.window.show_all()

    def quit(self):
        if self.quitting:
            return
        self.quitting = True
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = 0
        request = urllib.request.Request(
            f"{self.url}/api/system/shutdown", method="POST", headers={TOKEN_HEADER: self.token}
        )
        try:
            with LOOPBACK.open(request, timeout=2) as answer:
                answer.read()
        except OSError:
            pass
        try:
            self.server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.server.terminate()
            try:
                self.server.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self.server.kill()
        Gtk.main_quit()


def main():
    node = sys.argv[1] if len(sys.argv) > 1 else str(BUNDLE / "runtime/node")
    script = sys.argv[2] if len(sys.argv) > 2 else str(BUNDLE / "app/server.js")
    Gdk.set_program_class("Kalvento")
    launcher = Launcher(node, script)
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, lambda *_: launcher.quit() or True)
    Gtk.main()


if __name__ == "__main__":
    main()
