"""Downloads and links from the window over the sample server: a finished
download tells the desktop where it went, and the context menu's items say
what they do. The cases that need transfers of their own (held halfway, cut
off, with a wrong digest, from another site) click the links of the
"Downloadproeven" page of tests/fixtures/web_fixture.js."""

import base64
import hashlib
import os

from kalvento_e2e import BASE_URL, LauncherTestCase, holds_for, wait_until

DONE = "Download vanuit het appvenster voltooid."
FAILED = "Download vanuit het appvenster mislukt: "
NOT_DOWNLOADED = "Het bestand kon niet worden gedownload.\n\n"
TEST_PAGE = "Downloadproeven"
STOCK_NEW_WINDOW = ("Open Link in New Window", "Open Image in New Window",
                    "Open Frame in New Window", "Open Video in New Window",
                    "Open Audio in New Window")


class WindowDownloadsTest(LauncherTestCase):
    def start(self, downloads_folder=True, test_page=False, **options):
        """test_page: the web fixture's page of test downloads in place of the
        sample page."""
        session = self.session(**options)
        if options.get("handlers", True):
            session.also_record("text/csv", "application/octet-stream")
        downloads = os.path.join(session.home, "Downloads")
        if downloads_folder:
            os.makedirs(downloads)
        access = session.accessibility()
        if test_page:
            prefix = session.prefix_copy(fixture="", script="web_fixture.js")
            launcher = session.start(prefix, {"KALVENTO_WEB_PAGE": "downloads"})
        else:
            launcher = session.start()
        page = access.wait_for(launcher.pid, "document web", TEST_PAGE if test_page else "Kalvento")
        return session, access, launcher, page, downloads

    def answer_failure(self, access, launcher, reason):
        """Waits for the download-failure alert, checks its reason, answers OK."""
        alert = wait_until(lambda: access.top_level(launcher.pid, "alert"), 10,
                           "the download-failure alert")
        self.assertEqual(access.labels(alert), ["Kalvento", NOT_DOWNLOADED + reason])
        access.press(alert, "push button", "OK")
        wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5, "the alert to close")

    def quit(self, session, launcher):
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def test_a_finished_download_is_notified_and_its_actions_open_it(self):
        session, access, launcher, page, downloads = self.start(notifications=True)
        access.press(page, "link", "Boekingen (CSV)")
        notice = session.wait_for_notification("Download voltooid")
        saved = os.path.join(downloads, "boekingen.csv")
        self.assertEqual(notice["body"], "boekingen.csv staat in Downloads.")
        self.assertTrue(os.path.isfile(saved))
        self.assertEqual(os.listdir(downloads), ["boekingen.csv"])
        self.assertEqual(session.server_log().count(DONE), 1)
        # The server sends the bytes' digest, and the saved file matches it.
        _status, headers, _body = session.window_request(launcher, "/export/boekingen.csv")
        digest = headers["Content-Digest"]
        with open(saved, "rb") as content:
            actual = base64.b64encode(hashlib.sha256(content.read()).digest()).decode()
        self.assertEqual(digest, f"sha-256=:{actual}:")

        # A click on the notice opens the file with its default application;
        # "Map tonen" shows its folder (no file manager offers FileManager1 here).
        actions = {label: key for key, label in notice["actions"]}
        self.assertIn("default", actions.values())
        self.assertIn("Map tonen", actions)
        session.invoke_notification_action(notice["id"], "default")
        wait_until(lambda: session.opened() == [saved], 10, "the file to be opened")
        # A click ends a notice: the button is tried on the next download's.
        access.press(page, "link", "Boekingen (CSV)")
        second = wait_until(lambda: next((entry for entry in session.notifications()
                                          if entry["id"] != notice["id"]), None),
                            10, "the second download's notice")
        self.assertEqual(second["body"], "boekingen 2.csv staat in Downloads.")
        second_actions = {label: key for key, label in second["actions"]}
        session.invoke_notification_action(second["id"], second_actions["Map tonen"])
        wait_until(lambda: session.opened() == [saved, downloads], 10, "its folder to be shown")
        # Started with the user's environment, as the menu's handlers are.
        self.assertFalse([line for line in session.handler_environment()
                          if line.startswith("WEBKIT_SKIA_ENABLE_CPU_RENDERING=")])
        self.assertEqual(access.top_levels(launcher.pid, "alert"), [])
        self.quit(session, launcher)

    def test_without_a_notification_service_a_download_still_just_works(self):
        session, access, launcher, page, downloads = self.start(notifications=False)
        access.press(page, "link", "Boekingen (CSV)")
        session.wait_for_log(DONE)
        self.assertEqual(os.listdir(downloads), ["boekingen.csv"])
        self.assertTrue(holds_for(lambda: not access.top_levels(launcher.pid, "alert"), 1.0))
        self.quit(session, launcher)
        # Not even a warning on the terminal.
        with open(launcher.output) as output:
            self.assertNotIn("notification", output.read().lower())

    def context_menu(self, session, access, launcher, page, link_name, item_name):
        """Right-clicks the page's link and returns the menu's item of that
        name, and the labels of all its items."""
        link = access.find(page, "link", link_name)[0]
        extents = link.queryComponent().getExtents(access.pyatspi.DESKTOP_COORDS)
        session.xdotool("mousemove", str(extents.x + extents.width // 2),
                        str(extents.y + extents.height // 2), "click", "3")
        item = access.wait_for(launcher.pid, "menu item", item_name, showing=True)
        return item, [node.name for node in access.find(item.parent, "menu item")]

    def test_the_context_menu_of_an_external_link_opens_it_in_the_browser(self):
        session, access, launcher, page, _ = self.start()
        item, labels = self.context_menu(session, access, launcher, page, "example.org",
                                         "Openen in browser")
        print(f"context menu of an external link: {labels}")
        for stock in STOCK_NEW_WINDOW + ("Download Linked File", "Inspect Element"):
            self.assertNotIn(stock, labels)
        self.assertEqual(labels.count("Openen in browser"), 1)
        self.assertTrue(item.queryAction().doAction(0))
        wait_until(lambda: session.opened() == ["https://example.org/"], 10,
                   "the address to reach the default browser")
        self.assertTrue(holds_for(lambda: session.opened() == ["https://example.org/"], 1.0))
        # The window stays on the app's page.
        self.assertEqual([document.name for document in
                          access.find(access.application(launcher.pid), "document web")],
                         ["Kalvento"])
        self.quit(session, launcher)

    def test_the_context_menu_of_a_frame_opens_it_in_the_browser(self):
        session, access, launcher, page, _ = self.start(test_page=True)
        frame = access.wait_for(launcher.pid, "document web", "Kader")
        wait_until(lambda: access.find(frame, "paragraph"), 10, "the frame's text")
        extents = frame.queryComponent().getExtents(access.pyatspi.DESKTOP_COORDS)
        session.xdotool("mousemove", str(extents.x + extents.width // 2),
                        str(extents.y + extents.height // 2), "click", "3")
        item = access.wait_for(launcher.pid, "menu item", "Openen in browser", showing=True)
        labels = [node.name for node in access.find(item.parent, "menu item")]
        print(f"context menu of a frame: {labels}")
        for stock in STOCK_NEW_WINDOW + ("Inspect Element",):
            self.assertNotIn(stock, labels)
        self.assertEqual(labels.count("Openen in browser"), 1)
        self.assertTrue(item.queryAction().doAction(0))
        wait_until(lambda: session.opened() == [BASE_URL + "/test/kader"], 10,
                   "the frame's address to reach the default browser")
        # The window stays on the app's page.
        self.assertTrue(access.find(access.application(launcher.pid), "document web",
                                    TEST_PAGE))
        self.quit(session, launcher)

    def test_the_context_menu_of_a_local_link_downloads_it_as_the_window_does(self):
        session, access, launcher, page, downloads = self.start()
        item, labels = self.context_menu(session, access, launcher, page, "Boekingen (CSV)",
                                         "Download Linked File")
        print(f"context menu of a local link: {labels}")
        self.assertIn("Openen in browser", labels)
        self.assertTrue(item.queryAction().doAction(0))
        session.wait_for_log(DONE)
        self.assertEqual(os.listdir(downloads), ["boekingen.csv"])
        self.assertEqual(session.opened(), [])
        self.quit(session, launcher)

    def test_map_tonen_shows_the_file_in_a_file_manager_that_offers_it(self):
        session, access, launcher, page, downloads = self.start(notifications=True)
        calls = session.start_file_manager()
        access.press(page, "link", "Boekingen (CSV)")
        notice = session.wait_for_notification("Download voltooid")
        actions = {label: key for key, label in notice["actions"]}
        session.invoke_notification_action(notice["id"], actions["Map tonen"])
        shown = wait_until(calls, 10, "the file manager to be asked")
        saved = os.path.join(downloads, "boekingen.csv")
        self.assertEqual(shown, [{"event": "ShowItems", "uris": ["file://" + saved],
                                  "startup_id": ""}])
        self.assertTrue(holds_for(lambda: session.opened() == [], 1.0), session.opened())
        self.quit(session, launcher)

    def test_without_a_file_manager_map_tonen_names_the_folder_it_could_not_open(self):
        session, access, launcher, page, downloads = self.start(notifications=True,
                                                                handlers=False)
        access.press(page, "link", "Boekingen (CSV)")
        notice = session.wait_for_notification("Download voltooid")
        actions = {label: key for key, label in notice["actions"]}
        session.invoke_notification_action(notice["id"], actions["Map tonen"])
        alert = access.wait_for(launcher.pid, "alert", showing=True)
        reason = "Er is geen programma ingesteld dat dit kan openen."
        self.assertEqual(access.labels(alert),
                         ["Kalvento", f"Kalvento kon \u201c{downloads}\u201d niet openen.\n\n{reason}"])
        session.wait_for_log(f"Openen van {downloads} mislukt: {reason}")
        access.press(alert, "push button", "OK")
        wait_until(lambda: not access.top_levels(launcher.pid, "alert"), 5, "the alert to close")
        self.quit(session, launcher)

    def test_a_second_download_of_the_same_name_while_the_first_runs_keeps_both(self):
        session, access, launcher, page, downloads = self.start(test_page=True,
                                                                notifications=True)
        # The server holds each transfer halfway until /test/vrijgeven is asked.
        access.press(page, "link", "Wachten (CSV)")
        wait_until(lambda: "wachten.csv" in os.listdir(downloads), 10, "the first name's reservation")
        access.press(page, "link", "Wachten (CSV)")
        wait_until(lambda: "wachten 2.csv" in os.listdir(downloads), 10,
                   "the second download's own name")
        self.assertNotIn(DONE, session.server_log())
        self.assertEqual(session.window_request(launcher, "/test/vrijgeven")[2], b"2\n",
                         "both transfers were still running")
        wait_until(lambda: session.server_log().count(DONE) == 2, 10, "both downloads to finish")
        wait_until(lambda: len(session.notifications()) == 2, 10, "both notices")
        self.assertEqual(sorted(notice["body"] for notice in session.notifications()),
                         ["wachten 2.csv staat in Downloads.", "wachten.csv staat in Downloads."])
        self.assertEqual(sorted(os.listdir(downloads)), ["wachten 2.csv", "wachten.csv"])
        whole = "datum;omschrijving;bedrag\n" * 400
        for name in os.listdir(downloads):
            with open(os.path.join(downloads, name)) as content:
                self.assertEqual(content.read(), whole, name)
        self.assertNotIn(FAILED, session.server_log())
        self.assertEqual(access.top_levels(launcher.pid, "alert"), [])
        self.quit(session, launcher)

    def test_without_a_downloads_folder_a_download_fails_saying_why(self):
        session, access, launcher, page, downloads = self.start(downloads_folder=False,
                                                                notifications=True)
        reason = ("Er is geen map voor downloads ingesteld, en de map Downloads in de "
                  "thuismap bestaat niet.")
        access.press(page, "link", "Boekingen (CSV)")
        self.answer_failure(access, launcher, reason)
        self.assertEqual(session.server_log().count(FAILED + reason), 1)
        self.assertNotIn(DONE, session.server_log())
        self.assertFalse(os.path.exists(downloads), "no folder made up for it")
        self.assertEqual(session.notifications(), [])
        self.quit(session, launcher)

    def test_a_download_with_a_digest_that_does_not_match_fails_and_leaves_no_file(self):
        session, access, launcher, page, downloads = self.start(test_page=True,
                                                                notifications=True)
        mismatch = ("De inhoud van het bestand komt niet overeen met de controlesom van de "
                    "server; de download is onvolledig of beschadigd.")
        # Cut off before the last chunk (which the engine reports as complete),
        # and whole but with a digest of other bytes.
        for link in ("Afgebroken (chunked)", "Verkeerde controlesom"):
            with self.subTest(link):
                failures = session.server_log().count(FAILED)
                access.press(page, "link", link)
                self.answer_failure(access, launcher, mismatch)
                self.assertEqual(session.server_log().count(FAILED + mismatch), failures + 1)
                self.assertEqual(os.listdir(downloads), [])
        self.assertNotIn(DONE, session.server_log())
        self.assertEqual(session.notifications(), [])
        self.quit(session, launcher)

    def test_another_sites_download_goes_to_the_browser_and_is_not_fetched(self):
        asked = self.other_site()

        session, access, launcher, page, downloads = self.start(test_page=True)
        expected = []
        for link, address in (("Rapport van example.org", "https://example.org/rapport.csv"),
                              ("Rapport van een andere poort",
                               "http://127.0.0.1:8080/rapport.csv")):
            access.press(page, "link", link)
            expected.append(address)
            wait_until(lambda: session.opened() == expected, 10,
                       f"{address} to reach the default browser")
        self.assertTrue(holds_for(lambda: session.opened() == expected, 1.0), session.opened())
        self.assertEqual(asked, [], "the window fetched nothing of the other site")
        self.assertEqual(os.listdir(downloads), [])
        self.assertNotIn("Download vanuit", session.server_log())
        self.assertEqual(access.top_levels(launcher.pid, "alert"), [])
        # The window stays on the page (and its frame).
        self.assertEqual([document.name for document in
                          access.find(access.application(launcher.pid), "document web")],
                         [TEST_PAGE, "Kader"])
        self.quit(session, launcher)
