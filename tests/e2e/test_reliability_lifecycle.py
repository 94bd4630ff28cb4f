"""A launcher's life across starts: a quick restart keeps its port, a server
that will not stop is stopped before the launcher ends and never runs beside
the next one on the same data, what a server writes while it ends reaches the
log."""

import os
import signal
import subprocess
import threading
import time

from kalvento_e2e import LauncherTestCase, command_line, wait_until

EARLIER_SERVER = ("Kalvento kon niet worden gestart.\n\n"
                  "Een eerdere Kalvento-server draait nog. Probeer het straks opnieuw of start "
                  "de computer opnieuw op.")
KILLED = "De lokale server reageerde niet op het stopsignaal en wordt direct beëindigd."
# Neither the shutdown request nor any of the three signals ends it.
STUBBORN = "healthy,ignore-shutdown,ignore-signals"


class ServerCounter:
    """Counts the session's living server processes every 20 ms, in a thread
    of its own, and keeps the largest number seen at once."""

    def __init__(self, session):
        self.session = session
        self.most = 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def servers(self):
        return [pid for pid in self.session.marked_processes() if "server.js" in command_line(pid)]

    def _run(self):
        while self.running:
            self.most = max(self.most, len(self.servers()))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.most


class LifecycleTest(LauncherTestCase):
    def test_quick_restarts_keep_the_port(self):
        # The page's origin holds the port: another port would hide its stored data.
        session = self.session()
        prefix = session.prefix_copy(fixture="healthy")
        for _ in range(10):
            launcher = session.start(prefix, session.fixture_environment())
            session.press(session.wait_for_window(launcher.pid), "ctrl+q")
            self.assertEqual(launcher.wait(10), 0)
        self.assertEqual([entry["port"] for entry in session.records("listening")], [3210] * 10)
        session.assert_nothing_left()

    def test_stubborn_server_never_runs_beside_the_next(self):
        # Ctrl+Q: the request, the forced stop's SIGTERM, 3 s later SIGKILL to
        # the server's group; only then does the launcher end. The next start,
        # at once, runs its server alone; SIGTERM ends it the same way.
        session = self.session()
        prefix = session.prefix_copy(fixture=STUBBORN)
        env = session.fixture_environment(STUBBORN)
        counter = ServerCounter(session)
        self.addCleanup(counter.stop)
        first = session.start(prefix, env)
        session.press(session.wait_for_window(first.pid), "ctrl+q")
        self.assertEqual(first.wait(20), 0)
        second = session.start(prefix, env)
        session.wait_for_window(second.pid)
        second.signal(signal.SIGTERM)
        self.assertEqual(second.wait(10), 0)
        self.assertEqual(counter.stop(), 1, "two servers ran at once")
        self.assertEqual(len(session.records("start")), 2)
        self.assertEqual(session.server_log().count(KILLED), 2)
        session.assert_nothing_left(timeout=1)

    def kill_launcher_leaving_its_server(self, session, modes):
        """Starts a launcher on the fixture server in these modes and kills it
        with SIGKILL once its window shows, which leaves the server only its
        parent-death SIGTERM; returns (prefix, environment, server pid)."""
        prefix = session.prefix_copy(fixture=modes)
        env = session.fixture_environment(modes)
        first = session.start(prefix, env)
        session.wait_for_window(first.pid)
        server = session.server_pid(first)
        first.signal(signal.SIGKILL)
        self.assertEqual(first.wait(5), -signal.SIGKILL)
        wait_until(lambda: session.records("signal"), 5, "the parent-death signal")
        return prefix, env, server

    def test_server_that_outlived_its_launcher_keeps_the_next_off_its_data(self):
        # This server ignores its parent-death SIGTERM: it still holds the data's lock.
        session = self.session()
        access = session.accessibility()
        prefix, env, server = self.kill_launcher_leaving_its_server(session, STUBBORN)

        second = session.start(prefix, env)
        alert = access.wait_for(second.pid, "alert")
        self.assertEqual(access.labels(alert), ["Kalvento", EARLIER_SERVER])
        session.press(session.wait_for_window(second.pid), "Return")
        self.assertEqual(second.wait(10), 1)
        self.assertEqual([entry["pid"] for entry in session.records("start")], [server])
        self.assertEqual(session.server_log().count("--- Start Kalvento"), 1)
        os.kill(server, signal.SIGKILL)
        session.assert_nothing_left()

    def test_a_start_right_after_a_killed_launcher_waits_for_its_ending_server(self):
        # The killed launcher's server takes a second and a half over its
        # parent-death SIGTERM; a start at once waits for it and then runs
        # its own server, never beside it.
        session = self.session()
        counter = ServerCounter(session)
        self.addCleanup(counter.stop)
        prefix, env, server = self.kill_launcher_leaving_its_server(
            session, "healthy,sigterm-delay=1500")

        second = session.start(prefix, env)
        session.wait_for_window(second.pid)
        starts = [entry["pid"] for entry in session.records("start")]
        self.assertEqual(starts[0], server)
        self.assertEqual(len(starts), 2)
        second.signal(signal.SIGTERM)
        self.assertEqual(second.wait(10), 0)
        self.assertEqual(counter.stop(), 1, "two servers ran at once")
        session.assert_nothing_left(timeout=3)

    def test_what_the_server_writes_while_it_ends_is_logged(self):
        # On SIGTERM the server logs ten steps over 300 ms, then exits 0.
        session = self.session()
        modes = "healthy,sigterm-steps=10"
        launcher = session.start_fixture(modes)
        session.wait_for_window(launcher.pid)
        server = session.server_pid(launcher)
        launcher.signal(signal.SIGTERM)
        self.assertEqual(launcher.wait(10), 0)
        lines = session.server_log().splitlines()
        self.assertEqual([line for line in lines if line.startswith("afsluitstap")],
                         [f"afsluitstap {step} van 10" for step in range(1, 11)])
        self.assertEqual([(entry["pid"], entry["code"]) for entry in session.records("exit")],
                         [(server, 0)])
        session.assert_nothing_left(timeout=1)

    def test_another_storage_root_runs_side_by_side(self):
        # One instance per storage root: another root is another administration.
        session = self.session()
        prefix = session.prefix_copy(fixture="healthy")
        env = session.fixture_environment()
        other_root = session.path("andere-administratie")
        other_env = {**env, "ADMIN_DESKTOP_STORAGE_ROOT": other_root}
        first = session.start(prefix, env)
        first_window = session.wait_for_window(first.pid)
        second = session.start(prefix, other_env)
        second_window = session.wait_for_window(second.pid)
        self.assertTrue(first.running())
        # Both windows name the one desktop file (its StartupWMClass).
        for window in (first_window, second_window):
            self.assertIn('"nl.kalvento.Kalvento"', subprocess.run(
                ["xprop", "-display", session.display, "-id", str(window), "WM_CLASS"],
                capture_output=True, text=True, check=True).stdout)
        # The first server holds 3210, so the second gets the next port.
        servers = {entry["pid"]: entry for entry in session.records("start")}
        self.assertEqual(
            sorted((servers[entry["pid"]]["env"]["ADMIN_DATA_DIR"], entry["port"])
                   for entry in session.records("listening")),
            sorted([(os.path.join(session.storage_root, "data"), 3210),
                    (os.path.join(other_root, "data"), 3211)]))

        # Either root, started again, still reaches the instance that has it.
        for again_env in ({**env, "ADMIN_DESKTOP_STORAGE_ROOT": other_root + "/"}, env):
            again = session.start(prefix, again_env)
            self.assertEqual(again.wait(10), 0)
        self.assertEqual(len(session.records("start")), 2)

        for launcher, window in ((first, first_window), (second, second_window)):
            session.press(window, "ctrl+q")
            self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def test_started_with_standard_descriptors_closed(self):
        # The session bus's socket must not become "stderr".
        session = self.session()
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment(), standard_fds_closed=True)
        window = session.wait_for_window(launcher.pid)
        self.assertEqual(len(session.records("listening")), 1)
        for descriptor in range(3):
            self.assertEqual(os.readlink(f"/proc/{launcher.pid}/fd/{descriptor}"), "/dev/null")
        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def test_log_file_is_the_owners_alone(self):
        session = self.session()
        launcher = session.start(session.prefix_copy(fixture="healthy"),
                                 session.fixture_environment(), umask=0o022)
        window = session.wait_for_window(launcher.pid)
        log = os.path.join(session.storage_root, "logs", "server.log")
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)
        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()
