"""Without a session bus two launchers cannot find each other: the storage
lock keeps the second from starting a server on the same data."""

from kalvento_e2e import LauncherTestCase

ALREADY_RUNNING = "Kalvento kon niet worden gestart.\n\nKalvento is al gestart."


class WithoutSessionBusTest(LauncherTestCase):
    def test_second_launcher_on_the_same_data_refuses(self):
        # The session's bus serves only accessibility, which the launchers
        # reach through the display; they themselves get no session bus.
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy")
        env = session.fixture_environment()
        first = session.start(prefix, env, session_bus=False)
        frame = access.wait_for(first.pid, "frame", "Kalvento", showing=True)

        second = session.start(prefix, env, session_bus=False)
        alert = access.wait_for(second.pid, "alert")
        self.assertEqual(access.labels(alert), ["Kalvento", ALREADY_RUNNING])
        # Return takes the alert's default button, OK.
        session.press(session.wait_for_window(second.pid), "Return")
        self.assertEqual(second.wait(10), 0)

        starts = [start["ppid"] for start in session.records("start")]
        self.assertEqual(starts, [first.pid], "only the first launcher started a server")
        self.assertEqual(session.server_log().count("--- Start Kalvento"), 1)
        self.assertTrue(first.running())
        self.assertTrue(access.showing(frame))

        session.press(session.wait_for_window(first.pid), "ctrl+q")
        self.assertEqual(first.wait(10), 0)
        session.assert_nothing_left()
