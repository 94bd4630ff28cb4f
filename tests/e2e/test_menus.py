"""The application's keys and the status item's menu, read and clicked over
D-Bus as a tray host does, against the fixture server."""

import http.server
import json
import os
import pathlib
import threading

from kalvento_e2e import BASE_URL, BrowserStandIn, LauncherTestCase, wait_until

FEED = "http://updates.kalvento.test/feed.json"  # a name that resolves nowhere here

STATUS_LABELS = ["Administratie openen", "Open in browser", "Back-upmap openen", None, "Afsluiten"]


class MenuTest(LauncherTestCase):
    def start_with_status_item(self):
        session = self.session(watcher=True)
        launcher, frame = session.start_showing()
        return session, session.accessibility(), launcher.prefix, launcher, frame

    def test_keys_and_status_menu_actions(self):
        session, access, prefix, launcher, frame = self.start_with_status_item()
        window = session.wait_for_window(launcher.pid)
        # The fixture does not check the session: the browser gets the address, as ever.
        session.press(window, "ctrl+shift+b")
        self.assertEqual(wait_until(session.opened, 5, "the browser to be asked"), [BASE_URL])
        # The launcher's own rendering settings stay out of the programs it starts.
        handler_environment = wait_until(session.handler_environment, 5, "the handler's env")
        self.assertFalse([line for line in handler_environment
                          if line.startswith("WEBKIT_SKIA_ENABLE_CPU_RENDERING=")])

        item = session.status_item()
        # The status menu's "Open in browser" opens the very address of Ctrl+Shift+B.
        item.click("Open in browser")
        wait_until(lambda: len(session.opened()) == 2, 5, "the browser to be asked again")
        self.assertEqual(session.opened(), [BASE_URL, BASE_URL])
        self.assertFalse(os.path.exists(session.login_folder()), "no login for such a server")
        properties = item.properties()
        self.assertEqual(properties["Title"], "Kalvento")
        self.assertEqual(properties["Status"], "Active")
        # The bundle's own icon file by its path, with no theme path to resolve it.
        icons = pathlib.Path(prefix, "share", "kalvento", "icons")
        self.assertEqual(pathlib.Path(properties["IconName"]).parent, icons)
        self.assertTrue(pathlib.Path(properties["IconName"]).is_file())
        self.assertEqual(properties.get("IconThemePath", ""), "")
        entries = item.menu_entries()
        self.assertEqual([entry.get("label") for entry in entries], STATUS_LABELS)
        self.assertEqual([entry.get("type") for entry in entries].count("separator"), 1)
        self.assertEqual(entries[3].get("type"), "separator")

        # GLib hands a local folder to a %u handler as its path.
        item.click("Back-upmap openen")
        backups = pathlib.Path(session.storage_root, "backups")
        wait_until(lambda: len(session.opened()) == 3, 5, "the file manager to be asked")
        opened = session.opened()[2]
        self.assertIn(opened, (str(backups), backups.as_uri()))

        session.hide_window(launcher, frame)
        item.click("Administratie openen")
        wait_until(lambda: access.showing(frame), 5, "the window to show again")

        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

    def test_status_menu_entries_are_plain_items_with_their_keys(self):
        session, _access, _prefix, launcher, _frame = self.start_with_status_item()
        entries = session.status_item().menu_entries()
        session.status_item().click("Afsluiten")
        self.assert_quit_cleanly(session, launcher)

        # A tray host draws a check box for every entry that claims a toggle.
        toggles = {entry.get("label"): entry["toggle-type"] for entry in entries
                   if "toggle-type" in entry}
        self.assertEqual(toggles, {})
        shortcuts = {entry.get("label"): entry.get("shortcut") for entry in entries}
        self.assertEqual(shortcuts["Administratie openen"], [["Control", "o"]])
        self.assertEqual(shortcuts["Afsluiten"], [["Control", "q"]])

    def test_nothing_on_the_desktop_can_open_it(self):
        # No browser and no file manager: each way out says what it could not open.
        session = self.session(watcher=True, handlers=False)
        access = session.accessibility()
        launcher = session.start()
        access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        window = session.wait_for_window(launcher.pid)
        item = session.status_item()
        backups = pathlib.Path(session.storage_root, "backups")

        ways = [
            (lambda: session.press(window, "ctrl+shift+b"), BASE_URL),
            (lambda: item.click("Back-upmap openen"), str(backups)),
            (lambda: access.press(page, "link", "example.org"), "https://example.org/"),
        ]
        for start, shown in ways:
            start()
            alert = access.wait_for(launcher.pid, "alert", showing=True)
            texts = access.labels(alert)
            self.assertEqual(texts[0], "Kalvento")
            self.assertEqual(texts[1], f"Kalvento kon \u201c{shown}\u201d niet openen.\n\n"
                             "Er is geen programma ingesteld dat dit kan openen.")
            session.wait_for_log(f"Openen van {shown} mislukt: "
                                 "Er is geen programma ingesteld dat dit kan openen.")
            access.press(alert, "push button", "OK")
            wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5, "the alert to go")
        self.assertEqual(session.opened(), [])
        self.assertEqual(os.listdir(session.login_folder()), [], "no login left for nobody")

        # The window still answers: the quit goes through as ever.
        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        session.assert_nothing_left()

    def test_every_main_menu_entry_and_the_pages_update_check(self):
        # The sample server, whose page asks for an update check through the bridge.
        session = self.session()
        access = session.accessibility()
        launcher = session.start()
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        page = access.wait_for(launcher.pid, "document web", "Kalvento")

        def entry(title):
            return access.wait_for(launcher.pid, "menu item", title)

        def choose(title):
            if not entry(title).queryAction().doAction(0):
                raise AssertionError(f"the menu entry {title!r} refused its action")

        self.assertEqual(
            [node.name for node in access.find(access.application(launcher.pid), "menu item")],
            ["Over Kalvento", "Controleer op updates\u2026", "Open in browser",
             "Verberg Kalvento", "Sluit Kalvento af"])

        choose("Over Kalvento")
        about = wait_until(lambda: next(
            (dialog for dialog in access.top_levels(launcher.pid, "dialog")
             if "Kalvento" in (dialog.name or "")), None), 10, "the About dialog")
        labels = access.labels(about)
        self.assertIn("Kalvento", " ".join(labels))
        self.assertIn("Boekhouding en administratie", labels)
        buttons = [node.name for node in access.find(about, "push button")]
        access.press(about, "push button", next(name for name in buttons
                                                 if name in ("Close", "Sluiten")))
        wait_until(lambda: not access.top_levels(launcher.pid, "dialog"), 5, "About to close")

        # No feed is set up in this build: both ways to check say so.
        for ask in (lambda: choose("Controleer op updates\u2026"),
                    lambda: access.press(page, "push button", "Controleer op updates")):
            ask()
            alert = access.wait_for(launcher.pid, "alert")
            self.assertIn("Automatische updates zijn voor deze installatie niet ingesteld.",
                          access.labels(alert))
            access.press(alert, "push button", "OK")
            wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5,
                       "the update alert to close")

        # The browser gets a login: following it, a fresh browser is in; once only.
        choose("Open in browser")
        opened = wait_until(session.opened, 5, "the browser to be asked")
        self.assertEqual(len(opened), 1)
        form = self.assert_login_file(session, opened[0])
        browser = BrowserStandIn()
        status, address, body = browser.follow(opened[0])
        self.assertEqual((status, address), (200, BASE_URL + "/"))
        self.assertIn(b"<title>Kalvento</title>", body)
        self.assertEqual(browser.cookies(), {"kalvento_session": session.server_session(launcher)})
        self.assertEqual(browser.get("/export/boekingen.csv")[0], 200)
        replayed = BrowserStandIn()
        self.assertEqual(replayed.follow(opened[0], form)[0], 401)
        self.assertEqual(replayed.cookies(), {})

        choose("Verberg Kalvento")
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        self.assertTrue(launcher.running())
        session.activate_application_action(launcher.pid, "open")
        wait_until(lambda: access.showing(frame), 5, "the window to show again")

        choose("Sluit Kalvento af")
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        self.assertNotRegex(session.server_log(), "mislukte|geforceerd")
        session.assert_nothing_left()

    def test_the_update_check_goes_through_the_users_proxy_and_loopback_never(self):
        # The user's proxy: records every request it is handed; only the feed
        # gets an answer of substance.
        asked = []

        class Proxy(http.server.BaseHTTPRequestHandler):
            def answer(self):
                asked.append((self.command, self.path))
                body = json.dumps({"version": "0.0.1"}).encode() if self.path == FEED else b""
                self.send_response(200 if body else 502)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            do_GET = do_HEAD = do_POST = do_CONNECT = answer

            def log_message(self, *args):
                pass
        proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 8118), Proxy)
        self.addCleanup(proxy.server_close)
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        self.addCleanup(proxy.shutdown)

        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy")
        through = "http://127.0.0.1:8118"
        launcher = session.start(prefix, {
            **session.fixture_environment(), "KALVENTO_UPDATE_FEED_URL": FEED,
            "http_proxy": through, "https_proxy": through,
            "HTTP_PROXY": through, "HTTPS_PROXY": through, "no_proxy": "", "NO_PROXY": ""})
        access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        access.wait_for(launcher.pid, "document web")

        access.wait_for(launcher.pid, "menu item", "Controleer op updates\u2026").queryAction() \
            .doAction(0)
        alert = access.wait_for(launcher.pid, "alert")
        self.assertIn("U gebruikt de nieuwste versie van Kalvento (0.1.0).", access.labels(alert))
        access.press(alert, "push button", "OK")
        wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5, "the alert to close")

        access.wait_for(launcher.pid, "menu item", "Sluit Kalvento af").queryAction().doAction(0)
        self.assert_quit_cleanly(session, launcher)
        # The health checks, the page and the shutdown reached the server
        # itself; the proxy saw the feed and nothing else.
        requests = [(entry["method"], entry["url"]) for entry in session.records("request")]
        self.assertIn(("GET", "/"), requests)
        self.assertIn(("GET", "/api/health"), requests)
        self.assertEqual(asked, [("GET", FEED)])
