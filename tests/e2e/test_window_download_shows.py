"""What the window shows of downloads and of documents the view shows itself:
the bar of running downloads and its cancel, a window that keeps answering
while a 1 GiB download is checked against its digest, the PDF viewer's Save,
Ctrl+S and the document bar, a data: export, and a download link the server
sends to another site. The links are those of the web fixture's
"Downloadproeven" page (tests/fixtures/web_fixture.js)."""

import os
import statistics
import time

from kalvento_e2e import LauncherTestCase, holds_for, wait_until

DONE = "Download vanuit het appvenster voltooid."
FAILED = "Download vanuit het appvenster mislukt: "
TEST_PAGE = "Downloadproeven"


class DownloadShowsTest(LauncherTestCase):
    def start(self, **options):
        session = self.session(**options)
        downloads = os.path.join(session.home, "Downloads")
        os.makedirs(downloads)
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="", script="web_fixture.js")
        launcher = session.start(prefix, {"KALVENTO_WEB_PAGE": "downloads"})
        page = access.wait_for(launcher.pid, "document web", TEST_PAGE)
        return session, access, launcher, page, downloads

    def quit(self, session, launcher):
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(15), 0)
        session.assert_nothing_left()

    def progress_bar(self, access, launcher, name):
        return access.wait_for(launcher.pid, "progress bar", name, showing=True)

    def test_running_downloads_show_their_name_and_progress_and_cancel_removes_them(self):
        session, access, launcher, page, downloads = self.start(notifications=True)
        # 40 MiB over 10 s with its length, and one without a length.
        access.press(page, "link", "Langzaam (CSV)")
        slow = self.progress_bar(access, launcher, "langzaam.csv")
        access.press(page, "link", "Zonder lengte (CSV)")
        stream = self.progress_bar(access, launcher, "stroom.csv")
        first = wait_until(lambda: slow.queryValue().currentValue or None, 10,
                           "the first bytes")
        wait_until(lambda: slow.queryValue().currentValue > first + 0.05, 10, "more bytes")
        row = access.labels(slow.parent)
        print(f"the bar's rows: {row}, {access.labels(stream.parent)}")
        self.assertEqual(row[0], "langzaam.csv")
        self.assertRegex(row[1], r"^\d+,\d (kB|MB) van 41,9 MB$")
        self.assertEqual(access.labels(stream.parent)[0], "stroom.csv")
        self.assertNotIn(" van ", access.labels(stream.parent)[1])
        # Links that became downloads leave the page as it was: no document bar.
        self.assertEqual(access.find(access.application(launcher.pid), "push button",
                                     "Terug naar Kalvento", showing=True), [])
        session.screenshot(session.wait_for_window(launcher.pid), "download-bar.png")

        access.press(slow.parent, "push button", "Download van langzaam.csv annuleren")
        wait_until(lambda: not access.find(access.application(launcher.pid), "progress bar",
                                           "langzaam.csv", showing=True), 5, "its row to go")
        self.assertTrue(access.showing(stream))
        access.press(stream.parent, "push button", "Download van stroom.csv annuleren")
        wait_until(lambda: not access.find(access.application(launcher.pid), "progress bar",
                                           showing=True), 5, "the bar to go")
        self.assertEqual(os.listdir(downloads), [])
        log = session.server_log()
        self.assertEqual(log.count("Download van langzaam.csv geannuleerd."), 1)
        self.assertEqual(log.count("Download van stroom.csv geannuleerd."), 1)
        self.assertNotIn(FAILED, log)
        self.assertEqual(access.top_levels(launcher.pid, "alert"), [])
        self.assertEqual(session.notifications(), [])
        # Nothing runs: the quit asks nothing.
        self.quit(session, launcher)

    def test_the_window_answers_throughout_the_check_of_a_1_gib_download(self):
        session, access, launcher, page, downloads = self.start()
        # A call the application's main loop answers (GDBus answers Peer.Ping on a thread of
        # its own, whatever the main loop does): its exported actions.
        name = session.application_name(launcher.pid)
        path = "/" + name.replace(".", "/")
        bus = session.bus()

        def timed(interface, method):
            started = time.monotonic()
            bus.call_blocking(name, path, interface, method, "", [], timeout=10)
            return time.monotonic() - started

        def checking():
            """The engine has finished: the file is whole in its private folder, under its
            name, no longer the engine's temporary one."""
            for entry in os.listdir(downloads):
                if not entry.startswith(".kalvento-download-"):
                    continue
                staged = os.path.join(downloads, entry)
                try:
                    return (os.path.getsize(os.path.join(staged, "groot.bin")) == 1 << 30 and
                            not os.path.exists(os.path.join(staged, "groot.bin.wkdownload")))
                except OSError:
                    return False
            return False

        access.press(page, "link", "Groot (1 GiB)")
        started = time.monotonic()
        answers, pings = [], []
        check_began = None
        while DONE not in session.server_log():
            self.assertLess(time.monotonic() - started, 100, "the download never landed")
            if check_began is None and checking():
                check_began = time.monotonic()
            if check_began is not None:
                answers.append(timed("org.gtk.Actions", "List"))
                pings.append(timed("org.freedesktop.DBus.Peer", "Ping"))
            time.sleep(0.02)
        check_seconds = time.monotonic() - check_began
        print(f"transfer {check_began - started:.1f} s, check {check_seconds:.1f} s; "
              f"org.gtk.Actions.List: {len(answers)} calls, median "
              f"{statistics.median(answers) * 1000:.1f} ms, slowest {max(answers) * 1000:.1f} ms; "
              f"Peer.Ping: median {statistics.median(pings) * 1000:.1f} ms, slowest "
              f"{max(pings) * 1000:.1f} ms")
        self.assertGreater(len(answers), 10, "the check took a moment")
        self.assertLess(max(answers), 0.1)
        self.assertEqual(os.listdir(downloads), ["groot.bin"])
        self.assertEqual(os.path.getsize(os.path.join(downloads, "groot.bin")), 1 << 30)
        os.unlink(os.path.join(downloads, "groot.bin"))
        self.quit(session, launcher)

    def test_the_viewers_save_ctrl_s_and_the_bar_save_the_invoice_and_the_bar_goes_back(self):
        session, access, launcher, page, downloads = self.start(notifications=True)
        served = session.window_request(launcher, "/test/factuur.pdf")[2]
        access.press(page, "link", "Factuur (PDF)")
        back = access.wait_for(launcher.pid, "push button", "Terug naar Kalvento", showing=True)
        access.wait_for(launcher.pid, "push button", "Opslaan", showing=True)
        session.screenshot(session.wait_for_window(launcher.pid), "document-bar.png")

        # The engine's own viewer: its Save button, clicked as a user clicks it.
        save = wait_until(lambda: next(
            (node for node in access.find(access.application(launcher.pid), "push button",
                                          showing=True)
             if node.name in ("Save", "Download")), None), 20, "the viewer's Save button")
        extents = save.queryComponent().getExtents(access.pyatspi.DESKTOP_COORDS)
        session.xdotool("mousemove", str(extents.x + extents.width // 2),
                        str(extents.y + extents.height // 2), "click", "1")
        saved = os.path.join(downloads, "factuur.pdf")
        wait_until(lambda: os.path.exists(saved) and not any(
            entry.startswith(".kalvento-download-") for entry in os.listdir(downloads)), 10,
                   "the invoice to land")
        with open(saved, "rb") as landed:
            self.assertEqual(landed.read(), served)
        notice = session.wait_for_notification("Download voltooid")
        self.assertEqual(notice["body"], "factuur.pdf staat in Downloads.")

        # Ctrl+S, and the bar's own button: the usual "name 2.ext" rule.
        session.press(session.wait_for_window(launcher.pid), "ctrl+s")
        wait_until(lambda: os.path.exists(os.path.join(downloads, "factuur 2.pdf")), 10,
                   "the second save")
        access.press(access.application(launcher.pid), "push button", "Opslaan")
        wait_until(lambda: sorted(os.listdir(downloads)) ==
                   ["factuur 2.pdf", "factuur 3.pdf", "factuur.pdf"], 10, "the third save")
        wait_until(lambda: session.server_log().count(DONE) == 3, 10, "three log lines")
        for name in os.listdir(downloads):
            with open(os.path.join(downloads, name), "rb") as landed:
                self.assertEqual(landed.read(), served, name)

        access.press(back.parent, "push button", "Terug naar Kalvento")
        access.wait_for(launcher.pid, "document web", TEST_PAGE)
        wait_until(lambda: not access.showing(back), 5, "the document bar to go")
        self.assertNotIn(FAILED, session.server_log())
        self.assertEqual(access.top_levels(launcher.pid, "alert"), [])
        self.quit(session, launcher)

    def test_a_data_export_is_saved_and_a_data_page_stays_refused(self):
        session, access, launcher, page, downloads = self.start()
        access.press(page, "push button", "Pagina (data:)")
        access.press(page, "push button", "Exporteren (data:)")
        session.wait_for_log(DONE)
        wait_until(lambda: os.listdir(downloads) == ["download.csv"], 5, "the export")
        with open(os.path.join(downloads, "download.csv")) as export:
            self.assertEqual(export.read(), "datum;bedrag\n2024-01-01;12,50\n")
        self.assertTrue(holds_for(lambda: os.listdir(downloads) == ["download.csv"], 1.0))
        self.assertEqual(session.server_log().count(DONE), 1)
        self.assertEqual([document.name for document in
                          access.find(access.application(launcher.pid), "document web")],
                         [TEST_PAGE, "Kader"])
        self.assertEqual(session.opened(), [])
        self.quit(session, launcher)

    def test_a_download_link_the_server_sends_elsewhere_goes_to_the_browser_without_an_alert(self):
        asked = self.other_site()

        session, access, launcher, page, downloads = self.start()
        access.press(page, "link", "Rapport via een omleiding")
        target = "http://127.0.0.1:8080/rapport.csv"
        wait_until(lambda: session.opened() == [target], 10, "the browser to get it")
        session.wait_for_log("Download vanuit het appvenster verwijst naar een andere site en is "
                             f"aan de browser gegeven: {target}")
        self.assertTrue(holds_for(lambda: not access.top_levels(launcher.pid, "alert"), 2.0))
        self.assertNotIn(FAILED, session.server_log())
        self.assertEqual(os.listdir(downloads), [])
        self.assertEqual(asked, [], "the window fetched nothing of the other site")
        self.quit(session, launcher)
