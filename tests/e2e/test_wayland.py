"""The installed launcher on Wayland: a headless weston, no X display, and no
seat, so nothing is typed; the window, its alert and its menu are driven
through AT-SPI. What differs from X11 (no window position, no legacy tray
icon) must pass without warnings of the launcher's own."""

import configparser
import os
import re

from kalvento_e2e import BASE_URL, LauncherTestCase, wait_until
from test_window import ACCENT, has_pixel

FAILED_LOG_LINES = re.compile("mislukt|mislukte|geforceerd|onverwacht")


class WaylandTest(LauncherTestCase):
    def start(self, fixture=False, before=None, **options):
        session = self.session(wayland=True, **options)
        if before is not None:
            before(session)
        access = session.accessibility()
        if fixture:
            launcher = session.start(session.prefix_copy(fixture="healthy"),
                                     session.fixture_environment())
        else:
            launcher = session.start()
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        return session, access, launcher, frame

    def quit_through_menu(self, session, access, launcher, frame):
        access.press(frame, "menu item", "Sluit Kalvento af")
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        session.assert_nothing_left()
        self.assert_no_warnings_of_ours(session, levels=("WARNING", "CRITICAL"))
        self.assertIsNone(FAILED_LOG_LINES.search(session.server_log()), session.server_log())

    def content_size(self, access, frame):
        """The window's own size, without the decorations GTK draws around it
        on Wayland: the menu bar and the web view below it."""
        area = access.page_area(frame)
        if area is None:
            return None  # not laid out yet
        menu_bar, page = area
        return page[2], menu_bar[3] + page[3]

    def test_page_alert_download_close_and_reopen(self):
        downloads = None

        def make_downloads(session):
            nonlocal downloads
            downloads = os.path.join(session.home, "Downloads")
            os.makedirs(downloads)
        # A desktop has a notification server: finished downloads are announced.
        session, access, launcher, frame = self.start(before=make_downloads, notifications=True)
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        # The window's app id names the desktop file, so the dock shows Kalvento's entry.
        self.assertEqual(session.wayland_windows(), [("Kalvento", "nl.kalvento.Kalvento")])
        # The first start gives the page its whole size, the menu bar on top.
        _menu_bar, page_area = wait_until(lambda: access.page_area(frame), 10, "the layout")
        self.assertEqual(page_area[2:], (1280, 820))

        def painted():
            _, _, _, rgb = session.output_screenshot("window-wayland.png")
            return has_pixel(rgb, ACCENT)
        wait_until(painted, 15, "the page to be painted on the output")

        session.start_action(access.find(page, "push button", "Melding")[0])
        # Only the application's windows: the page's tree does not answer
        # while its script waits for the alert.
        alert = wait_until(lambda: access.top_level(launcher.pid, "alert"), 10, "the alert")
        # On Wayland GTK draws the alert's title bar itself: its title comes first.
        self.assertEqual(access.labels(alert),
                         ["Kalvento", "Kalvento", "Dit is een melding van Kalvento."])
        access.press(alert, "push button", "OK")
        wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5, "the alert to close")

        # A second download of the same file gets a name of its own.
        for count in (1, 2):
            access.press(page, "link", "Boekingen (CSV)")
            wait_until(lambda: session.server_log().count(
                "Download vanuit het appvenster voltooid.") == count, 10, f"download {count}")
        self.assertEqual(sorted(os.listdir(downloads)), ["boekingen 2.csv", "boekingen.csv"])

        # The close button GTK draws on Wayland hides the window; a second
        # launch brings it back and leaves.
        access.press(frame, "push button", "Close")
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        self.assertTrue(launcher.running())
        second = session.start()
        self.assertEqual(second.wait(10), 0)
        wait_until(lambda: access.showing(frame), 5, "the window to show again")
        self.assertEqual(session.server_log().count("--- Start Kalvento"), 1)

        self.quit_through_menu(session, access, launcher, frame)

    def test_a_slow_start_shows_the_starting_page_then_the_servers_page(self):
        modes = "healthy-after=8000"
        session = self.session(wayland=True)
        access = session.accessibility()
        launcher = session.start_fixture(modes)
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True, timeout=10)
        access.wait_for(launcher.pid, "heading", "Kalvento wordt gestart\u2026")
        for name in ("Logbestand openen", "Afsluiten"):
            self.assertTrue(access.find(frame, "push button", name), name)

        def painted():
            _, _, _, rgb = session.output_screenshot("starting-wayland.png")
            return has_pixel(rgb, ACCENT)
        wait_until(painted, 10, "the starting page to be painted on the output")

        access.wait_for(launcher.pid, "heading", "Kalvento testserver", timeout=15)
        self.assertTrue(access.showing(frame))
        self.quit_through_menu(session, access, launcher, frame)

    def test_application_menu_and_status_item(self):
        session, access, launcher, frame = self.start(fixture=True, watcher=True)
        access.press(frame, "menu item", "Open in browser")
        self.assertEqual(wait_until(session.opened, 5, "the browser to be asked"), [BASE_URL])

        access.press(frame, "menu item", "Over Kalvento")
        about = wait_until(lambda: access.top_level(launcher.pid, "dialog"), 5, "the About dialog")
        labels = access.labels(about)
        self.assertEqual(labels[0], "Kalvento")
        self.assertIn("Boekhouding en administratie", labels)
        access.press(about, "push button", "Close")
        wait_until(lambda: not access.top_levels(launcher.pid, "dialog"), 5, "the dialog to close")

        # No update feed is built in: the check says so.
        access.press(frame, "menu item", "Controleer op updates\u2026")
        alert = wait_until(lambda: access.top_level(launcher.pid, "alert"), 5, "the update alert")
        self.assertEqual(access.labels(alert)[-1],
                         "Automatische updates zijn voor deze installatie niet ingesteld.")
        access.press(alert, "push button", "OK")
        wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5, "the alert to close")

        # With a StatusNotifier host the tray works as on X11.
        item = session.status_item()
        self.assertEqual(item.properties()["Title"], "Kalvento")
        self.assertEqual(item.properties()["Category"], "ApplicationStatus")
        access.press(frame, "menu item", "Verberg Kalvento")
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        item.click("Administratie openen")
        wait_until(lambda: access.showing(frame), 5, "the window to show again")

        self.quit_through_menu(session, access, launcher, frame)
        shutdowns = [request for request in session.records("request")
                     if request["method"] == "POST" and request["url"] == "/api/system/shutdown"]
        self.assertEqual(len(shutdowns), 1)

    def test_size_restored_position_left_as_it_was(self):
        # The frame an X11 session left (without the maximized key, so the
        # rewrite shows): Wayland applies its size, cannot place the window,
        # and reports no position, so the one X11 saved stays.
        def leave_x11_frame(session):
            folder = os.path.join(session.xdg["XDG_STATE_HOME"], "Kalvento")
            os.makedirs(folder)
            with open(os.path.join(folder, "window-state.ini"), "w") as out:
                out.write("[KalventoMainWindow]\nwidth=1000\nheight=700\nx=150\ny=90\n")
        session, access, launcher, frame = self.start(fixture=True, before=leave_x11_frame)
        wait_until(lambda: self.content_size(access, frame) == (1000, 700), 10,
                   "the saved size")
        self.quit_through_menu(session, access, launcher, frame)

        saved = configparser.ConfigParser()
        saved.read(os.path.join(session.xdg["XDG_STATE_HOME"], "Kalvento", "window-state.ini"))
        self.assertEqual(dict(saved["KalventoMainWindow"]),
                         {"width": "1000", "height": "700", "maximized": "false",
                          "x": "150", "y": "90"})
