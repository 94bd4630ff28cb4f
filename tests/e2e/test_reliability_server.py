"""A local server that misbehaves: it dies, never answers, answers wrongly,
floods its output, writes broken UTF-8, or will not stop. The user sees one
plain alert or a working window, the log tells what happened, and nothing the
launcher started is left running (except where noted as a known limit)."""

import os
import re
import signal
import time
import urllib.error
import urllib.request

from kalvento_e2e import (BASE_URL, LauncherTestCase, alive, holds_for, rss_mib,
                          wait_until)

STOPPED = "De lokale server is onverwacht gestopt. Bekijk het logbestand in de map Kalvento/logs."
NOT_RESPONDING = "De lokale server reageert niet. Bekijk het logbestand in de map Kalvento/logs."
NOT_RESPONDING_PAGE = "De lokale server reageert niet"
STARTING_PAGE = "Kalvento wordt gestart\u2026"
STOPPED_PAGE = "De lokale server is gestopt"
SERVER_PAGE = "Kalvento testserver"  # the fixture's own page
REQUEST_FAILED = "Veilig afsluitverzoek mislukte: "
FORCED = "De lokale server reageerde niet op het afsluitverzoek en wordt geforceerd gestopt."
KILLED = "De lokale server reageerde niet op het stopsignaal en wordt direct beëindigd."
MIB = 1024 * 1024


def log_lines(session):
    return session.server_log().splitlines()


def kill_server(session):
    os.kill(session.records("start")[0]["pid"], signal.SIGKILL)


def request_crash(session):
    # The server exits 1 on this path without answering.
    try:
        urllib.request.urlopen(BASE_URL + "/api/crash", timeout=5)
    except (urllib.error.URLError, ConnectionError):
        pass


# name: (fixture modes, what ends the server once the window is open, the code logged)
CRASHES = {
    "exits_on_a_request": ("healthy,crash-on=/api/crash", request_crash, 1),
    # A signal's number is what the launcher logs as the code.
    "is_killed": ("healthy", kill_server, signal.SIGKILL),
}


