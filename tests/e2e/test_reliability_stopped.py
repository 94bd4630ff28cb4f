"""Once the server has gone, or before it has shown that the port is its own,
nothing of the app reaches whoever listens on that port: no page, no script
request, no cookie, no token. And a window whose web engine dies comes back."""

import os
import signal
import socket
import threading
import time

from kalvento_e2e import LauncherTestCase, command_line, descendants, holds_for, wait_until

STOPPED = "De lokale server is onverwacht gestopt. Bekijk het logbestand in de map Kalvento/logs."
STOPPED_PAGE = "De lokale server is gestopt"
STARTING_PAGE = "Kalvento wordt gestart\u2026"
SERVER_PAGE = "Kalvento testserver"  # the fixture's own page
NO_CHILD = "Geen afsluitverzoek verstuurd: de lokale server draait niet meer."
NOT_ITS_PORT = ("Geen afsluitverzoek verstuurd: de lokale server luistert niet op zijn poort en "
                "krijgt het stopsignaal.")
HEALTHY = b'{"application":"kalvento","status":"ok"}'


class PortStranger:
    """Another program on the server's port: it keeps every byte it is sent and
    answers every request as a healthy Kalvento server would, which is the
    worst case for the launcher."""

    def __init__(self, port=3210, timeout=5):
        self.received = []
        self.lock = threading.Lock()
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # The port frees as the server's process goes: take it the moment it does.
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.socket.bind(("127.0.0.1", port))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.001)
        self.socket.listen(64)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        data = b""
        connection.settimeout(2)
        try:
            while b"\r\n\r\n" not in data:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(HEALTHY)
                               + HEALTHY)
        except OSError:
            pass
        finally:
            connection.close()
            with self.lock:
                self.received.append(data)

    def requests(self):
        with self.lock:
            return list(self.received)

    def close(self):
        # A thread blocked in accept keeps the socket listening past a bare close.
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()


