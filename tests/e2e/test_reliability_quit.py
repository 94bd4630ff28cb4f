"""The ways out: the desktop's own Quit of the application, and the page's say
before a quit."""

import os
import shutil
import signal
import time

from kalvento_e2e import LauncherTestCase, command_line, descendants, holds_for, wait_until

# What a desktop gives a start it makes, to find the start's window by: a
# startup id on X11, an activation token on Wayland.
FIRST_START = {"DESKTOP_STARTUP_ID": "eerste-start_TIME1000",
               "XDG_ACTIVATION_TOKEN": "eerste-token"}
LATER_START = {"DESKTOP_STARTUP_ID": "tweede-start_TIME2000",
               "XDG_ACTIVATION_TOKEN": "tweede-token"}


class QuitTest(LauncherTestCase):
    def test_the_desktops_quit_action_stops_gracefully(self):
        # The shell's Quit (GNOME's dash and app menu) activates the
        # application's exported "quit", typically with the window closed.
        session = self.session()
        launcher, frame = session.start_showing()
        session.hide_window(launcher, frame)

        session.activate_application_action(launcher.pid, "quit")
        self.assert_quit_cleanly(session, launcher)

    def test_a_start_while_quitting_starts_kalvento_again_after_the_quit(self):
        # The server accepts its shutdown request but stays: the quit takes the
        # 5 s wait and the forced stop. Kalvento is started again meanwhile; the
        # quitting instance gets that start, and must not lose it.
        modes = "healthy,shutdown-keep-running"
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture=modes)
        launcher = session.start(prefix, session.fixture_environment(modes))
        access.wait_for(launcher.pid, "document web", "Kalvento")
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        wait_until(lambda: [request for request in session.records("request")
                            if request["url"] == "/api/system/shutdown"], 10,
                   "the shutdown request")
        second = session.start(prefix, session.fixture_environment(modes))
        self.assertEqual(second.wait(10), 0)

        # The same process starts anew once its server has gone, with one server at a time.
        wait_until(lambda: len(session.records("start")) == 2, 20, "a second start")
        first_exit, second_start = session.records("exit")[0], session.records("start")[1]
        self.assertEqual(first_exit["code"], 0)
        self.assertLessEqual(first_exit["time"], second_start["time"])
        self.assertIn("De lokale server reageerde niet op het afsluitverzoek", session.server_log())
        access.wait_for(launcher.pid, "document web", "Kalvento", timeout=20)
        self.assertEqual([entry["port"] for entry in session.records("listening")], [3210, 3210])
        session.activate_application_action(launcher.pid, "quit")
        self.assertEqual(launcher.wait(15), 0)
        session.assert_nothing_left()

    def quit_and_start_again(self, session, access, launcher, start_again, during_quit=None):
        """Ctrl+Q on a server that accepts its shutdown request but stays, so
        the quit takes the 5 s wait and the forced stop; during_quit runs once
        the request is in, then start_again() makes the second start, which
        the quitting instance gets. Returns once the same process shows the
        page again."""
        access.wait_for(launcher.pid, "document web", "Kalvento")
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        wait_until(lambda: self.shutdown_requests(session), 10, "the shutdown request")
        if during_quit is not None:
            during_quit()
        self.assertEqual(start_again().wait(10), 0)
        wait_until(lambda: len(session.records("start")) == 2, 20, "a second start")
        access.wait_for(launcher.pid, "document web", "Kalvento", timeout=20)
        exit_record = session.records("exit")[0]
        print(f"the new page within {time.time() - exit_record['time'] / 1000:.1f} s "
              "of the first server's exit")

    def test_a_start_while_quitting_runs_the_new_program_with_the_later_starts_id(self):
        modes = "healthy,shutdown-keep-running"
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture=modes)
        program = os.path.join(prefix, "bin", "kalvento")
        environment = session.fixture_environment(modes)
        launcher = session.start(prefix, {**environment, **FIRST_START})

        def upgrade():
            # A package manager puts the new program in place: a new file renamed over the old.
            shutil.copy2(program, program + ".nieuw")
            os.rename(program + ".nieuw", program)
        self.quit_and_start_again(session, access, launcher,
                                  lambda: session.start(prefix, {**environment, **LATER_START}),
                                  during_quit=upgrade)

        # The same process, now the new program from its own path.
        self.assertEqual(os.readlink(f"/proc/{launcher.pid}/exe"), program)
        running, installed = os.stat(f"/proc/{launcher.pid}/exe"), os.stat(program)
        self.assertEqual((running.st_dev, running.st_ino), (installed.st_dev, installed.st_ino))
        # The desktop finds the new window by the later start's id; the first
        # start's are spent. The token goes along where the later start's own
        # GTK passes it on (Debian 12's passes only the startup id).
        started_with = session.start_environment(launcher.pid)
        self.assertEqual(started_with.get("DESKTOP_STARTUP_ID"), LATER_START["DESKTOP_STARTUP_ID"])
        self.assertIn(started_with.get("XDG_ACTIVATION_TOKEN"),
                      (None, LATER_START["XDG_ACTIVATION_TOKEN"]))
        first_exit, second_start = session.records("exit")[0], session.records("start")[1]
        self.assertEqual(first_exit["code"], 0)
        self.assertLessEqual(first_exit["time"], second_start["time"])
        session.activate_application_action(launcher.pid, "quit")
        self.assertEqual(launcher.wait(15), 0)
        session.assert_nothing_left()

    def start_by_link(self):
        """Kalvento started by its name on PATH, through a link to one of two
        installed versions, on a server that accepts its shutdown request but
        stays. Returns the session, its accessibility, both versions' prefixes
        (the link's first), the link, the environment and the launcher."""
        modes = "healthy,shutdown-keep-running"
        session = self.session()
        access = session.accessibility()
        old, new = session.prefix_copy(fixture=modes), session.prefix_copy(fixture=modes)
        links = session.path("bin")
        os.makedirs(links)
        link = os.path.join(links, "kalvento")
        os.symlink(os.path.join(old, "bin", "kalvento"), link)
        environment = {**session.fixture_environment(modes),
                       "PATH": links + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}
        launcher = session.start(env=environment, program="kalvento")
        return session, access, old, new, link, environment, launcher

    def test_a_start_while_quitting_runs_what_its_name_leads_to_now(self):
        # Started by its name on PATH, through a link to one installed version
        # (as packages that keep versions side by side install it); the upgrade
        # points the link at the new version and removes the old one while the
        # quit runs.
        session, access, old, new, link, environment, launcher = self.start_by_link()

        def upgrade():
            os.symlink(os.path.join(new, "bin", "kalvento"), link + ".nieuw")
            os.rename(link + ".nieuw", link)
            shutil.rmtree(old)
        self.quit_and_start_again(
            session, access, launcher,
            lambda: session.start(env=environment, program="kalvento"), during_quit=upgrade)

        self.assertEqual(os.readlink(f"/proc/{launcher.pid}/exe"),
                         os.path.join(new, "bin", "kalvento"))
        # Its server is the new version's too.
        second_start = session.records("start")[1]
        self.assertTrue(second_start["argv"][1].startswith(new + os.sep), second_start["argv"])
        session.activate_application_action(launcher.pid, "quit")
        self.assertEqual(launcher.wait(15), 0)
        session.assert_nothing_left()

    def test_a_start_while_quitting_whose_program_has_gone_says_so_and_fails(self):
        # The upgrade removes the program the link led to and puts no other there.
        session, access, old, other, _, environment, launcher = self.start_by_link()
        access.wait_for(launcher.pid, "document web", "Kalvento")
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        wait_until(lambda: self.shutdown_requests(session), 10, "the shutdown request")
        shutil.rmtree(old)
        self.assertEqual(session.start(other, environment).wait(10), 0)
        self.assertEqual(launcher.wait(20), 1)
        with open(launcher.output, errors="replace") as output:
            self.assertIn("Kalvento kon niet opnieuw worden gestart: ", output.read())
        session.assert_nothing_left()

    @staticmethod
    def dialog_window(session, launcher):
        """The X window of the one dialog on the launcher's window: of the
        two mapped, the smaller."""
        def two():
            windows = session.windows(launcher.pid, name=".")
            return windows if len(windows) == 2 else None
        windows = wait_until(two, 5, "the window and its dialog")
        return min(windows, key=lambda window: session.geometry(window)[2] *
                   session.geometry(window)[3])

    def test_ctrl_q_in_a_page_alert_quits(self):
        # alert() after alert(): Ctrl+Q typed into the alert, as a user stuck
        # in front of it does.
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy", script="hostile_page.js")
        launcher = session.start(prefix, {**session.fixture_environment(),
                                          "KALVENTO_HOSTILE": "dialogs"})
        alert = wait_until(lambda: access.top_level(launcher.pid, "alert"), 20, "the first alert")
        self.assertEqual(access.labels(alert), ["Kalvento", "Melding 1"])
        dialog = self.dialog_window(session, launcher)
        started = time.monotonic()
        session.press(dialog, "ctrl+q")
        self.assert_quit_cleanly(session, launcher)
        print(f"Ctrl+Q in the alert to the launcher's exit: {time.monotonic() - started:.1f} s")
        # The page let go at once: no waiting for a page that does not answer.
        self.assertNotIn("De pagina reageerde niet op het afsluiten", session.server_log())

    def test_a_quit_answers_the_pages_question_and_the_page_still_has_its_say(self):
        # A guarded field with text, and a confirm() up; the status menu's quit.
        session = self.session(watcher=True)
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy", script="hostile_page.js")
        launcher = session.start(prefix, {**session.fixture_environment(),
                                          "KALVENTO_HOSTILE": "guarded-dialogs"})
        page = access.wait_for(launcher.pid, "document web", "Vijandige pagina")
        window, _field = self.type_into_the_guarded_field(session, access, launcher)

        def reports(stage):
            return [entry["body"] for entry in session.records("report")
                    if entry["body"].get("stage") == stage]

        def alert_saying(text):
            for alert in access.top_levels(launcher.pid, "alert"):
                try:
                    if access.showing(alert) and any(text in label
                                                     for label in access.labels(alert)):
                        return alert
                except Exception:  # gone meanwhile
                    continue
            return None

        session.start_action(access.find(page, "push button", "Vragen")[0])
        wait_until(lambda: alert_saying("Doorgaan met boeken?"), 10, "the page's confirm")
        session.status_item().click("Afsluiten")

        # The confirm is answered as cancelled, and what the page asks during
        # the quit is answered so at once, unseen; then the page's guard asks.
        question = wait_until(lambda: alert_saying("wilt verlaten"), 10, "the page's question")
        self.assertEqual([report["answer"] for report in reports("confirm")], [False])
        wait_until(lambda: reports("alert"), 5, "the page's last report")
        self.assertEqual([report["answer"] for report in reports("prompt")], [None])
        self.assertIsNone(alert_saying("Doorgaan met boeken?"))

        # Staying: the page asks again as before, and Ctrl+Q in its dialog quits.
        access.press(question, "push button", "Blijven")
        self.assertTrue(holds_for(lambda: launcher.running(), 1.0))
        self.assertEqual(self.shutdown_requests(session), [])
        session.start_action(access.find(page, "push button", "Vragen")[0])
        wait_until(lambda: alert_saying("Doorgaan met boeken?"), 10, "the confirm again")
        session.press(self.dialog_window(session, launcher), "ctrl+q")
        access.press(wait_until(lambda: alert_saying("wilt verlaten"), 10, "the question again"),
                     "push button", "Verlaten")
        self.assert_quit_cleanly(session, launcher)

    def start_guarded(self):
        session = self.session(watcher=True)
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment("healthy,guarded"))
        access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        return session, access, launcher, page

    def shutdown_requests(self, session):
        return [request for request in session.records("request")
                if request["url"] == "/api/system/shutdown"]

    def type_into_the_guarded_field(self, session, access, launcher):
        window = session.wait_for_window(launcher.pid)
        field = session.type_into(access, launcher.pid, window, "Notitie", "Factuur 12")
        return window, field

    def test_a_guarded_page_is_asked_before_the_quit(self):
        session, access, launcher, page = self.start_guarded()
        window, field = self.type_into_the_guarded_field(session, access, launcher)

        def question():
            for alert in access.top_levels(launcher.pid, "alert"):
                if any("wilt verlaten" in label for label in access.labels(alert)):
                    return alert
            return None

        # Ctrl+Q: the page's question comes, and nothing has stopped yet.
        session.press(window, "ctrl+q")
        alert = wait_until(question, 10, "the page's question")
        self.assertEqual(access.labels(alert)[0], "Bevestig deze handeling")
        # A second quit while it is asked (the status menu's) asks nothing more.
        session.status_item().click("Afsluiten")
        self.assertTrue(holds_for(
            lambda: len(access.top_levels(launcher.pid, "alert")) == 1 and launcher.running(),
            1.0))

        # Staying cancels the whole quit: launcher, server, page and input stay.
        access.press(alert, "push button", "Blijven")
        self.assertTrue(holds_for(lambda: launcher.running() and not question(), 2.0))
        self.assertEqual(self.shutdown_requests(session), [])
        self.assertEqual(session.records("exit"), [])
        self.assertEqual(field.queryText().getText(0, -1), "Factuur 12")

        # The quit entries work again, also with the window closed to the tray:
        # the window comes back with the question. Leaving quits gracefully.
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        session.request_close(window)
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        session.status_item().click("Afsluiten")
        alert = wait_until(question, 10, "the page's question again")
        self.assertTrue(access.showing(frame))
        access.press(alert, "push button", "Verlaten")
        self.assert_quit_cleanly(session, launcher)

    def test_a_hung_page_does_not_hold_the_quit(self):
        # A page with a guard and input must be asked; its engine answers nothing.
        session, access, launcher, page = self.start_guarded()
        window, _field = self.type_into_the_guarded_field(session, access, launcher)
        engines = [pid for pid in descendants(launcher.pid)
                   if "WebKitWebProcess" in command_line(pid)]
        self.assertTrue(engines)
        for pid in engines:
            os.kill(pid, signal.SIGSTOP)
        try:
            session.press(window, "ctrl+q")
            self.assertEqual(launcher.wait(15), 0)
        finally:
            for pid in engines:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
        self.assertEqual(len(self.shutdown_requests(session)), 1)
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        session.assert_nothing_left()

    def test_the_desktops_quit_while_starting(self):
        # No page yet to ask: the stop goes on at once.
        session = self.session()
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment("healthy-after=60000"))
        wait_until(lambda: [request for request in session.records("request")
                            if request["url"] == "/api/health"], 15, "the first health check")
        session.activate_application_action(launcher.pid, "quit")
        self.assert_quit_cleanly(session, launcher)
        self.assertEqual(session.windows(), [])

    STILL_RUNNING = "Kalvento blijft actief"

    def start_and_close(self, **options):
        session = self.session(notifications=True, **options)
        launcher, frame = session.start_showing()
        session.hide_window(launcher, frame)
        return session, session.accessibility(), launcher, frame

    def test_without_a_tray_closing_leaves_a_notification_with_the_way_back(self):
        # No StatusNotifier host and no XEmbed tray, as on stock GNOME.
        session, access, launcher, frame = self.start_and_close()
        notice = session.wait_for_notification(self.STILL_RUNNING)
        self.assertEqual(notice["body"],
                         "Het venster is gesloten, maar Kalvento draait nog op de achtergrond.")
        self.assertEqual(notice["actions"], [["default", ""], ["app.open", "Venster openen"],
                                             ["app.quit", "Afsluiten"]])
        self.assertEqual(notice["hints"].get("desktop-entry"), session.application_name(launcher.pid))

        session.invoke_notification_action(notice["id"], "app.open")
        wait_until(lambda: access.showing(frame), 5, "the window to show again")
        # Once per run: closing again sends nothing more.
        session.request_close(session.wait_for_window(launcher.pid))
        wait_until(lambda: not access.showing(frame), 5, "the window to hide again")
        self.assertTrue(holds_for(lambda: len(session.notifications()) == 1, 1.5))
        session.activate_application_action(launcher.pid, "quit")
        self.assert_quit_cleanly(session, launcher)

    def test_without_a_tray_hiding_leaves_the_same_notification(self):
        # "Verberg Kalvento" hides the window as closing does, and leaves the
        # same way back; once per run, whichever came first.
        session = self.session(notifications=True)
        access = session.accessibility()
        launcher, frame = session.start_showing()
        access.press(frame, "menu item", "Verberg Kalvento")
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        notice = session.wait_for_notification(self.STILL_RUNNING)
        self.assertEqual(notice["actions"], [["default", ""], ["app.open", "Venster openen"],
                                             ["app.quit", "Afsluiten"]])

        session.invoke_notification_action(notice["id"], "app.open")
        wait_until(lambda: access.showing(frame), 5, "the window to show again")
        session.hide_window(launcher, frame)
        self.assertTrue(holds_for(lambda: len(session.notifications()) == 1, 1.5))
        session.activate_application_action(launcher.pid, "quit")
        self.assert_quit_cleanly(session, launcher)

    def test_without_a_tray_the_notifications_quit_stops_gracefully(self):
        session, _access, launcher, _frame = self.start_and_close()
        notice = session.wait_for_notification(self.STILL_RUNNING)
        session.invoke_notification_action(notice["id"], "app.quit")
        self.assert_quit_cleanly(session, launcher)

    def test_a_watcher_without_a_host_still_leaves_a_notification(self):
        # The watcher takes the item, which the library calls connected, but
        # nothing shows it.
        session, _access, launcher, _frame = self.start_and_close(watcher=True, tray_host=False)
        session.status_item()
        session.wait_for_notification(self.STILL_RUNNING)
        session.activate_application_action(launcher.pid, "quit")
        self.assert_quit_cleanly(session, launcher)

    def test_a_host_that_comes_later_shows_the_item(self):
        session = self.session(notifications=True, watcher=True, tray_host=False)
        launcher, frame = session.start_showing()
        item = session.status_item()
        session.register_tray_host(launcher.pid)
        session.hide_window(launcher, frame)
        self.assertTrue(holds_for(lambda: not session.notifications(), 1.5))
        item.click("Afsluiten")
        self.assert_quit_cleanly(session, launcher)

    def test_with_a_tray_closing_and_hiding_send_no_notification(self):
        session, access, launcher, frame = self.start_and_close(watcher=True)
        session.status_item().click("Administratie openen")
        wait_until(lambda: access.showing(frame), 5, "the window to show again")
        access.press(frame, "menu item", "Verberg Kalvento")
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        self.assertTrue(holds_for(lambda: not session.notifications(), 1.5))
        session.status_item().click("Afsluiten")
        self.assert_quit_cleanly(session, launcher)
        self.assertEqual(session.notifications(), [])
