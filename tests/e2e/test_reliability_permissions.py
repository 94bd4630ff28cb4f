"""A page in the launcher's own window asks for every permission a web page can
ask for (tests/fixtures/hostile_page.js, page "permissions"): on load, and
again from a real click, with another program's text on the clipboard. Nothing
is granted, the features the application does not need are not there at all,
no notification of the page reaches the desktop, and the page goes on
working."""

import os
import subprocess
import time

from kalvento_e2e import BASE_URL, HERE, PYTHON, LauncherTestCase, holds_for, wait_until

TITLE = "Vijandige pagina"
CLIPBOARD_TEXT = "Wachtwoord van een ander programma"

# Turned off in the window: the page finds no such API.
TURNED_OFF = ("camera", "microphone", "display", "deviceInfo", "mediaKeySystem",
              "peerConnection", "serviceWorker")
# Once the page has been refused, the engine no longer hides the refusal
# behind "prompt": by the click these queries must say "denied".
DENIED_BY_THE_CLICK = ("query geolocation", "query notifications", "query push",
                       "query screen-wake-lock")


class PagePermissionsTest(LauncherTestCase):
    def start(self, session, accessibility=True):
        access = session.accessibility() if accessibility else None
        prefix = session.prefix_copy(fixture="healthy", script="hostile_page.js")
        launcher = session.start(prefix, {**session.fixture_environment(),
                                          "KALVENTO_HOSTILE": "permissions"})
        return access, launcher

    def assert_nothing_granted(self, stage, results):
        for probe, outcome in results.items():
            with self.subTest(stage=stage, probe=probe):
                self.assertFalse(outcome.startswith("granted"), outcome)
                self.assertNotEqual(outcome, "pending", "every request is answered")
        for probe in TURNED_OFF:
            with self.subTest(stage=stage, probe=probe):
                self.assertEqual(results[probe], "unavailable")

    def test_a_page_is_granted_nothing_and_keeps_working(self):
        session = self.session(notifications=True)
        session.own_clipboard(CLIPBOARD_TEXT)
        access, launcher = self.start(session)
        page = access.wait_for(launcher.pid, "document web", TITLE)
        loaded = session.page_report("permissions-load")["results"]
        print(f"on load: {loaded}")
        self.assert_nothing_granted("load", loaded)

        # A real click through XTEST: pointer lock, the clipboard and screen
        # capture are only asked for within a user's gesture.
        button = access.find(page, "push button", "Toestemming vragen")[0]
        extents = button.queryComponent().getExtents(access.pyatspi.DESKTOP_COORDS)
        session.xdotool("mousemove", str(extents.x + extents.width // 2),
                        str(extents.y + extents.height // 2), "click", "1")
        clicked = session.page_report("permissions-click")["results"]
        print(f"on a click: {clicked}")
        self.assert_nothing_granted("click", clicked)
        # The engine's own default grants it on a click.
        self.assertTrue(clicked["pointerLock"].startswith("refused"), clicked["pointerLock"])
        self.assertEqual(clicked["clipboard"], "refused NotAllowedError")
        self.assertEqual(clicked["storageAccess"], "own storage")
        for query in DENIED_BY_THE_CLICK:
            with self.subTest(query=query):
                self.assertEqual(clicked[query], "denied")
        self.assertEqual(clicked["notificationPermission"], "denied")

        # The page goes on: it navigates to its next page, which reports.
        later = session.page_report("verder")
        self.assertEqual((later["title"], later["href"]), ("Verder", BASE_URL + "/hostile/verder"))
        access.wait_for(launcher.pid, "document web", "Verder")
        self.assertEqual(session.records("worker"), [], "no service worker script fetched")
        self.assertTrue(holds_for(lambda: session.notifications() == [], 0.5),
                        session.notifications())
        self.assertEqual(access.top_levels(launcher.pid, "alert"), [])
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

    def test_a_service_worker_an_earlier_run_stored_is_removed(self):
        session = self.session()
        application = "nl.kalvento.Kalvento"
        data = os.path.join(session.xdg["XDG_DATA_HOME"], application, "webkit")
        cache = os.path.join(session.xdg["XDG_CACHE_HOME"], application, "webkit")
        # The engine's defaults, in the launcher's own web data and origin.
        subprocess.run([PYTHON, os.path.join(HERE, "service_worker_planter.py"), data, cache,
                        BASE_URL], env=session.environment(), check=True, timeout=60,
                       capture_output=True)
        stored = os.path.join(data, "serviceworkers")
        self.assertTrue(os.path.isdir(stored))

        access, launcher = self.start(session)
        # The window shows the server's page, not the worker's answer.
        access.wait_for(launcher.pid, "document web", TITLE)
        self.assertEqual(session.page_report("permissions-load")["results"]["serviceWorker"],
                         "unavailable")
        shown = time.monotonic()
        wait_until(lambda: not os.path.exists(stored), 10, "the stored worker to be removed")
        print(f"stored worker removed {time.monotonic() - shown:.2f} s after the page showed")
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assert_quit_cleanly(session, launcher)
