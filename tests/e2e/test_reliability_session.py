"""The window's session with the server: another account on the machine reaches
nothing of the sample server, the user's own window and browser reach all of it,
and a server that ignores the session works as it always did."""

import os
import re

from kalvento_e2e import BASE_URL, BrowserStandIn, LauncherTestCase, wait_until

NO_ACCESS = "Geen toegang. Open Kalvento via het programma zelf.\n"
DONE = "Download vanuit het appvenster voltooid."


def refusals(log):
    """The server's refused requests, but for the launcher's own question
    before a hand-over to the browser (asked without the cookie on purpose)."""
    return [line for line in log.splitlines()
            if re.fullmatch(r"(GET|HEAD|POST) \S+ 401", line) and "/api/launcher/login" not in line]


class SessionTest(LauncherTestCase):
    def test_another_account_reaches_nothing_the_window_and_browser_everything(self):
        session = self.session()
        other = session.other_account()
        # As open as the rest of the session: only the launcher's own folder keeps others out.
        os.chmod(session.xdg["XDG_RUNTIME_DIR"], 0o755)
        downloads = os.path.join(session.home, "Downloads")
        os.makedirs(downloads)
        access = session.accessibility()
        launcher = session.start()
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        window = session.wait_for_window(launcher.pid)
        server = session.server_pid(launcher)
        secret = session.server_session(launcher)

        def curl(*arguments):
            """Status and body of what the other account's curl gets."""
            done = other.run("curl", "-sS", "-w", "\n%{http_code}", *arguments)
            body, _, status = done.stdout.rpartition("\n")
            return status, body

        backup = BASE_URL + "/api/backup"
        refused = [
            ("the page", [BASE_URL + "/"]),
            ("the bookings", [BASE_URL + "/export/boekingen.csv"]),
            ("a backup", ["-X", "POST", backup]),
            ("a backup with a forged origin", ["-X", "POST", "-H", f"Origin: {BASE_URL}", backup]),
            ("a backup form with a forged origin",
             ["-d", "x=1", "-H", f"Origin: {BASE_URL}", "-H", "Accept: text/html", backup]),
            ("a login made up", ["-d", f"nonce={'0' * 32}&expires=9999999999&mac={'0' * 64}",
                                 "-H", "Origin: null", BASE_URL + "/api/launcher/login"]),
        ]
        for what, arguments in refused:
            self.assertEqual(curl(*arguments), ("401", NO_ACCESS), what)
        # Health says what it always said, and nothing more.
        self.assertEqual(curl(BASE_URL + "/api/health"),
                         ("200", '{"application":"kalvento","status":"ok","version":"0.1.0"}'))
        self.assertEqual(os.listdir(os.path.join(session.storage_root, "backups")), [])
        self.assertFalse(other.can_read(f"/proc/{server}/environ"))
        refused_so_far = len(refusals(session.server_log()))
        self.assertEqual(refused_so_far, len(refused) - 1, "the made-up login is the login's own")

        # The user's window: pages, a download, a form post, a reload.
        access.press(page, "link", "Over deze app")
        page = access.wait_for(launcher.pid, "document web", "Over Kalvento")
        access.press(page, "link", "Terug naar het begin")
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        access.press(page, "link", "Boekingen (CSV)")
        session.wait_for_log(DONE)
        with open(os.path.join(downloads, "boekingen.csv")) as saved:
            self.assertTrue(saved.read().startswith("datum,omschrijving,bedrag"))
        access.press(page, "push button", "Back-up maken")
        session.wait_for_log("POST /api/backup 303")
        wait_until(lambda: os.listdir(os.path.join(session.storage_root, "backups")), 5,
                   "the backup")
        pages = session.server_log().count("GET / 200")
        session.press(window, "F5")
        wait_until(lambda: session.server_log().count("GET / 200") > pages, 5, "the reload")
        access.wait_for(launcher.pid, "document web", "Kalvento")

        # The user's browser: a login only the user can read, good once.
        session.press(window, "ctrl+shift+b")
        opened = wait_until(session.opened, 5, "the browser to be asked")
        self.assertEqual(len(opened), 1)
        form = self.assert_login_file(session, opened[0])
        self.assertFalse(other.can_read(session.login_folder()))
        self.assertFalse(other.can_read(BrowserStandIn.login_file(opened[0])))
        browser = BrowserStandIn()
        status, address, body = browser.follow(opened[0])
        self.assertEqual((status, address), (200, BASE_URL + "/"))
        self.assertIn(b"<title>Kalvento</title>", body)
        self.assertEqual(browser.get("/export/boekingen.csv")[0], 200)
        self.assertEqual(BrowserStandIn().follow(opened[0], form)[0], 401, "a second use")
        fields = "&".join(f"{name}={value}" for name, value in form.fields.items())
        self.assertEqual(curl("-d", fields, "-H", "Origin: null", form.action)[0], "401",
                         "the other account, had it seen the fields")

        # None of the window's requests was refused; the two replays were (their lines
        # reach the log through the launcher, a moment after the answers).
        wait_until(lambda: session.server_log().count("POST /api/launcher/login 401") >= 3, 5,
                   "the replays in the log")
        self.assertEqual(session.server_log().count("POST /api/launcher/login 401"), 3)
        self.assertEqual(len(refusals(session.server_log())), refused_so_far)
        # Neither secret on a command line, nor in anything the launcher wrote.
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                        self.assertNotIn(secret.encode(), cmdline.read(), entry)
                except OSError:
                    pass
        with open(launcher.output, "rb") as output:
            self.assertNotIn(secret.encode(), output.read())
        self.assertNotIn(secret, session.server_log())

        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertEqual(os.listdir(session.login_folder()), [], "the login goes with the run")
        session.assert_nothing_left()

    def test_a_server_that_ignores_the_session_works_as_before(self):
        session = self.session()
        access = session.accessibility()
        launcher = session.start(session.prefix_copy(fixture="healthy"),
                                 session.fixture_environment())
        access.wait_for(launcher.pid, "document web", "Kalvento")
        window = session.wait_for_window(launcher.pid)
        secret = session.records("start")[0]["env"]["ADMIN_LAUNCHER_SESSION"]
        self.assertRegex(secret, r"^[0-9a-f]{32}$")

        pages = lambda: [entry for entry in session.records("request") if entry["url"] == "/"]
        wait_until(pages, 5, "the page")
        session.press(window, "F5")
        wait_until(lambda: len(pages()) == 2, 5, "the reload")
        # The window sends its cookie all the same; this server makes nothing of it.
        self.assertEqual([entry["headers"].get("cookie") for entry in pages()],
                         [f"kalvento_session={secret}"] * 2)

        session.press(window, "ctrl+shift+b")
        self.assertEqual(wait_until(session.opened, 5, "the browser to be asked"), [BASE_URL])
        self.assertFalse(os.path.exists(session.login_folder()))
        session.press(window, "ctrl+q")
        self.assert_quit_cleanly(session, launcher)
