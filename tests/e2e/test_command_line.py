"""The command line: --help and --version answer at once, without a display,
a session bus or a server; every other argument is ignored."""

import os
import subprocess

from kalvento_e2e import MARKER, PREFIX, LauncherTestCase, wait_until


class CommandLineTest(LauncherTestCase):
    def test_help_and_version_start_nothing(self):
        session = self.session()
        # As from a terminal without any desktop: no display, no bus to reach.
        env = {key: value for key, value in session.environment({MARKER: session.marker}).items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND")}
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={session.path('no-bus')}"
        kalvento = os.path.join(PREFIX, "bin", "kalvento")
        version = r"^Kalvento \d+\.\d+\.\d+\n\Z"
        for arguments, answered in ((["--version"], version),
                                    (["--help"], r"^Gebruik: kalvento \[--help \| --version\]\n"),
                                    (["bestand.csv", "--version", "--help"], version)):
            answer = subprocess.run([kalvento, *arguments], env=env, cwd=session.home,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    timeout=10)
            self.assertEqual((answer.returncode, answer.stderr), (0, ""), arguments)
            self.assertRegex(answer.stdout, answered)
        self.assertIn("--version  de versie tonen en stoppen", subprocess.run(
            [kalvento, "--help"], env=env, capture_output=True, text=True, timeout=10).stdout)
        # An answer that could not be written is a failure, as for any command-line tool.
        with open("/dev/full", "w") as full:
            self.assertEqual(subprocess.run([kalvento, "--version"], env=env, stdout=full,
                                            stderr=subprocess.DEVNULL, timeout=10).returncode, 1)
        # Nothing was prepared, started or left.
        self.assertFalse(os.path.exists(session.storage_root))
        self.assertFalse(os.path.exists(os.path.join(session.xdg["XDG_STATE_HOME"], "Kalvento")))
        session.assert_nothing_left(timeout=1)

    def test_other_arguments_are_ignored(self):
        session = self.session()
        access = session.accessibility()
        launcher = session.start(session.prefix_copy(fixture="healthy"),
                                 session.fixture_environment(),
                                 arguments=["-h", "--onbekend", "http://127.0.0.1:3210/"])
        access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        wait_until(lambda: session.records("listening"), 10, "the server")
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assert_quit_cleanly(session, launcher)