class StoppedServerTest(LauncherTestCase):
    def start(self, modes, watcher=False):
        session = self.session(watcher=watcher)
        access = session.accessibility()
        prefix = session.prefix_copy(fixture=modes)
        launcher = session.start(prefix, session.fixture_environment(modes))
        return session, access, launcher

    def test_nothing_reaches_a_stranger_after_the_server_died(self):
        session, access, launcher = self.start("healthy,busy-page")
        access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        access.wait_for(launcher.pid, "document web", "Kalvento")
        # The page talks to its server, with the app's cookies.
        wait_until(lambda: [request for request in session.records("request")
                            if request["url"].startswith("/api/ping") and
                            "sessie=geheim" in request["headers"].get("cookie", "")],
                   10, "the page's own requests")

        os.kill(session.records("start")[0]["pid"], signal.SIGKILL)
        stranger = PortStranger()
        self.addCleanup(stranger.close)

        # The page is gone before the alert asks for anything.
        heading = access.wait_for(launcher.pid, "heading", STOPPED_PAGE, timeout=10)
        alert = access.wait_for(launcher.pid, "alert")
        self.assertEqual(access.labels(alert), ["Kalvento", STOPPED])
        session.wait_for_log("De lokale server is onverwacht gestopt met code 9.")
        document = access.wait_for(launcher.pid, "document web", "Kalvento")
        log_file = os.path.join(session.storage_root, "logs", "server.log")
        self.assertIn(log_file, access.text(document))
        self.assertTrue(heading)
        for name in ("Kalvento opnieuw starten", "Logbestand openen", "Afsluiten"):
            self.assertTrue(access.find(document, "push button", name), name)
        access.press(alert, "push button", "OK")

        # What a user does next: click, reload, go back and forth, by keys and buttons.
        window = session.wait_for_window(launcher.pid)
        session.xdotool("mousemove", "--window", window, 300, 200)
        session.xdotool("click", "1")
        for keys in ("F5", "ctrl+r", "ctrl+shift+r", "shift+F5", "alt+Left", "alt+Right"):
            session.press(window, keys)
        session.xdotool("click", "8")
        session.xdotool("click", "9")
        # Nor through the browser, which has cookies of its own for the address.
        session.press(window, "ctrl+shift+b")
        self.assertTrue(holds_for(lambda: not stranger.requests(), 1.5),
                        f"the stranger got {stranger.requests()}")
        self.assertTrue(access.find(access.application(launcher.pid), "heading", STOPPED_PAGE))

        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn(NO_CHILD, session.server_log())
        self.assertNotIn("Veilig afsluitverzoek", session.server_log())
        self.assertEqual(stranger.requests(), [])
        self.assertEqual(session.opened(), [])
        session.assert_nothing_left()

    def test_the_stopped_pages_restart_gives_a_new_server_and_its_page(self):
        session = self.session()
        access = session.accessibility()
        session.also_record("text/x-log", "text/plain")
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment())
        access.wait_for(launcher.pid, "heading", SERVER_PAGE)
        os.kill(session.records("start")[0]["pid"], signal.SIGKILL)
        alert = access.wait_for(launcher.pid, "alert")
        access.press(alert, "push button", "OK")
        access.wait_for(launcher.pid, "heading", STOPPED_PAGE)

        # The log opens through the desktop; the window stays as it is.
        press_when_there(access, launcher.pid, "push button", "Logbestand openen")
        log_file = os.path.join(session.storage_root, "logs", "server.log")
        self.assertEqual(wait_until(session.opened, 5, "the log to be opened"), [log_file])
        self.assertEqual(len(session.records("start")), 1)

        # Starting again: what is left stops gracefully, then the same program
        # starts anew, with a new server on the same port and its page.
        press_when_there(access, launcher.pid, "push button", "Kalvento opnieuw starten")
        wait_until(lambda: len(session.records("start")) == 2, 20, "a second server")
        access.wait_for(launcher.pid, "heading", SERVER_PAGE, timeout=20)
        self.assertEqual(session.server_log().count("--- Start Kalvento"), 2)
        self.assertIn(NO_CHILD, session.server_log())
        self.assertEqual([entry["port"] for entry in session.records("listening")], [3210, 3210])
        self.assertTrue(launcher.running())

        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

    def test_nothing_reaches_a_stranger_while_the_server_ends(self):
        # The server leaves its port as soon as it is told to stop and ends
        # 300 ms later, as many do; the stranger takes the port at once. On a
        # signal the launcher waits for its server on its main thread and then
        # goes with its window; on a quit it waits beside the window. Neither
        # the page's requests meanwhile nor its goodbye (a beacon, with the
        # app's cookies) may reach the port.
        modes = "healthy,busy-page,sigterm-steps=3,unlisten-first"
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture=modes)
        for round, end in enumerate(("SIGTERM", "ctrl+q"), start=1):
            with self.subTest(end=end):
                launcher = session.start(prefix, session.fixture_environment(modes))
                access.wait_for(launcher.pid, "document web", "Kalvento")
                wait_until(lambda: len([request for request in session.records("request")
                                        if request["url"].startswith("/api/ping")]) >= 2 * round,
                           10, "the page's own requests")
                if end == "SIGTERM":
                    launcher.signal(signal.SIGTERM)
                else:
                    session.press(session.wait_for_window(launcher.pid), end)
                stranger = PortStranger(timeout=10)
                try:
                    self.assertEqual(launcher.wait(10), 0)
                    self.assertTrue(holds_for(lambda: not stranger.requests(), 1.0),
                                    f"the stranger got {stranger.requests()}")
                finally:
                    stranger.close()
                self.assertEqual(session.server_log().count("afsluitstap 3 van 3"), round)
                self.assertEqual([entry["code"] for entry in session.records("exit")],
                                 [0] * round)
                session.assert_nothing_left()

    def test_a_stranger_before_the_server_listens_gets_no_page_and_no_token(self):
        # The server runs but never listens; another program takes its port.
        session, access, launcher = self.start("no-listen", watcher=True)
        wait_until(lambda: session.records("start"), 15, "the server to start")
        stranger = PortStranger()
        self.addCleanup(stranger.close)
        wait_until(lambda: len(stranger.requests()) >= 3, 10, "health checks at the stranger")
        # The window waits on the launcher's own starting page; the stranger's
        # healthy answers are not our child's, and bring no page of the port.
        access.wait_for(launcher.pid, "heading", STARTING_PAGE)
        self.assertTrue(holds_for(lambda: not access.find(access.application(launcher.pid),
                                                          "heading", SERVER_PAGE), 1.0))

        started = time.monotonic()
        session.status_item().click("Afsluiten")
        self.assertEqual(launcher.wait(10), 0)
        # Not asked, so not waited for: it got the signal at once.
        self.assertLess(time.monotonic() - started, 3)
        self.assertIn(NOT_ITS_PORT, session.server_log())
        self.assertEqual([entry["signal"] for entry in session.records("signal")], ["SIGTERM"])
        requests = stranger.requests()
        self.assertTrue(requests)
        for request in requests:
            self.assertTrue(request.startswith(b"GET /api/health HTTP/1.1\r\n"), request)
            self.assertNotIn(b"x-administration-launcher-token", request.lower())
            self.assertNotIn(b"cookie", request.lower())
        session.assert_nothing_left()

    def test_a_stranger_after_the_server_died_while_starting_gets_nothing(self):
        # The server is killed before its first healthy answer; another program
        # takes its port. The start-up checks stop with the server: they would
        # otherwise ask the stranger for 30 s, and then report a second failure.
        session, access, launcher = self.start("healthy-after=60000", watcher=True)
        wait_until(lambda: session.records("request"), 15, "the first health check")
        os.kill(session.records("start")[0]["pid"], signal.SIGKILL)
        stranger = PortStranger()
        self.addCleanup(stranger.close)
        alert = access.wait_for(launcher.pid, "alert")
        self.assertEqual(access.labels(alert), ["Kalvento", STOPPED])
        self.assertTrue(holds_for(lambda: not stranger.requests(), 2.0),
                        f"the stranger got {stranger.requests()}")
        access.press(alert, "push button", "OK")
        # The window comes with the stopped page, nothing of the port.
        access.wait_for(launcher.pid, "heading", STOPPED_PAGE)
        self.assertTrue(holds_for(lambda: not stranger.requests(), 1.0),
                        f"the stranger got {stranger.requests()}")

        session.status_item().click("Afsluiten")
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn(NO_CHILD, session.server_log())
        self.assertEqual(stranger.requests(), [])
        session.assert_nothing_left()

    def test_the_server_dies_while_the_page_is_asked_before_a_quit(self):
        session, access, launcher = self.start("healthy,guarded")
        access.wait_for(launcher.pid, "document web", "Kalvento")
        window = session.wait_for_window(launcher.pid)
        session.type_into(access, launcher.pid, window, "Notitie", "Factuur 12")
        session.press(window, "ctrl+q")
        wait_until(lambda: any("wilt verlaten" in label
                               for alert in access.top_levels(launcher.pid, "alert")
                               for label in access.labels(alert)), 10, "the page's question")

        # The page goes with its server, so it has no say any more: the quit goes on,
        # and the stop it did not ask for is still reported.
        os.kill(session.records("start")[0]["pid"], signal.SIGKILL)
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn("De lokale server is onverwacht gestopt met code 9.", session.server_log())
        self.assertIn(NO_CHILD, session.server_log())
        session.assert_nothing_left()