class ServerFaultTest(LauncherTestCase):
    def start(self, modes):
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture=modes)
        launcher = session.start(prefix, session.fixture_environment(modes))
        return session, access, launcher

    def end_with_sigterm(self, session, launcher):
        launcher.signal(signal.SIGTERM)
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def quit_with_keys(self, session, launcher):
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")

    def assert_buttons(self, access, launcher, *names):
        """The window's page has these buttons, named as screen readers say them."""
        app = access.application(launcher.pid)
        for name in names:
            self.assertTrue(access.find(app, "push button", name), name)

    def no_server_page(self, access, launcher):
        return not access.find(access.application(launcher.pid), "heading", SERVER_PAGE)

    def test_exits_at_once(self):
        session, access, launcher = self.start("exit=1")
        alert = access.wait_for(launcher.pid, "alert")
        self.assertEqual(access.labels(alert), ["Kalvento", STOPPED])
        self.assertEqual(access.find(access.application(launcher.pid), "frame", showing=True), [])
        self.assertEqual(log_lines(session)[1:], [
            "fixture exiting 1", "De lokale server is onverwacht gestopt met code 1."])
        access.press(alert, "push button", "OK")
        # Then the window, on the stopped page: the way to start again or out.
        access.wait_for(launcher.pid, "frame", "Kalvento", showing=True, timeout=10)
        access.wait_for(launcher.pid, "heading", STOPPED_PAGE)
        self.assert_buttons(access, launcher, "Kalvento opnieuw starten", "Logbestand openen",
                            "Afsluiten")
        # No second start, no second alert.
        self.assertTrue(holds_for(lambda: launcher.running() and
                                  not access.find(access.application(launcher.pid), "alert"), 1.5))
        self.assertEqual(len(session.records("start")), 1)
        self.end_with_sigterm(session, launcher)

    def check_crash_after_the_window_opened(self, modes, crash, code):
        session, access, launcher = self.start(modes)
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        crash(session)
        alert = access.wait_for(launcher.pid, "alert")
        self.assertEqual(access.labels(alert), ["Kalvento", STOPPED])
        session.wait_for_log(f"De lokale server is onverwacht gestopt met code {code}.")
        access.press(alert, "push button", "OK")
        self.assertTrue(access.showing(frame), "the window stays")

        # Quitting finds no server to ask and none to wait for.
        started = time.monotonic()
        self.quit_with_keys(session, launcher)
        self.assertEqual(launcher.wait(10), 0)
        self.assertLess(time.monotonic() - started, 3)
        self.assertIn("Geen afsluitverzoek verstuurd: de lokale server draait niet meer.",
                      session.server_log())
        self.assertNotIn("Veilig afsluitverzoek", session.server_log())
        self.assertNotIn(FORCED, session.server_log())
        session.assert_nothing_left()

    def test_never_answers(self):
        # One of the two cases that wait out the start-up limit: 60 checks, 0.5 s apart.
        session, access, launcher = self.start("hang")
        started = time.monotonic()
        # Meanwhile the window waits on the starting page, never on a page of the port.
        access.wait_for(launcher.pid, "heading", STARTING_PAGE, timeout=10)

        def alert_without_a_page():
            self.assertTrue(self.no_server_page(access, launcher))
            return access.top_level(launcher.pid, "alert")
        alert = wait_until(alert_without_a_page, 45, "the not-responding alert", interval=0.5)
        waited = time.monotonic() - started
        self.assertEqual(access.labels(alert), ["Kalvento", NOT_RESPONDING])
        self.assertTrue(28 <= waited <= 40, f"the alert came after {waited:.1f} s")
        print(f"not-responding alert after {waited:.1f} s")
        self.assertGreaterEqual(len(session.records("request")), 30)
        self.assertEqual({request["url"] for request in session.records("request")},
                         {"/api/health"})
        self.assertEqual(len(log_lines(session)), 1, "only the start line")
        # The check sent half a second before giving up fails past the limit too:
        # still one alert.
        self.assertTrue(holds_for(
            lambda: len(access.find(access.application(launcher.pid), "alert")) == 1, 2),
            "a second not-responding alert")
        access.press(alert, "push button", "OK")
        self.assertTrue(holds_for(
            lambda: not access.find(access.application(launcher.pid), "alert"), 1.5))
        # The window no longer says that Kalvento starts, and offers what the user can do.
        access.wait_for(launcher.pid, "heading", NOT_RESPONDING_PAGE)
        self.assertEqual(access.find(access.application(launcher.pid), "heading",
                                     STARTING_PAGE), [])
        self.assert_buttons(access, launcher, "Opnieuw proberen", "Logbestand openen",
                            "Afsluiten")
        self.end_with_sigterm(session, launcher)

    def test_silent_for_33_seconds_then_healthy(self):
        # A server held up for 33 s while it starts (a migration, a stopped
        # process), then healthy: the alert comes as for one that never
        # answers, and the window then is the way on and out.
        modes = "hang-until=33000"
        session = self.session(watcher=True)
        access = session.accessibility()
        prefix = session.prefix_copy(fixture=modes)
        started = time.monotonic()
        launcher = session.start(prefix, session.fixture_environment(modes))
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True, timeout=10)
        shown = time.monotonic() - started
        alert = wait_until(lambda: access.top_level(launcher.pid, "alert"), 45,
                           "the not-responding alert", interval=0.5)
        alerted = time.monotonic() - started
        self.assertEqual(access.labels(alert), ["Kalvento", NOT_RESPONDING])
        access.press(alert, "push button", "OK")
        access.wait_for(launcher.pid, "heading", NOT_RESPONDING_PAGE)
        self.assertTrue(self.no_server_page(access, launcher))

        # A second start and the tray's entry bring that window back.
        window = session.wait_for_window(launcher.pid)
        session.request_close(window)
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        second = session.start(prefix, session.fixture_environment(modes))
        self.assertEqual(second.wait(10), 0)
        wait_until(lambda: access.showing(frame), 5, "a second start to show the window")
        session.request_close(session.wait_for_window(launcher.pid))
        wait_until(lambda: not access.showing(frame), 5, "the window to hide again")
        session.status_item().click("Administratie openen")
        wait_until(lambda: access.showing(frame), 5, "the tray to show the window")
        self.assertTrue(access.find(access.application(launcher.pid), "heading",
                                    NOT_RESPONDING_PAGE))

        # Trying again polls as at the start, and the server's page comes.
        retried = time.monotonic() - started
        access.press(access.application(launcher.pid), "push button", "Opnieuw proberen")
        access.wait_for(launcher.pid, "heading", SERVER_PAGE, timeout=40)
        print(f"window after {shown:.1f} s, alert after {alerted:.1f} s, retried after "
              f"{retried:.1f} s, the server's page after {time.monotonic() - started:.1f} s")
        self.assertTrue(access.showing(frame))
        self.assertEqual(len(session.records("start")), 1)
        self.assertEqual(len(access.find(access.application(launcher.pid), "alert")), 0)
        self.quit_with_keys(session, launcher)
        self.assert_quit_cleanly(session, launcher)

    def test_healthy_answer_after_the_quit_began(self):
        # Health answers come 0.5 s late (inside the 0.7 s timeout) and the server
        # stays after the shutdown request, so the healthy answer that was under
        # way when the desktop's Quit came still arrives.
        session, access, launcher = self.start("health-delay=500,shutdown-keep-running")
        session.application_name(launcher.pid)
        wait_until(lambda: session.records("request"), 10, "the first health check")
        session.activate_application_action(launcher.pid, "quit")
        wait_until(lambda: session.records("health-answered"), 5, "the late answer")
        shutdown = [r for r in session.records("request") if r["url"] == "/api/system/shutdown"]
        self.assertTrue(shutdown, "no shutdown request")
        self.assertLess(shutdown[0]["time"], session.records("health-answered")[0]["time"],
                        "the quit began only after the answer: nothing was tried")
        self.assertTrue(holds_for(lambda: not session.windows(launcher.pid), 2),
                        "the window came up during the quit")
        self.assertEqual(access.find(access.application(launcher.pid), "frame"), [])
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn(FORCED, session.server_log())
        session.assert_nothing_left()

    def test_answers_without_the_marker(self):
        session, access, launcher = self.start("no-marker")
        wait_until(lambda: len(session.records("request")) >= 4, 10, "a few health checks")
        # The window waits on the starting page: the server's page never loads.
        access.wait_for(launcher.pid, "heading", STARTING_PAGE)
        self.assertTrue(holds_for(lambda: self.no_server_page(access, launcher), 3))
        self.assertEqual({request["url"] for request in session.records("request")},
                         {"/api/health"})
        self.assertEqual(len(log_lines(session)), 1, "only the start line")
        self.end_with_sigterm(session, launcher)

    def test_flood_of_output(self):
        megabytes = 300
        session, access, launcher = self.start(f"healthy,flood={megabytes}")
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        probe = session.responsiveness_probe(launcher.pid)
        log = os.path.join(session.storage_root, "logs", "server.log")

        samples = []  # (launcher RSS in MiB, probe seconds), until the server has written it all
        while not session.records("flood"):
            samples.append((rss_mib(launcher.pid), probe()))
            self.assertLess(len(samples), 1200, "the flood takes longer than two minutes")
            time.sleep(0.1)
        self.assertGreater(len(samples), 5, "the flood was sampled while it ran")
        slowest = max(seconds for _, seconds in samples)
        self.assertLess(slowest, 1.0, "the window answers during the flood")
        peak = max(rss for rss, _ in samples)
        self.assertLess(peak, 300, "the launcher's memory stays bounded")
        # Memory must not follow the flood: the last two thirds of it add next to nothing.
        first_third = [rss for rss, _ in samples[:max(1, len(samples) // 3)]]
        self.assertLess(peak - max(first_third), 64)
        print(f"flood: {len(samples)} samples, slowest answer {slowest * 1000:.0f} ms, "
              f"RSS {samples[0][0]:.0f} MiB at the start, peak {peak:.0f} MiB")

        older = log + ".1"

        def tail():
            # The last 4 KiB of what was written: the log was just rotated when it is missing
            # or shorter.
            end = b""
            for path in (older, log):
                try:
                    with open(path, "rb") as written:
                        written.seek(max(0, os.path.getsize(path) - 4096))
                        end += written.read()
                except FileNotFoundError:
                    pass
            return end[-4096:]
        wait_until(lambda: tail().endswith(b"flood done\n"), 30, "the flood's end in server.log")
        last_line = f"flood {megabytes * 16384 - 1:010d} ".ljust(63, "x").encode() + b"\n"
        self.assertIn(last_line, tail())
        # The log is kept under 10 MiB while it runs: what is on disk is the newest of the
        # flood, in the log and the one before it.
        on_disk = sum(os.path.getsize(path) for path in (older, log) if os.path.exists(path))
        self.assertLess(on_disk, 2 * 10 * MIB + 4 * MIB)
        # Whole lines: one read of the pipe is one line, so only a read that ends inside a
        # line adds a break.
        lines = []
        for path in (older, log):
            if os.path.exists(path):
                with open(path, "rb") as written:
                    lines += written.read().split(b"\n")[:-1]
        flood_line = re.compile(rb"flood \d{10} x+")
        broken = [line for line in lines if len(line) != 63 or not flood_line.fullmatch(line)]
        self.assertLess(len(broken), len(lines) // 100 + 10, broken[:5])
        self.assertTrue(access.showing(frame))

        self.quit_with_keys(session, launcher)
        self.assertEqual(launcher.wait(10), 0)
        self.assertEqual([entry["code"] for entry in session.records("exit")], [0])
        session.assert_nothing_left()

    def test_split_and_invalid_utf8(self):
        session, _access, launcher = self.start("healthy,split-utf8")
        session.wait_for_window(launcher.pid)
        wait_until(lambda: "y" in session.server_log(), 5, "the fixture's output")
        with open(os.path.join(session.storage_root, "logs", "server.log"), "rb") as log:
            raw = log.read()
        text = raw.decode("utf-8")  # the log is valid UTF-8 throughout
        # The euro sign arrived in two reads: it is held back, never broken.
        self.assertIn("\u20ac", text)
        self.assertNotIn("prijs: \ufffd", text)
        self.assertEqual(text.count("\ufffd"), 1, "only the invalid byte is replaced")
        self.assertIn("x\ufffdy", text.splitlines())
        # Each read is a line of its own, so the character starts the next line.
        print("log lines:", text.splitlines()[1:])
        self.quit_with_keys(session, launcher)
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def test_ignores_the_shutdown_request(self):
        session, _access, launcher = self.start("healthy,ignore-shutdown")
        session.wait_for_window(launcher.pid)
        server = session.server_pid(launcher)
        started = time.monotonic()
        self.quit_with_keys(session, launcher)

        session.wait_for_log(REQUEST_FAILED, timeout=5)
        failed = time.monotonic() - started
        session.wait_for_log(FORCED, timeout=8)
        forced = time.monotonic() - started
        self.assertEqual(launcher.wait(5), 0)
        ended = time.monotonic() - started
        self.assertTrue(1.5 <= failed <= 3.5, f"the request gave up after {failed:.1f} s")
        self.assertTrue(4.5 <= forced <= 6.5, f"the forced stop came after {forced:.1f} s")
        self.assertLess(ended - forced, 1.5)
        print(f"request failed after {failed:.1f} s, forced stop after {forced:.1f} s, "
              f"launcher ended after {ended:.1f} s")
        self.assertEqual(log_lines(session)[1:3], [REQUEST_FAILED + "Connection timed out", FORCED])
        self.assertEqual(session.records("signal")[0]["signal"], "SIGTERM")
        self.assertEqual([(entry["pid"], entry["code"]) for entry in session.records("exit")],
                         [(server, 0)])
        session.assert_nothing_left()

    def test_ignores_sigterm_too(self):
        # The forced stop's SIGTERM is not the end: 3 s later the server's
        # process group is killed, and only then does the launcher end.
        session, _access, launcher = self.start("healthy,ignore-shutdown,ignore-sigterm")
        session.wait_for_window(launcher.pid)
        self.quit_with_keys(session, launcher)
        self.assertEqual(launcher.wait(15), 0)
        log = session.server_log()
        self.assertIn(FORCED, log)
        self.assertIn(KILLED, log)
        self.assertLess(log.index(FORCED), log.index(KILLED))
        self.assertEqual([entry["signal"] for entry in session.records("signal")], ["SIGTERM"])
        self.assertEqual(session.records("exit"), [], "SIGKILL leaves the server no last word")
        session.assert_nothing_left(timeout=1)

    def test_server_with_a_grandchild(self):
        session, _access, launcher = self.start("healthy,grandchild")
        session.wait_for_window(launcher.pid)
        grandchild = wait_until(lambda: session.records("grandchild"), 5,
                                "the grandchild")[0]["pid"]
        self.quit_with_keys(session, launcher)
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        session.assert_nothing_left()
        # The launcher signals only its own child. The grandchild has a session
        # and an environment of its own; whether it outlived the launcher is
        # recorded, not demanded (docs/reliability.md).
        survived = holds_for(lambda: alive(grandchild), 0.5)
        print(f"grandchild {grandchild} {'survives' if survived else 'ended'} after the quit")
        if survived:
            os.kill(grandchild, signal.SIGKILL)


def _crash_case(modes, crash, code):
    return lambda self: self.check_crash_after_the_window_opened(modes, crash, code)


for _name, (_modes, _crash, _code) in CRASHES.items():
    setattr(ServerFaultTest, f"test_crash_after_the_window_opened_{_name}",
            _crash_case(_modes, _crash, _code))
