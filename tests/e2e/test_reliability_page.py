"""A hostile page in the launcher's own window (tests/fixtures/hostile_page.js):
it tries to leave for other schemes, opens windows by the thousand, suggests
download names meant to escape the Downloads folder, and raises alert after
alert. The window keeps the page, the desktop gets only web addresses, files
land only in Downloads, and the launcher keeps answering."""

import collections
import json
import os
import time

from kalvento_e2e import BASE_URL, SCREEN, LauncherTestCase, holds_for, rss_mib, wait_until

# Handlers that must never be asked: the recorder catches them too.
LEAK_KINDS = ("x-scheme-handler/file", "x-scheme-handler/javascript", "x-scheme-handler/foo",
              "x-scheme-handler/data", "x-scheme-handler/blob", "x-scheme-handler/about",
              "text/plain", "text/html", "application/octet-stream")

TITLE = "Vijandige pagina"
RETURN = 0xFF0D
DOWNLOAD_FAILED = "Het bestand kon niet worden gedownload.\n\n"

# (suggested name, the name it is saved under; None: it fails). The engine
# turns path separators and control characters into safe names before the
# launcher reserves one; a name with nothing left falls back to the address's
# last segment, here the index of the download.
DOWNLOADS = [
    ("map/naam.txt", "naam.txt"),
    ("../ontsnapt.txt", "ontsnapt.txt"),
    ("/etc/ontsnapt-absoluut", "ontsnapt-absoluut"),
    ("..", "3"),
    ("regel\x01een\ntwee\x1b[31m\x7f.txt", "regel_een_twee_[31m_.txt"),
    ("rapporten", "rapporten 2"),  # a folder of that name exists
    ("bestaand.txt", "bestaand 2.txt"),  # a file of that name exists
    # The engine first writes to the name plus ".wkdownload": 244 bytes is the
    # longest name that leaves it room below the 255 a file name may have.
    ("b" * 240 + ".txt", "b" * 240 + ".txt"),
    ("c" * 241 + ".txt", None),
    ("a" * 296 + ".txt", None),  # 300 bytes
]


