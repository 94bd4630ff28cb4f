"""The window's own pages while the server is not there to show its page: a
slow start shows the window with the starting page (name, icon, progress, the
time waited, its buttons) until the server's page replaces it; every button is
a real button, named for screen readers and reached with the keyboard."""

import os
import time

from kalvento_e2e import LauncherTestCase, holds_for, wait_until
from test_window import ACCENT, has_pixel

STARTING = "Kalvento wordt gestart\u2026"
SERVER_PAGE = "Kalvento testserver"  # the fixture's own page
# What a start takes at most before the window shows its starting page.
SHOWN_WITHIN = 2.0
TAB = 0xff09
RETURN = 0xff0d


def log_file(session):
    return os.path.join(session.storage_root, "logs", "server.log")


class StartingPageTest(LauncherTestCase):
    def test_a_slow_start_shows_the_starting_page_then_the_servers_page(self):
        # Long enough for the look at the page and its buttons below on a busy machine.
        modes = "healthy-after=8000"
        session = self.session()
        access = session.accessibility()
        # The log opens in the program for its type, a text viewer here.
        session.also_record("text/x-log", "text/plain")
        prefix = session.prefix_copy(fixture=modes)
        started = time.monotonic()
        launcher = session.start(prefix, session.fixture_environment(modes))
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True, timeout=10)
        shown = time.monotonic() - started
        heading = access.wait_for(launcher.pid, "heading", STARTING, timeout=10)
        readable = time.monotonic() - started
        print(f"window showing after {shown:.2f} s, starting page readable after {readable:.2f} s")
        self.assertLess(readable, SHOWN_WITHIN)
        self.assertTrue(heading)
        app = access.application(launcher.pid)
        self.assertTrue(access.find(app, "progress bar", "Kalvento wordt gestart"))
        # Nothing of the server's page yet, and nothing asked of it.
        self.assertEqual([request["url"] for request in session.records("request")
                          if request["url"] != "/api/health"], [])

        # After a few seconds the page says how long it has waited, in place.
        document = access.find(app, "document web")[0]
        wait_until(lambda: "Kalvento wacht nu" in access.text(document), 5,
                   "the time waited on the page")
        window = session.wait_for_window(launcher.pid)

        def painted():
            _, _, _, rgb = session.screenshot(window, "starting.png")
            return has_pixel(rgb, ACCENT)
        wait_until(painted, 10, "the starting page to be painted")

        # Its buttons are real buttons with their names, reached with Tab and pressed
        # with Return as in any window.
        log_button = access.wait_for(launcher.pid, "push button", "Logbestand openen")
        quit_button = access.wait_for(launcher.pid, "push button", "Afsluiten")
        session.xdotool("windowfocus", "--sync", window)
        keyboard = session.x11.keyboard()
        self.addCleanup(keyboard.close)
        keyboard.tap(TAB)
        wait_until(lambda: access.focused(log_button), 5, "the first button to take the focus")
        keyboard.tap(RETURN)
        self.assertEqual(wait_until(session.opened, 5, "the log to be opened"), [log_file(session)])
        keyboard.tap(TAB)
        wait_until(lambda: access.focused(quit_button), 5, "the second button to take the focus")
        self.assertTrue(launcher.running())

        # The first healthy answer: the server's page, in the same window.
        access.wait_for(launcher.pid, "heading", SERVER_PAGE, timeout=15)
        self.assertTrue(access.showing(frame))
        self.assertEqual(len(session.windows(launcher.pid)), 1)
        start = session.records("start")[0]["time"]
        pages = [request for request in session.records("request") if request["url"] == "/"]
        self.assertEqual(len(pages), 1)
        self.assertGreaterEqual(pages[0]["time"] - start, 8000)
        self.assertEqual(access.find(access.application(launcher.pid), "heading", STARTING), [])

        session.press(window, "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

    def test_a_quick_start_never_shows_the_starting_page(self):
        session = self.session()
        access = session.accessibility()
        launcher, frame = session.start_showing()
        # Watched from the moment the window shows until the server's page is in it.
        starting_seen = []

        def server_page():
            application = access.application(launcher.pid)
            if access.find(application, "heading", STARTING):
                starting_seen.append(True)
            return access.find(application, "heading", SERVER_PAGE)
        wait_until(server_page, 10, "the server's page")
        self.assertEqual(starting_seen, [])
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

    def test_the_starting_pages_quit_stops_gracefully(self):
        modes = "healthy-after=60000"
        session = self.session()
        access = session.accessibility()
        launcher = session.start_fixture(modes)
        access.wait_for(launcher.pid, "heading", STARTING, timeout=10)
        access.press(access.application(launcher.pid), "push button", "Afsluiten")
        self.assert_quit_cleanly(session, launcher)

    def test_a_second_start_and_the_close_button_while_starting(self):
        # The window closes to the background and comes back as it does later.
        modes = "healthy-after=60000"
        session = self.session(watcher=True)
        access = session.accessibility()
        prefix = session.prefix_copy(fixture=modes)
        launcher = session.start(prefix, session.fixture_environment(modes))
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True, timeout=10)
        access.wait_for(launcher.pid, "heading", STARTING)
        session.request_close(session.wait_for_window(launcher.pid))
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        self.assertTrue(holds_for(lambda: not access.showing(frame), 1.5),
                        "the next failing poll brought the window back")

        second = session.start(prefix, session.fixture_environment(modes))
        self.assertEqual(second.wait(10), 0)
        wait_until(lambda: access.showing(frame), 5, "the window to show again")
        self.assertTrue(access.find(access.application(launcher.pid), "heading", STARTING))
        session.request_close(session.wait_for_window(launcher.pid))
        wait_until(lambda: not access.showing(frame), 5, "the window to hide again")
        session.status_item().click("Administratie openen")
        wait_until(lambda: access.showing(frame), 5, "the tray to bring the window back")
        self.assertEqual(len(session.records("start")), 1)

        session.status_item().click("Afsluiten")
        self.assert_quit_cleanly(session, launcher)
