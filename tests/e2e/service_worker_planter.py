"""What an earlier run with the engine's defaults could leave behind: a service
worker stored in the launcher's web data. A bare WebKitGTK view (service
workers on, as the engine has them) with the launcher's data and cache
folders loads a page of ADDRESS, served here, that registers a worker; once
the worker controls the page and the engine has stored it, the program ends.

Usage: service_worker_planter.py DATA_FOLDER CACHE_FOLDER ADDRESS
(ADDRESS: http://127.0.0.1:PORT, the launcher's own origin). Exits 0 once the
worker is stored, 1 when it is not within 20 s.
"""

import http.server
import os
import sys
import threading
import urllib.parse

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = b"""<!DOCTYPE html><title>Werker</title><script>
navigator.serviceWorker.register('/werker.js').then(() => navigator.serviceWorker.ready)
    .then(() => { document.title = 'Werker klaar'; });
</script>"""
# A worker that answered the launcher's requests would show its own page.
WORKER = b"""self.addEventListener('fetch', (event) => event.respondWith(new Response(
    '<title>Van de werker</title>', {headers: {'Content-Type': 'text/html'}})));
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body, kind = (WORKER, "text/javascript") if self.path == "/werker.js" \
            else (PAGE, "text/html")
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    data, cache, address = sys.argv[1:4]
    url = urllib.parse.urlsplit(address)
    server = http.server.HTTPServer((url.hostname, url.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    manager = WebKit2.WebsiteDataManager(base_data_directory=data, base_cache_directory=cache)
    context = WebKit2.WebContext(website_data_manager=manager)
    view = WebKit2.WebView(web_context=context)
    window = Gtk.Window()
    window.add(view)
    window.show_all()
    outcome = {"code": 1}
    registrations = os.path.join(data, "serviceworkers")

    def stored():
        # The worker's script is written once the registration is.
        if view.get_title() == "Werker klaar" and os.path.isdir(registrations) and any(
                files for _, _, files in os.walk(os.path.join(registrations, "Scripts"))):
            outcome["code"] = 0
            Gtk.main_quit()
            return False
        return True
    GLib.timeout_add(100, stored)
    GLib.timeout_add_seconds(20, Gtk.main_quit)
    view.load_uri(address + "/")
    Gtk.main()
    window.destroy()
    server.shutdown()
    sys.exit(outcome["code"])


if __name__ == "__main__":
    main()
