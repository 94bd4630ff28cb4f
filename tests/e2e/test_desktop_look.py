"""How Kalvento looks on the desktop and is known there: the desktop's colour
scheme (the settings portal's, live), the window's class and its icon."""

import re
import subprocess
import urllib.parse

from kalvento_e2e import LauncherTestCase, wait_until
from test_window import ACCENT, has_pixel

# The sample page's background in the dark (app/server.js).
DARK_BACKGROUND = bytes.fromhex("161b20")


def page_reports(session):
    """What the look-page fixture reported, oldest first, as dicts of ints."""
    reports = []
    for request in session.records("request"):
        path, _, query = request["url"].partition("?")
        if path == "/api/weergave":
            reports.append({key: int(value) for key, value in urllib.parse.parse_qsl(query)})
    return reports


def brightness(rgb, width, x, y):
    """The mean of a pixel's three channels."""
    offset = (y * width + x) * 3
    return sum(rgb[offset:offset + 3]) / 3


class DesktopLookTest(LauncherTestCase):
    def menu_bar_brightness(self, session, access, frame, window):
        """How bright the window's menu bar is, away from its one entry."""
        menu_bar, _page = wait_until(lambda: access.page_area(frame), 10, "the window's layout")
        _, width, _, rgb = session.screenshot(window, "menu-bar.png")
        return brightness(rgb, width, menu_bar[0] + menu_bar[2] - 4, menu_bar[1] + 4)

    def test_page_and_window_follow_the_colour_scheme_live(self):
        session = self.session()
        portal = session.start_settings_portal(color_scheme=1)
        access = session.accessibility()
        launcher, frame = session.start_showing("healthy,look-page")
        window = session.wait_for_window(launcher.pid)

        # The page is asked for its dark style from the first load, and the
        # window is GTK's dark variant; both follow each switch of the style.
        for index, dark in enumerate((True, False, True)):
            if index > 0:
                portal.set_color_scheme(1 if dark else 2)
            wait_until(lambda: page_reports(session) and
                       page_reports(session)[-1]["donker"] == int(dark), 10,
                       f"the page to be asked for {'dark' if dark else 'light'}")

            def menu_bar_follows():
                shade = self.menu_bar_brightness(session, access, frame, window)
                return shade < 100 if dark else shade > 180
            wait_until(menu_bar_follows, 10, f"the menu bar in {'dark' if dark else 'light'}")
        self.assertEqual([report["donker"] for report in page_reports(session)], [1, 0, 1])
        self.assertEqual(portal.reads(), ["ReadOne"])

        session.press(window, "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

    def test_the_sample_page_in_the_dark_with_the_older_portal(self):
        # Debian 12's portal answers only Read, and in a variant more.
        session = self.session()
        portal = session.start_settings_portal(color_scheme=1, version=1)
        access = session.accessibility()
        launcher = session.start()
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        access.wait_for(launcher.pid, "document web", "Kalvento")
        window = session.wait_for_window(launcher.pid)

        def painted_dark():
            _, _, _, rgb = session.screenshot(window, "window-dark.png")
            return has_pixel(rgb, ACCENT) and has_pixel(rgb, DARK_BACKGROUND)
        wait_until(painted_dark, 15, "the sample page to be painted in its dark style")
        self.assertLess(self.menu_bar_brightness(session, access, frame, window), 100)
        self.assertEqual(portal.reads(), ["Read"])

        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()
        self.assert_no_warnings_of_ours(session, levels=("WARNING", "CRITICAL"))

    def test_window_names_the_desktop_file_and_carries_the_icon(self):
        session = self.session()
        launcher, _frame = session.start_showing()
        window = session.wait_for_window(launcher.pid)

        def prop(name):
            return subprocess.run(["xprop", "-display", session.display, "-id", str(window),
                                   name], capture_output=True, text=True, check=True).stdout
        self.assertEqual(prop("WM_CLASS").strip(),
                         'WM_CLASS(STRING) = "nl.kalvento.Kalvento", "nl.kalvento.Kalvento"')
        # xprop draws each icon of the list after "Icon (W x H):".
        self.assertEqual(re.findall(r"Icon \((\d+) x (\d+)\)", prop("_NET_WM_ICON")),
                         [(size, size) for size in ("16", "32", "48", "64", "128")])

        session.press(window, "ctrl+q")
        self.assert_quit_cleanly(session, launcher)
