"""A download that still runs when Kalvento ends: the quit entries ask first,
every way of ending leaves Downloads as it was before the download began and
logs what it stopped, and a start after a killed launcher removes what that
launcher left (and nothing of another instance's). The held transfer is the
web fixture's "Wachten (CSV)" (tests/fixtures/web_fixture.js), which the
server finishes only when /test/vrijgeven is asked."""

import os
import signal
import urllib.request

from kalvento_e2e import LauncherTestCase, holds_for, http_answer, wait_until

DONE = "Download vanuit het appvenster voltooid."
FAILED = "Download vanuit het appvenster mislukt: "
STOPPED = "Download van wachten.csv afgebroken bij het afsluiten."
QUESTION = "Er wordt nog een bestand gedownload: wachten.csv. Toch afsluiten?"
TEST_PAGE = "Downloadproeven"


class DownloadEndsTest(LauncherTestCase):
    def start(self, session, env=None):
        """A launcher on the web fixture's page, its Downloads folder holding
        one file of the user's; returns the launcher, its page and the folder."""
        access = session.accessibility()
        downloads = os.path.join(session.home, "Downloads")
        if not os.path.isdir(downloads):
            os.makedirs(downloads)
            with open(os.path.join(downloads, "bestaand.txt"), "w") as mine:
                mine.write("al hier\n")
        prefix = session.prefix_copy(fixture="", script="web_fixture.js")
        launcher = session.start(prefix, {"KALVENTO_WEB_PAGE": "downloads", **(env or {})})
        page = access.wait_for(launcher.pid, "document web", TEST_PAGE)
        return launcher, page, downloads

    def hold_a_download(self, session, launcher, page, downloads, name="wachten.csv"):
        session.accessibility().press(page, "link", "Wachten (CSV)")
        wait_until(lambda: name in os.listdir(downloads), 10, f"{name} to be reserved")
        wait_until(lambda: [entry for entry in os.listdir(downloads)
                            if entry.startswith(".kalvento-download-")], 10,
                   "its private folder")

    def question(self, access, launcher):
        alert = wait_until(lambda: access.top_level(launcher.pid, "alert"), 10,
                           "the question about the download")
        self.assertEqual(access.labels(alert), ["Kalvento", QUESTION])
        return alert

    def assert_left_as_before(self, session, downloads, stopped=1):
        self.assertEqual(os.listdir(downloads), ["bestaand.txt"])
        with open(os.path.join(downloads, "bestaand.txt")) as mine:
            self.assertEqual(mine.read(), "al hier\n")
        self.assertEqual(session.server_log().count(STOPPED), stopped)
        self.assertNotIn(FAILED, session.server_log())
        self.assertNotIn(DONE, session.server_log())

    def release(self, session, launcher):
        """Asks launcher's server (on whichever port it has) to finish its held transfers."""
        with open(f"/proc/{session.server_pid(launcher)}/environ", "rb") as environ:
            port = next(entry.split(b"=", 1)[1].decode() for entry in environ.read().split(b"\0")
                        if entry.startswith(b"PORT="))
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/test/vrijgeven",
            headers={"Cookie": f"kalvento_session={session.server_session(launcher)}"})
        return http_answer(request)[2]

    def test_ctrl_q_asks_staying_keeps_the_download_and_quitting_leaves_nothing(self):
        session = self.session()
        inhibits = session.start_session_manager()
        launcher, page, downloads = self.start(session)
        access = session.accessibility()
        self.hold_a_download(session, launcher, page, downloads)
        # While it runs, the session is asked not to log out without a question.
        held = wait_until(lambda: [call for call in inhibits() if call["event"] == "Inhibit"], 10,
                          "the logout inhibit")
        self.assertEqual([(call["reason"], call["flags"]) for call in held],
                         [("Kalvento downloadt nog een bestand.", 1)])

        window = session.wait_for_window(launcher.pid)
        session.press(window, "ctrl+q")
        access.press(self.question(access, launcher), "push button", "Doorgaan met downloaden")
        wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5, "the question to go")
        self.assertTrue(holds_for(lambda: launcher.running(), 1.0), "the launcher stays")
        self.assertIn("wachten.csv", os.listdir(downloads))
        self.assertNotIn("afsluitverzoek", session.server_log())

        session.press(window, "ctrl+q")
        access.press(self.question(access, launcher), "push button", "Afsluiten")
        self.assertEqual(launcher.wait(15), 0)
        session.assert_nothing_left()
        self.assert_left_as_before(session, downloads)
        self.assertEqual([call["event"] for call in inhibits()], ["Inhibit", "Uninhibit"])
        # Stopped before the server was asked to stop.
        log = session.server_log()
        self.assertLess(log.index(STOPPED), log.index("Veilig afsluitverzoek verstuurd"))

    def test_the_menu_the_desktop_and_the_notification_ask_too_and_leave_nothing(self):
        # No tray: closing the window leaves the notification with its "Afsluiten".
        session = self.session(notifications=True)
        access = session.accessibility()
        for way in ("the menu's Sluit Kalvento af", "the desktop's Quit", "the notification"):
            with self.subTest(way):
                launcher, page, downloads = self.start(session)
                self.hold_a_download(session, launcher, page, downloads)
                if way == "the menu's Sluit Kalvento af":
                    access.wait_for(launcher.pid, "menu item",
                                    "Sluit Kalvento af").queryAction().doAction(0)
                else:
                    frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
                    earlier = len(session.notifications())
                    session.hide_window(launcher, frame)
                    if way == "the desktop's Quit":
                        session.activate_application_action(launcher.pid, "quit")
                    else:
                        # This run's notice, not an earlier run's.
                        notice = wait_until(
                            lambda: next((entry for entry in session.notifications()[earlier:]
                                          if entry["summary"] == "Kalvento blijft actief"), None),
                            10, "the notice of this run")
                        session.invoke_notification_action(notice["id"], "app.quit")
                    # The window comes back with the question on it.
                    wait_until(lambda: access.showing(frame), 10, "the window to show")
                access.press(self.question(access, launcher), "push button", "Afsluiten")
                self.assertEqual(launcher.wait(15), 0)
                session.assert_nothing_left()
                self.assert_left_as_before(session, downloads,
                                           stopped=len(session.launchers))

    def test_the_signals_stop_it_without_asking_and_leave_nothing(self):
        session = self.session()
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                launcher, page, downloads = self.start(session)
                self.hold_a_download(session, launcher, page, downloads)
                launcher.signal(number)
                self.assertEqual(launcher.wait(15), 0)
                session.assert_nothing_left()
                self.assert_left_as_before(session, downloads, stopped=len(session.launchers))

    def test_a_start_after_a_killed_launcher_removes_what_it_left_and_nothing_else(self):
        session = self.session()
        launcher, page, downloads = self.start(session)
        # Another storage root's instance downloads into the same folder meanwhile.
        other_root = session.path("andere-administratie")
        other, other_page, _ = self.start(session, {"ADMIN_DESKTOP_STORAGE_ROOT": other_root})
        self.hold_a_download(session, other, other_page, downloads)
        others = set(os.listdir(downloads)) - {"bestaand.txt"}
        self.assertEqual(len(others), 2, others)  # its reservation and its private folder

        self.hold_a_download(session, launcher, page, downloads, name="wachten 2.csv")
        launcher.signal(signal.SIGKILL)
        launcher.wait(10)
        left = set(os.listdir(downloads)) - {"bestaand.txt"} - others
        self.assertEqual(len(left), 2, left)  # what the killed one left: the same two
        self.assertEqual(os.path.getsize(os.path.join(downloads, "wachten 2.csv")), 0)

        again, _, _ = self.start(session)
        session.wait_for_log("Onvoltooide download wachten 2.csv van een eerdere start opgeruimd.")
        self.assertEqual(set(os.listdir(downloads)), {"bestaand.txt"} | others)
        # The other instance's download was left to finish.
        self.assertEqual(self.release(session, other), b"1\n")
        wait_until(lambda: set(os.listdir(downloads)) == {"bestaand.txt", "wachten.csv"}, 10,
                   "the other instance's download to land")
        with open(os.path.join(downloads, "wachten.csv")) as landed:
            self.assertEqual(landed.read(), "datum;omschrijving;bedrag\n" * 400)

        def other_log():
            with open(os.path.join(other_root, "logs", "server.log")) as log:
                return log.read()
        # The line follows the landing, through the log's own writer.
        wait_until(lambda: DONE in other_log(), 5, "the other instance's line")
        for running in (again, other):
            session.press(session.wait_for_window(running.pid), "ctrl+q")
            self.assertEqual(running.wait(15), 0)
        session.assert_nothing_left()
