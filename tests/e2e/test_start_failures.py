"""A start that cannot succeed: one alert, OK, and the launcher ends without
ever showing its window or starting a server."""

from kalvento_e2e import LauncherTestCase

INCOMPLETE = "De programmabestanden zijn onvolledig. Installeer Kalvento opnieuw."
NO_PORT = "Geen vrije lokale poort gevonden tussen 3210 en 3219."

# name: (how the session is spoiled, returning the prefix to start; the reason shown)
CASES = {
    "missing_runtime": (lambda session: session.prefix_copy(without_runtime=True), INCOMPLETE),
    "all_ports_taken": (lambda session: session.hold_ports(), NO_PORT),
}


class StartFailureTest(LauncherTestCase):
    def check_start_failure(self, spoil, reason):
        session = self.session()
        access = session.accessibility()
        launcher = session.start(spoil(session))

        alert = access.wait_for(launcher.pid, "alert")
        self.assertEqual(access.labels(alert),
                         ["Kalvento", "Kalvento kon niet worden gestart.\n\n" + reason])
        self.assertEqual([button.name for button in access.find(alert, "push button")], ["OK"])
        # The alert is all there is: no main window behind it.
        self.assertEqual(access.find(access.application(launcher.pid), "frame"), [])
        windows = session.windows(launcher.pid)
        self.assertEqual(len(windows), 1)
        _, _, width, height = session.geometry(windows[0])
        self.assertTrue(width < 900 and height < 640, f"a {width}x{height} window is no alert")

        # A terminal, or the journal, has the reason too.
        with open(launcher.output) as output:
            self.assertIn("Kalvento kon niet worden gestart.\n\n" + reason + "\n", output.read())

        access.press(alert, "push button", "OK")
        self.assertEqual(launcher.wait(10), 1, "a start that failed is no success")
        self.assertNotIn("--- Start Kalvento", session.server_log())
        session.assert_nothing_left()


def _case(spoil, reason):
    return lambda self: self.check_start_failure(spoil, reason)


for _name, (_spoil, _reason) in CASES.items():
    setattr(StartFailureTest, f"test_{_name}", _case(_spoil, _reason))
