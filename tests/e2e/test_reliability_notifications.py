"""The application actions a download notification's clicks arrive as
(`notification-open`, `notification-show-item`) are exported on the session
bus, where any program can call them. They act only on the opaque targets the
launcher put into its own notifications: an address, or a target of the other
action, hands nothing to the desktop. A downloaded file that can run code gets
a notification that only ever shows it in its folder."""

import json
import os
import subprocess

from kalvento_e2e import LauncherTestCase, holds_for, wait_until

# Every handler an address could reach on this desktop: the recorder catches them.
HANDLED = ("text/plain", "text/csv", "application/octet-stream", "application/x-shellscript",
           "application/x-desktop", "x-scheme-handler/file", "x-scheme-handler/smb")
DONE = "Download voltooid"
WHY = " Kalvento opent het niet: het kan een programma starten."


class NotificationActionsTest(LauncherTestCase):
    def start(self, names):
        session = self.session(notifications=True)
        session.also_record(*HANDLED)
        shown = session.start_file_manager()
        os.makedirs(os.path.join(session.home, "Downloads"))
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy", script="hostile_page.js")
        launcher = session.start(prefix, {**session.fixture_environment(),
                                          "KALVENTO_HOSTILE": "downloads",
                                          "KALVENTO_HOSTILE_NAMES": json.dumps(names)})
        notices = wait_until(lambda: len(session.notifications()) == len(names) and
                             session.notifications(), 20, "a notification per download")
        return session, access, launcher, shown, notices

    def quit(self, session, launcher):
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def test_only_the_targets_the_launcher_issued_are_acted_on(self):
        session, access, launcher, shown, (notice,) = self.start(["boekingen.csv"])
        saved = os.path.join(session.home, "Downloads", "boekingen.csv")
        actions = {label: key for key, label in notice["actions"]}
        show_target = actions["Map tonen"].split("::", 1)[1]
        self.assertRegex(show_target, r"^[0-9a-f]{32}$")
        self.assertNotIn(saved, json.dumps(notice), "the file's address stays in the launcher")

        forged = ["'file:///etc/passwd'", "'smb://server/share'", "'file://" + saved + "'",
                  "'" + "0" * 32 + "'", "''"]
        for action in ("notification-open", "notification-show-item"):
            for target in forged:
                session.activate_application_action(launcher.pid, action, f"<{target}>")
        # The show-item target of the notice does not open the file.
        session.activate_application_action(launcher.pid, "notification-open",
                                            f"<'{show_target}'>")
        # No target, or one of another type: GLib refuses the call itself.
        for target in (None, "<42>", f"<['{show_target}']>"):
            with self.assertRaises(subprocess.CalledProcessError):
                session.activate_application_action(launcher.pid, "notification-show-item",
                                                    target)
        self.assertTrue(holds_for(lambda: session.opened() == [] and shown() == [], 1.0),
                        (session.opened(), shown()))
        self.assertEqual(access.top_levels(launcher.pid, "alert"), [])
        self.assertNotIn("Openen van", session.server_log())

        # The notice's own clicks still work.
        session.invoke_notification_action(notice["id"], "default")
        wait_until(lambda: session.opened() == [saved], 10, "the file to be opened")
        session.activate_application_action(launcher.pid, "notification-show-item",
                                            f"<'{show_target}'>")
        wait_until(lambda: [call["uris"] for call in shown()] == [["file://" + saved]], 10,
                   "the file to be shown in its folder")
        self.assertTrue(holds_for(lambda: session.opened() == [saved], 0.5), session.opened())
        self.quit(session, launcher)
        self.assert_no_warnings_of_ours(session, ("CRITICAL", "WARNING"))

    def test_a_downloaded_program_is_only_shown_in_its_folder(self):
        # By name, and by content under a name that says nothing.
        names = ["starter.desktop", "installeer.sh", ["rapport", "#!/bin/sh\necho hallo\n"]]
        session, access, launcher, shown, notices = self.start(names)
        downloads = os.path.join(session.home, "Downloads")
        by_body = {notice["body"]: notice for notice in notices}
        for name in ("starter.desktop", "installeer.sh", "rapport"):
            with self.subTest(name=name):
                notice = by_body[f"{name} staat in Downloads.{WHY}"]
                self.assertEqual([label for _, label in notice["actions"]], ["", "Map tonen"])
                self.assertFalse([key for key, _ in notice["actions"]
                                  if key.startswith("app.notification-open")])
                calls = len(shown())
                session.invoke_notification_action(notice["id"], "default")
                wait_until(lambda: len(shown()) == calls + 1, 10, "the file manager")
                self.assertEqual(shown()[-1]["uris"], ["file://" + os.path.join(downloads, name)])
        self.assertTrue(holds_for(lambda: session.opened() == [], 1.0), session.opened())
        self.quit(session, launcher)
