"""A signal ends the launcher the plain way: the server gets SIGTERM, not a
shutdown request, and nothing is left running."""

import signal

from kalvento_e2e import LauncherTestCase, wait_until


class TerminationTest(LauncherTestCase):
    def test_sigterm_stops_the_server_without_a_request(self):
        session = self.session()
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment())
        session.wait_for_window(launcher.pid)
        server = session.records("start")[0]["pid"]

        launcher.signal(signal.SIGTERM)
        self.assertEqual(launcher.wait(10), 0)
        wait_until(lambda: session.records("exit"), 5, "the server's exit")
        self.assertEqual([(entry["pid"], entry["signal"]) for entry in session.records("signal")],
                         [(server, "SIGTERM")])
        self.assertEqual([request for request in session.records("request")
                          if request["url"] == "/api/system/shutdown"], [])
        self.assertNotIn("afsluitverzoek", session.server_log())
        self.assertNotIn("onverwacht", session.server_log())
        session.assert_nothing_left()