CRASH_PAGE = "De pagina kon niet worden getoond"
RELOADED = ("Het webproces van het venster is onverwacht gestopt; de pagina wordt opnieuw "
            "geladen.")
CRASHED_AGAIN = ("Het webproces van het venster is onverwacht gestopt, kort na de vorige keer; "
                 "het venster wacht tot u het opnieuw probeert.")


def press_when_there(access, pid, role, name, timeout=10):
    """Presses the accessible once the page's tree holds it."""
    def pressed():
        try:
            access.press(access.application(pid), role, name)
            return True
        except AssertionError:
            return False
    wait_until(pressed, timeout, f"the {role} {name!r}")


class WebProcessCrashTest(LauncherTestCase):
    def kill_web_processes(self, launcher):
        killed = [pid for pid in descendants(launcher.pid)
                  if "WebKitWebProcess" in command_line(pid)]
        self.assertTrue(killed, "no web process to kill")
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        return time.time() * 1000

    def page_loads_since(self, session, moment):
        return [request for request in session.records("request")
                if request["url"] == "/" and request["time"] >= moment]

    def test_the_window_comes_back_after_its_web_process_dies(self):
        session = self.session()
        access = session.accessibility()
        modes = "healthy,busy-page"
        launcher = session.start_fixture(modes)
        access.wait_for(launcher.pid, "document web", "Kalvento")
        press_when_there(access, launcher.pid, "link", "Volgende")
        access.wait_for(launcher.pid, "document web", "Volgende")

        # The first death: the server's page comes again, and works.
        killed_at = self.kill_web_processes(launcher)
        wait_until(lambda: self.page_loads_since(session, killed_at), 5, "a new request for /")
        session.wait_for_log(RELOADED)
        access.wait_for(launcher.pid, "document web", "Kalvento")
        press_when_there(access, launcher.pid, "link", "Volgende")
        access.wait_for(launcher.pid, "document web", "Volgende")

        # Dying again soon after: the window waits for the user instead of looping.
        killed_again_at = self.kill_web_processes(launcher)
        button = access.wait_for(launcher.pid, "push button", "Opnieuw proberen", timeout=10)
        self.assertTrue(access.find(access.application(launcher.pid), "heading", CRASH_PAGE))
        session.wait_for_log(CRASHED_AGAIN)
        self.assertTrue(holds_for(lambda: not self.page_loads_since(session, killed_again_at), 1.0))

        # Trying again is the launcher's own button, not a request to the port.
        access.act(button)
        wait_until(lambda: self.page_loads_since(session, killed_again_at), 5, "a new request for /")
        access.wait_for(launcher.pid, "document web", "Kalvento")
        self.assertEqual(session.server_log().count("Het webproces van het venster"), 2)

        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        session.assert_nothing_left()
