"""The ways out: the desktop's own Quit of the application, and the page's say
before a quit."""

from kalvento_e2e import LauncherTestCase, wait_until


class QuitTest(LauncherTestCase):
    def test_the_desktops_quit_action_stops_gracefully(self):
        # The shell's Quit (GNOME's dash and app menu) activates the
        # application's exported "quit", typically with the window closed.
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment())
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        session.request_close(session.wait_for_window(launcher.pid))
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")

        session.activate_application_action(launcher.pid, "quit")
        self.assert_quit_cleanly(session, launcher)
