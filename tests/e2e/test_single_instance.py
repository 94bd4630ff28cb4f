"""Without a session bus two launchers cannot find each other: the storage
lock keeps the second from starting a server on the same data, also once a
sync tool or a cleanup has replaced the lock files."""

import os
import signal

from kalvento_e2e import LauncherTestCase, wait_until

ALREADY_RUNNING = "Kalvento kon niet worden gestart.\n\nKalvento is al gestart."
EARLIER_SERVER = ("Kalvento kon niet worden gestart.\n\n"
                  "Een eerdere Kalvento-server draait nog. Probeer het straks opnieuw of start "
                  "de computer opnieuw op.")
LOCK_FILES = ("kalvento.lock", "server.lock")


def replace_lock_files(session, how):
    """As a sync tool does (a copy renamed over each) or a cleanup (removed)."""
    for name in LOCK_FILES:
        path = os.path.join(session.storage_root, name)
        if how == "renamed over":
            with open(path + ".sync-tmp", "w"):
                pass
            os.replace(path + ".sync-tmp", path)
        else:
            os.remove(path)


class WithoutSessionBusTest(LauncherTestCase):
    def assert_refused(self, session, access, prefix, env, text, how=None):
        """A later launcher on the same data shows the alert with text and, after
        Return (the alert's default, OK), exits 1: it did not start."""
        later = session.start(prefix, env, session_bus=False)
        alert = access.wait_for(later.pid, "alert")
        self.assertEqual(access.labels(alert), ["Kalvento", text], how)
        session.press(session.wait_for_window(later.pid), "Return")
        self.assertEqual(later.wait(10), 1)

    def test_second_launcher_on_the_same_data_refuses(self):
        # The session's bus serves only accessibility, which the launchers
        # reach through the display; they themselves get no session bus.
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy")
        env = session.fixture_environment()
        first = session.start(prefix, env, session_bus=False)
        frame = access.wait_for(first.pid, "frame", "Kalvento", showing=True)

        self.assert_refused(session, access, prefix, env, ALREADY_RUNNING)

        starts = [start["ppid"] for start in session.records("start")]
        self.assertEqual(starts, [first.pid], "only the first launcher started a server")
        self.assertEqual(session.server_log().count("--- Start Kalvento"), 1)
        self.assertTrue(first.running())
        self.assertTrue(access.showing(frame))

        session.press(session.wait_for_window(first.pid), "ctrl+q")
        self.assertEqual(first.wait(10), 0)
        session.assert_nothing_left()

    def test_lock_files_replaced_while_it_runs_still_keep_a_second_launcher_out(self):
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy")
        env = session.fixture_environment()
        first = session.start(prefix, env, session_bus=False)
        frame = access.wait_for(first.pid, "frame", "Kalvento", showing=True)

        for how in ("renamed over", "removed"):
            replace_lock_files(session, how)
            self.assert_refused(session, access, prefix, env, ALREADY_RUNNING, how)

        self.assertEqual([start["ppid"] for start in session.records("start")], [first.pid])
        self.assertTrue(access.showing(frame))
        session.press(session.wait_for_window(first.pid), "ctrl+q")
        self.assert_quit_cleanly(session, first)

    def test_a_server_that_outlived_its_launcher_holds_its_data_after_the_locks_were_replaced(
            self):
        # Neither the shutdown request nor a signal ends this server, and its
        # launcher is killed: the server alone still holds the data.
        session = self.session()
        access = session.accessibility()
        modes = "healthy,ignore-shutdown,ignore-signals"
        prefix = session.prefix_copy(fixture=modes)
        env = session.fixture_environment(modes)
        first = session.start(prefix, env, session_bus=False)
        session.wait_for_window(first.pid)
        server = session.server_pid(first)
        first.signal(signal.SIGKILL)
        self.assertEqual(first.wait(5), -signal.SIGKILL)
        wait_until(lambda: session.records("signal"), 5, "the parent-death signal")
        replace_lock_files(session, "renamed over")

        self.assert_refused(session, access, prefix, env, EARLIER_SERVER)
        self.assertEqual([entry["pid"] for entry in session.records("start")], [server])
        os.kill(server, signal.SIGKILL)
        session.assert_nothing_left()
