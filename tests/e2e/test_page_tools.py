"""What a user does with a page in the window besides clicking it: print it
(Ctrl+P or the page's own button, through GTK's dialog to a PDF file), find
text in it (Ctrl+F), and type Dutch that the spell checker corrects."""

import os
import subprocess

import kalvento_e2e
from kalvento_e2e import LauncherTestCase, holds_for, wait_until

INVOICE = "Factuur 2024-001"
NOTE = "Een notitie bij deze administratie (met spellingcontrole)"
# A locale without a language of its own: GTK's and WebKit's texts are the
# English ones the cases look for, and the spell checker falls back to Dutch.
PLAIN_LOCALE = {"LANG": "C.UTF-8", "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": ""}


def pdf_text(path):
    """The text of a PDF file, or None while it is missing or incomplete."""
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    result = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True,
                            timeout=30)
    return result.stdout if result.returncode == 0 else None


class PageToolsTest(LauncherTestCase):
    def start(self, prefix=None, env=None):
        session = self.session()
        access = session.accessibility()
        launcher = session.start(prefix, {**PLAIN_LOCALE, **(env or {})})
        return session, access, launcher

    def quit(self, session, launcher):
        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def print_dialogs(self, access, launcher):
        return access.top_levels(launcher.pid, "dialog", "Print")

    def transient_for(self, session, name):
        """The X window a top-level window of that title is attached to."""
        window = wait_until(lambda: session.windows(name=f"^{name}$"), 5, f"the {name} window")[0]
        out = subprocess.run(["xprop", "-display", session.display, "-id", str(window),
                              "WM_TRANSIENT_FOR"], capture_output=True, text=True, timeout=10)
        return int(out.stdout.rsplit(" ", 1)[-1], 16) if "window id" in out.stdout else None

    def print_to_file(self, access, launcher, dialog, target):
        """Chooses GTK's "Print to File" in the print dialog, names the file
        target through its file chooser, and presses Print."""
        # GTK's file printer needs no printer or print service.
        table = access.find(dialog, "table")[0]
        cells = [cell.name for cell in access.find(table, "table cell")]
        table.queryTable().addRowSelection(cells.index("Print to File") // 4)
        output_button = wait_until(
            lambda: [button for button in access.find(dialog, "push button")
                     if button.name.endswith(".pdf")], 5, "the output file button")[0]
        output_button.queryAction().doAction(0)
        chooser = wait_until(lambda: access.top_level(launcher.pid, "file chooser"), 10,
                             "the output file chooser")
        name = [entry for entry in access.find(chooser, "text")
                if entry.queryText().getText(0, -1) == os.path.basename(output_button.name)][0]
        name.queryEditableText().setTextContents(target)
        access.press(chooser, "push button", "Select")
        wait_until(lambda: not access.top_levels(launcher.pid, "file chooser"), 5,
                   "the file chooser to close")
        wait_until(lambda: [button for button in access.find(dialog, "push button")
                            if button.name.endswith(os.path.basename(target))],
                   5, "the chosen file name in the print dialog")
        access.press(dialog, "push button", "Print")

    def test_print_invoice_to_pdf(self):
        session, access, launcher = self.start()
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        access.press(page, "link", INVOICE)
        page = access.wait_for(launcher.pid, "document web", INVOICE)
        window = session.wait_for_window(launcher.pid)

        session.press(window, "ctrl+p")
        dialog = wait_until(lambda: self.print_dialogs(access, launcher), 10, "the print dialog")[0]
        self.assertEqual(self.transient_for(session, "Print"), window)
        target = session.path("factuur.pdf")
        self.print_to_file(access, launcher, dialog, target)

        text = wait_until(lambda: pdf_text(target), 30, "the printed PDF")
        for expected in (INVOICE, "Bakkerij De Korenschoof", "Reiskosten", "Totaal te betalen",
                         "€ 1.075,69"):
            self.assertIn(expected, text)
        # The print style sheet keeps the page's controls off paper.
        self.assertNotIn("Terug naar het begin", text)
        self.assertNotIn("Afdrukken", text)
        self.assertEqual(self.print_dialogs(access, launcher), [])

        # The page's own button opens the same dialog, with the choices kept.
        access.press(page, "push button", "Afdrukken")
        dialog = wait_until(lambda: self.print_dialogs(access, launcher), 10,
                            "the print dialog from the page")[0]
        self.assertTrue([button for button in access.find(dialog, "push button")
                         if button.name.endswith("factuur.pdf")])
        access.press(dialog, "push button", "Cancel")
        wait_until(lambda: not self.print_dialogs(access, launcher), 5, "the dialog to close")
        self.quit(session, launcher)

    def test_print_loop_gives_one_dialog(self):
        session = self.session()
        access = session.accessibility()
        prefix = session.prefix_copy(fixture="healthy", script="hostile_page.js")
        launcher = session.start(prefix, {**PLAIN_LOCALE, **session.fixture_environment(),
                                          "KALVENTO_HOSTILE": "prints"})
        page = access.wait_for(launcher.pid, "document web", "Vijandige pagina")
        access.press(page, "push button", "Afdrukken")

        # The page's five calls return while the dialog is open: one dialog, and
        # the page is not held up by it.
        reported = wait_until(lambda: session.records("report"), 10, "the page's report")
        self.assertEqual(reported[0]["body"]["calls"], 5)
        wait_until(lambda: self.print_dialogs(access, launcher), 10, "the print dialog")
        self.assertTrue(holds_for(lambda: len(self.print_dialogs(access, launcher)) == 1, 1.0))
        access.press(self.print_dialogs(access, launcher)[0], "push button", "Cancel")
        self.assertTrue(holds_for(lambda: not self.print_dialogs(access, launcher), 1.5),
                        "no dialog follows the first")
        self.quit(session, launcher)

    def test_find_in_page(self):
        session, access, launcher = self.start()
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        window = session.wait_for_window(launcher.pid)

        def page_height():
            """The height of the page's view port (the document's scroll pane)."""
            view = page.parent
            view.clear_cache()
            return view.queryComponent().getExtents(access.pyatspi.DESKTOP_COORDS).height
        full = page_height()
        frame = access.top_level(launcher.pid, "frame", "Kalvento")
        self.assertGreater(full, frame.queryComponent().getExtents(0).height - 40,
                           "the closed bar takes no room")

        def status(text):
            return wait_until(lambda: access.find(access.application(launcher.pid), "label",
                                                  text, showing=True),
                              10, f"the find bar to say {text!r}")

        # Case-insensitive, and inside words: "venster" in a link, two buttons and
        # the heading "Dialoogvensters".
        session.press(window, "ctrl+f")
        entry = access.wait_for(launcher.pid, "text", "Zoeken op de pagina", showing=True)
        session.xdotool("type", "--delay", "30", "VENSTER")
        status("4 overeenkomsten")
        self.assertLess(page_height(), full, "the open bar sits above the page")
        # Enter and Ctrl+G step through the matches; the count stays.
        session.xdotool("key", "Return", "ctrl+g", "shift+Return", "ctrl+shift+g")
        status("4 overeenkomsten")

        session.xdotool("type", "--delay", "30", "xyz")
        status("Niet gevonden")
        entry.clear_cache()
        self.assertEqual(entry.description, "Niet gevonden")
        session.xdotool("key", "BackSpace", "BackSpace", "BackSpace")
        status("4 overeenkomsten")
        entry.clear_cache()
        self.assertEqual(entry.description, "")

        # Escape closes the bar, which then takes no room at all.
        session.xdotool("key", "Escape")
        wait_until(lambda: not access.showing(entry), 5, "the find bar to close")
        wait_until(lambda: page_height() == full, 5, "the page to take the whole window")

        # Ctrl+G brings the bar back with the same search.
        session.press(window, "ctrl+g")
        wait_until(lambda: access.showing(entry), 5, "the find bar to open again")
        status("4 overeenkomsten")
        self.quit(session, launcher)

    def context_menu_of_note(self, session, access, launcher, text):
        """Types text into the sample page's note and right-clicks its first
        word; returns the labels of the context menu, then closes it."""
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        window = session.wait_for_window(launcher.pid)
        note = access.find(page, "entry", NOTE)[0]
        note.queryComponent().grabFocus()
        session.xdotool("windowfocus", "--sync", window)
        session.xdotool("key", "ctrl+a", "BackSpace")
        session.xdotool("type", "--delay", "30", text)

        def typed():
            note.clear_cache()
            return note.queryText().getText(0, -1) == text
        wait_until(typed, 10, f"{text!r} in the note")
        x, y, _width, _height = note.queryComponent().getExtents(access.pyatspi.DESKTOP_COORDS)
        session.xdotool("mousemove", x + 15, y + 10, "click", "3")

        def menu():
            return [item.name for item in access.find(access.application(launcher.pid),
                                                      "menu item", showing=True)]
        labels = wait_until(menu, 10, "the context menu")
        session.xdotool("key", "Escape")
        wait_until(lambda: not menu(), 5, "the context menu to close")
        return labels

    def test_dutch_spelling_suggestions(self):
        session, access, launcher = self.start()
        labels = self.context_menu_of_note(session, access, launcher, "fatuur ")
        self.assertIn("factuur", labels, labels)
        self.assertIn("Ignore Spelling", labels)
        # A Dutch word is no misspelling: the dictionary is Dutch, not English.
        labels = self.context_menu_of_note(session, access, launcher, "factuur ")
        self.assertNotIn("Ignore Spelling", labels)
        self.assertIn("Paste", labels)
        self.quit(session, launcher)

    def test_without_dictionaries_nothing_fails(self):
        if os.geteuid() != 0:
            self.skipTest("hiding the dictionaries needs root")
        kalvento_e2e.private_mounts()
        for folder in ("/usr/share/hunspell", "/usr/share/myspell"):
            if os.path.isdir(folder):
                kalvento_e2e.mount_tmpfs(folder, 4096)
                self.addCleanup(kalvento_e2e.unmount, folder)
        session, access, launcher = self.start()
        labels = self.context_menu_of_note(session, access, launcher, "fatuur ")
        self.assertNotIn("Ignore Spelling", labels)
        self.assertIn("Paste", labels)
        self.quit(session, launcher)
        with open(launcher.output, errors="replace") as output:
            said = output.read().lower()
        for word in ("spell", "enchant", "dictionar", "hunspell"):
            self.assertNotIn(word, said)
        self.assertEqual([line for line in session.server_log().splitlines()
                          if "spel" in line.lower() or "woordenboek" in line.lower()], [])

    def test_a_failed_print_job_is_reported(self):
        if os.geteuid() != 0:
            self.skipTest("a folder root cannot write to needs a read-only mount")
        kalvento_e2e.private_mounts()
        session, access, launcher = self.start()
        folder = session.path("alleen-lezen")
        os.makedirs(folder)
        kalvento_e2e.bind_read_only(folder)
        self.addCleanup(kalvento_e2e.unmount, folder)
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        access.press(page, "link", INVOICE)
        access.wait_for(launcher.pid, "document web", INVOICE)

        session.press(session.wait_for_window(launcher.pid), "ctrl+p")
        dialog = wait_until(lambda: self.print_dialogs(access, launcher), 10, "the print dialog")[0]
        self.print_to_file(access, launcher, dialog, os.path.join(folder, "factuur.pdf"))
        alert = access.wait_for(launcher.pid, "alert", timeout=30)
        texts = access.labels(alert)
        self.assertEqual(texts[0], "Kalvento")
        self.assertTrue(texts[1].startswith("De pagina kon niet worden afgedrukt.\n\n"), texts)
        session.wait_for_log("Afdrukken mislukt: ")
        self.assertEqual(os.listdir(folder), [])
        access.press(alert, "push button", "OK")
        self.quit(session, launcher)