class HostilePageTest(LauncherTestCase):
    def start(self, page, accessibility=True, prepare=None, **env):
        session = self.session()
        session.also_record(*LEAK_KINDS)
        if prepare is not None:
            prepare(session)
        access = session.accessibility() if accessibility else None
        prefix = session.prefix_copy(fixture="healthy", script="hostile_page.js")
        launcher = session.start(prefix, {**session.fixture_environment(),
                                          "KALVENTO_HOSTILE": page, **env})
        return session, access, launcher

    def quit(self, session, launcher):
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def test_navigations_to_other_schemes(self):
        session, access, launcher = self.start("navigations")
        page = access.wait_for(launcher.pid, "document web", TITLE)

        # The frame's location, a link, a form and a subframe, to file:,
        # javascript:, foo:, data: and blob: -- then one web address.
        result = session.page_report("navigations")
        self.assertEqual((result["href"], result["title"], result["errors"]),
                         (BASE_URL + "/", TITLE, []))
        control = ["https://example.org/controle-navigatie"]
        wait_until(lambda: session.opened() == control, 5, "the web address to be handed out")

        # From a click: window.open and target=_blank links to the same.
        access.press(page, "push button", "Vensters openen")
        self.assertEqual(session.page_report("popups")["errors"], [])
        control.append("https://example.org/controle-venster")
        wait_until(lambda: session.opened() == control, 5, "the second web address")
        self.assertTrue(holds_for(lambda: session.opened() == control, 1.0), session.opened())

        # The page stays; its subframes hold nothing but their empty documents.
        documents = access.find(access.application(launcher.pid), "document web")
        self.assertEqual([document.name for document in documents if document.name], [TITLE])
        self.assertEqual(len(session.windows(launcher.pid, name=".")), 1)
        # javascript: addresses run in the page itself, like any script of it.
        print(f"javascript: addresses that ran: {result['ranJavascript']}")
        self.quit(session, launcher)

    def test_window_open_loop(self):
        calls = 1000
        session, access, launcher = self.start("popups", KALVENTO_HOSTILE_COUNT=str(calls))
        page = access.wait_for(launcher.pid, "document web", TITLE)
        window = session.wait_for_window(launcher.pid)
        probe = session.responsiveness_probe(launcher.pid)
        access.press(page, "push button", "Vensters openen")

        slowest, peak = 0.0, 0.0
        started = time.monotonic()
        while not session.records("report"):
            slowest = max(slowest, probe())
            peak = max(peak, rss_mib(launcher.pid))
            self.assertEqual(session.windows(launcher.pid, name="."), [window], "one window")
            self.assertLess(time.monotonic() - started, 90,
                            f"{len(session.opened())} opened so far")
            time.sleep(0.2)
        result = session.page_report("popups")
        self.assertEqual((result["calls"], result["nullReturns"]), (calls, calls),
                         "the page never gets a window object")

        # Asked for: the allowed kinds are every tenth call, from index 0, 1 and 2.
        asked = collections.Counter()
        for index in range(calls):
            asked[("https://example.org/zelfde", f"http://example.org/venster/{index}",
                   f"{BASE_URL}/venster/{index}", None)[min(index % 10, 3)]] += 1
        del asked[None]
        wait_until(lambda: len(session.opened()) >= sum(asked.values()), 20,
                   "the allowed addresses to be handed out")
        self.assertTrue(holds_for(lambda: len(session.opened()) == sum(asked.values()), 1.0))
        opened = collections.Counter(session.opened())
        self.assertEqual(opened - asked, collections.Counter(), "nothing beyond what was asked")
        self.assertLess(slowest, 1.0, "the launcher answers during the loop")
        self.assertLess(peak, 300)
        print(f"window.open: {sum(opened.values())} of {calls} calls handed out in "
              f"{result['ms']} ms, slowest answer {slowest * 1000:.0f} ms, peak RSS {peak:.0f} MiB")
        self.assertEqual(len(access.find(access.application(launcher.pid), "frame")), 1)
        self.quit(session, launcher)

    def test_download_names(self):
        def prepare(session):
            os.makedirs(os.path.join(session.home, "Downloads", "rapporten"))
            with open(os.path.join(session.home, "Downloads", "bestaand.txt"), "w") as existing:
                existing.write("origineel\n")
        names = [suggested for suggested, _ in DOWNLOADS]
        session, access, launcher = self.start("downloads", prepare=prepare,
                                               KALVENTO_HOSTILE_NAMES=json.dumps(names))
        downloads = os.path.join(session.home, "Downloads")

        failures = [suggested for suggested, name in DOWNLOADS if name is None]
        # Failures at once give nested alerts: an answered one stays on screen
        # until every one opened after it is answered too.
        answered = []

        def next_alert():
            waiting = [alert for alert in access.top_levels(launcher.pid, "alert")
                       if alert not in answered and not gone(access, alert)]
            return waiting[-1:]
        while len(answered) < len(failures):
            alert = wait_until(next_alert, 20, f"failure alert {len(answered) + 1}")[0]
            self.assertEqual(access.labels(alert),
                             ["Kalvento", DOWNLOAD_FAILED + "File name too long"])
            access.press(alert, "push button", "OK")
            answered.append(alert)
        wait_until(lambda: all(gone(access, alert) for alert in answered), 5,
                   "the alerts to close")
        self.assertTrue(holds_for(lambda: not access.top_levels(launcher.pid, "alert"), 1.0),
                        "one alert per failed download")
        wait_until(lambda: session.server_log().count("Download vanuit het appvenster")
                   == len(names), 10, "every download's log line")
        self.assertEqual(session.server_log().count("Download vanuit het appvenster voltooid."),
                         len(names) - len(failures))
        self.assertEqual(session.server_log().count(
            "Download vanuit het appvenster mislukt: File name too long"), len(failures))

        saved = {name: f"inhoud {index}\n" for index, (_, name) in enumerate(DOWNLOADS) if name}
        found = {}
        for entry in os.scandir(downloads):
            if entry.is_file(follow_symlinks=False):
                with open(entry.path) as content:
                    found[entry.name] = content.read()
            else:
                found[entry.name] = "folder" if entry.is_dir(follow_symlinks=False) else "other"
        self.assertEqual(found, {**saved, "bestaand.txt": "origineel\n", "rapporten": "folder"})
        self.assertEqual(os.listdir(os.path.join(downloads, "rapporten")), [])
        # Nothing landed beside or above Downloads, nor at an absolute path.
        self.assertFalse(os.path.exists("/etc/ontsnapt-absoluut"))
        ours = ("ontsnapt", "naam", "aaaa", "bbbb", "cccc")
        escaped = [os.path.join(folder, name) for folder, _, files in os.walk(session.root)
                   for name in files
                   if os.path.commonpath([folder, downloads]) != downloads and
                   any(part in name for part in ours)]
        self.assertEqual(escaped, [])
        self.quit(session, launcher)

    def test_thousands_of_dialogs(self):
        total = 2000
        # No libatspi here: it would subscribe to every dialog's events and
        # halve the pace. The dialogs are seen as X windows, the answers counted
        # by the page.
        session, _access, launcher = self.start("dialogs", accessibility=False,
                                                KALVENTO_HOSTILE_COUNT=str(total))
        window = session.wait_for_window(launcher.pid)
        probe = session.responsiveness_probe(launcher.pid)
        wait_until(lambda: len(session.windows(launcher.pid, name=".")) == 2, 20, "a first dialog")
        keyboard = session.x11.keyboard()
        self.addCleanup(keyboard.close)

        # The dialogs open centred on the window, under the pointer: without a
        # window manager the keys go there. A key between two dialogs reaches
        # the page, which has nothing to do with it.
        def answered():
            found = [entry["body"]["answered"] for entry in session.records("report")]
            return max(found, default=0)
        presses, slowest, peak = 0, 0.0, 0.0
        first = rss_mib(launcher.pid)
        started = time.monotonic()
        while answered() < total:
            for _ in range(25):
                keyboard.tap(RETURN)
                presses += 1
                time.sleep(0.002)
            if presses % 500 == 0:
                slowest = max(slowest, probe())
                peak = max(peak, rss_mib(launcher.pid))
                self.assertLessEqual(len(session.windows(launcher.pid, name=".")), 2,
                                     "one dialog at a time")
            # Generous: the suite's other sessions share the machine.
            self.assertLess(time.monotonic() - started, 240, f"{answered()} answered so far")
        self.assertTrue(holds_for(lambda: session.windows(launcher.pid, name=".") == [window], 1.0),
                        "no dialog is left once the page is done")
        self.assertEqual(answered(), total)
        self.assertGreaterEqual(presses, total)
        self.assertLess(slowest, 1.0)
        self.assertLess(peak, 300)
        print(f"dialogs: {total} answered in {time.monotonic() - started:.1f} s with {presses} "
              f"keys, slowest answer {slowest * 1000:.0f} ms, RSS {first:.0f} MiB at the first "
              f"dialog, peak {peak:.0f} MiB")
        self.quit(session, launcher)

    def test_a_mebibyte_of_text_in_a_page_dialog_keeps_it_on_screen(self):
        # alert(), confirm() and prompt() with 1 MiB of text: a run of 5000
        # characters without a break, then lines. Every 0.05 s the test asks
        # the launcher's main loop a question over the accessibility bus.
        session, access, launcher = self.start("long-dialogs")
        page = access.wait_for(launcher.pid, "document web", TITLE)
        probe = session.responsiveness_probe(launcher.pid)
        screen_width, screen_height = (int(part) for part in SCREEN.split("x")[:2])

        def timed_probe():
            started = time.monotonic()
            try:
                return probe()
            except Exception:  # no answer within the probe's own 10 s
                return time.monotonic() - started

        def inside_the_screen(node):
            box = node.queryComponent().getExtents(0)
            return (box.x >= 0 and box.y >= 0 and box.x + box.width <= screen_width and
                    box.y + box.height <= screen_height)

        rows = [  # the page's button, the dialog's button pressed, what the page gets
            ("Lange melding", "alert", "OK", "gesloten"),
            ("Lange vraag", "confirm", "Bevestigen", True),
            ("Lange invoer", "prompt", "OK", "Jansen"),
        ]
        for label, stage, button, answer in rows:
            with self.subTest(stage):
                session.start_action(access.find(page, "push button", label)[0])
                slowest, shown = 0.0, None
                started = time.monotonic()
                # From the click until a second after the dialog shows.
                while shown is None or time.monotonic() - shown < 1.0:
                    slowest = max(slowest, timed_probe())
                    if shown is None and access.top_level(launcher.pid, "alert") is not None:
                        shown = time.monotonic()
                    self.assertLess(time.monotonic() - started, 60,
                                    f"no dialog yet; slowest answer {slowest:.1f} s")
                    time.sleep(0.05)
                alert = access.top_level(launcher.pid, "alert")
                box = alert.queryComponent().getExtents(0)
                print(f"{stage}: {box.width}x{box.height} at {box.x},{box.y}, slowest answer "
                      f"{slowest * 1000:.0f} ms, shown {shown - started:.1f} s after the click")
                self.assertTrue(inside_the_screen(alert), (box.x, box.y, box.width, box.height))
                buttons = access.find(alert, "push button")
                self.assertTrue(buttons)
                self.assertTrue(all(inside_the_screen(node) for node in buttons))
                texts = [node.queryText().getText(0, -1) for node in access.find(alert, "text")]
                shown_text = [text for text in texts if text.startswith("Begin van de lange")]
                self.assertEqual(len(shown_text), 1, texts)
                self.assertTrue(shown_text[0].endswith("\u2026"), shown_text[0][-40:])
                self.assertLess(slowest, 0.5, "the launcher answers while the dialog comes")
                access.press(alert, "push button", button)
                self.assertEqual(session.page_report(stage)["answer"], answer)
                wait_until(lambda: access.top_level(launcher.pid, "alert") is None, 5,
                           "the dialog to close")
        self.quit(session, launcher)


def gone(access, node):
    try:
        return not access.showing(node)
    except Exception:  # an accessible whose window is destroyed
        return True
