"""The launcher itself under pressure: killed or signalled at any moment, its
logs folder gone or read-only, its storage on a full file system. It never
leaves a server behind, never crashes over a log line it cannot write, and
still quits cleanly."""

import os
import shutil
import signal
import time
import urllib.error
import urllib.request

import kalvento_e2e
from kalvento_e2e import BASE_URL, LauncherTestCase, holds_for, wait_until

# Second launchers on the same storage root are covered elsewhere:
# test_window (with a session bus: it hands over to the first) and
# test_single_instance (without one: the storage lock refuses it).

SIGNALS = {"sigkill": signal.SIGKILL, "sigterm": signal.SIGTERM, "sighup": signal.SIGHUP}


def request(path):
    try:
        urllib.request.urlopen(BASE_URL + path, timeout=5).read()
    except urllib.error.HTTPError:
        pass


class LauncherFaultTest(LauncherTestCase):
    def check_signal(self, number, while_starting):
        session = self.session()
        access = session.accessibility()
        # Mid-start: the server runs but is not ready for three seconds.
        modes = "healthy-after=3000" if while_starting else "healthy"
        launcher = session.start_fixture(modes)
        server = session.server_pid(launcher)
        if while_starting:
            wait_until(lambda: session.records("request"), 5, "a first health check")
            self.assertEqual(access.find(access.application(launcher.pid), "heading",
                                         "Kalvento testserver"), [])
        else:
            access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)

        launcher.signal(number)
        # SIGKILL leaves no say to the launcher: the kernel's parent-death
        # signal ends the server. The others take the plain terminate path.
        self.assertEqual(launcher.wait(5), -number if number == signal.SIGKILL else 0)
        # The server goes at once. A web process still starting up notices its lost
        # launcher only once it reads its connection, which a busy machine may delay.
        wait_until(lambda: server not in session.leftover_processes(), 1,
                   "the server to end with its launcher")
        session.assert_nothing_left()
        self.assertEqual(session.records("signal")[0]["signal"], "SIGTERM")
        self.assertEqual([(entry["pid"], entry["code"]) for entry in session.records("exit")],
                         [(server, 0)])

    def test_sigterm_while_an_alert_is_up(self):
        # The alert runs a loop of its own; the signal must end it too.
        session = self.session()
        access = session.accessibility()
        launcher = session.start(session.prefix_copy(fixture="exit=1"),
                                 session.fixture_environment("exit=1"))
        access.wait_for(launcher.pid, "alert")
        launcher.signal(signal.SIGTERM)
        self.assertEqual(launcher.wait(5), 0)
        session.assert_nothing_left(timeout=1)

    def start_and_spoil_logs(self, spoil):
        session = self.session()
        access = session.accessibility()
        modes = "healthy,log-requests"
        launcher = session.start_fixture(modes)
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        logs = os.path.join(session.storage_root, "logs")
        session.wait_for_log("GET / 200")
        spoil(logs)
        self.assertFalse(os.access(logs, os.W_OK), "nothing can be written there now")
        before = session.server_log()

        # The server answers and writes a line the launcher can no longer store.
        request("/na-de-schade")
        wait_until(lambda: [entry for entry in session.records("request")
                            if entry["url"] == "/na-de-schade"], 5, "the request")
        self.assertTrue(holds_for(launcher.running, 1.0), "the launcher keeps running")
        self.assertTrue(access.showing(frame))
        self.assertEqual(session.server_log(), before, "the line is dropped")

        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertEqual([entry["code"] for entry in session.records("exit")], [0])
        self.assertEqual(session.server_log(), before)
        session.assert_nothing_left()
        return logs

    def test_logs_folder_deleted_while_running(self):
        logs = self.start_and_spoil_logs(shutil.rmtree)
        self.assertFalse(os.path.exists(logs), "the launcher does not make the folder again")

    def test_logs_folder_read_only_while_running(self):
        as_root = os.geteuid() == 0
        if as_root:
            kalvento_e2e.private_mounts()

        def spoil(logs):
            if as_root:
                # Permission bits do not stop root: the folder is mounted read-only in place.
                kalvento_e2e.bind_read_only(logs)
                self.addCleanup(kalvento_e2e.unmount, logs)
            else:
                os.chmod(logs, 0o500)
                self.addCleanup(os.chmod, logs, 0o700)
        self.start_and_spoil_logs(spoil)

    def full_storage_root(self):
        """A session whose storage root is a 256 KiB file system of its own."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        kalvento_e2e.private_mounts()
        session = self.session()
        kalvento_e2e.mount_tmpfs(session.storage_root, 256 * 1024)
        self.addCleanup(kalvento_e2e.unmount, session.storage_root)
        return session

    def test_storage_full_at_start(self):
        session = self.full_storage_root()
        for folder in ("data", "backups", "logs"):
            os.makedirs(os.path.join(session.storage_root, folder))
        kalvento_e2e.fill_file_system(session.storage_root)
        access = session.accessibility()
        launcher = session.start(session.prefix_copy(fixture="healthy"),
                                 session.fixture_environment())
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        self.assertEqual(session.server_log(), "", "not even the start line fits")
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertFalse(access.showing(frame))
        self.assertEqual([entry["code"] for entry in session.records("exit")], [0])
        session.assert_nothing_left()

    def test_storage_fills_up_while_running(self):
        session = self.full_storage_root()
        access = session.accessibility()
        modes = "healthy,flood=2"  # 2 MiB of output for 256 KiB of room
        launcher = session.start_fixture(modes)
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        # The reader drains the whole flood even though the disk takes none of it.
        wait_until(lambda: session.records("flood"), 15, "the end of the flood")
        time.sleep(0.5)
        log = session.server_log()
        self.assertTrue(log.startswith("--- Start Kalvento"))
        self.assertIn("flood 0000000000 ", log)
        self.assertNotIn("flood done", log)
        self.assertLessEqual(len(log), 256 * 1024)
        self.assertTrue(launcher.running())
        self.assertTrue(access.showing(frame))

        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertEqual([entry["code"] for entry in session.records("exit")], [0])
        session.assert_nothing_left()


def _signal_case(number, while_starting):
    return lambda self: self.check_signal(number, while_starting)


for _name, _number in SIGNALS.items():
    setattr(LauncherFaultTest, f"test_{_name}_while_starting", _signal_case(_number, True))
    setattr(LauncherFaultTest, f"test_{_name}_while_open", _signal_case(_number, False))
