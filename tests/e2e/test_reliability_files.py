"""The books for their owner alone: storage folders, the log, the lock files,
the web view's data and the window state are the user's only, also when an
earlier version or a wide umask left them open to every account; another
account's folder is never written into; and what a server prints cannot make
a terminal that shows the log run anything."""

import os

from kalvento_e2e import PYTHON, LauncherTestCase, wait_until

# Run as the other account: every path it could read (list, for a folder) or
# change (make a file in, for a folder; open for appending, for a file).
REACHABLE = ("import os, sys\n"
             "for p in sys.argv[1:]:\n"
             "    try:\n"
             "        if os.path.isdir(p):\n"
             "            os.listdir(p)\n"
             "        else:\n"
             "            open(p, 'rb').read(1)\n"
             "        print('read', p)\n"
             "    except OSError:\n"
             "        pass\n"
             "    try:\n"
             "        if os.path.isdir(p):\n"
             "            q = os.path.join(p, '.van-b')\n"
             "            os.close(os.open(q, os.O_CREAT | os.O_EXCL | os.O_WRONLY))\n"
             "            os.remove(q)\n"
             "        else:\n"
             "            open(p, 'ab').close()\n"
             "        print('change', p)\n"
             "    except OSError:\n"
             "        pass\n")

FOREIGN_LINK = ("Kalvento kon niet worden gestart.\n\nDe map {link} verwijst naar {target}, een map "
                "van een andere gebruiker. Kalvento gebruikt alleen mappen van uzelf.")


def make(path, mode, text=None):
    """A folder (text None) or a file, with exactly this mode."""
    if text is None:
        os.makedirs(path, exist_ok=True)
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)
    os.chmod(path, mode)


def mode_of(path):
    return os.stat(path).st_mode & 0o7777


class OwnerOnlyFilesTest(LauncherTestCase):
    def test_everything_left_open_to_others_becomes_the_owners_alone(self):
        session = self.session()
        account = session.other_account()
        root = session.storage_root
        web_data = os.path.join(session.xdg["XDG_DATA_HOME"], "nl.kalvento.Kalvento")
        web_cache = os.path.join(session.xdg["XDG_CACHE_HOME"], "nl.kalvento.Kalvento")
        state = os.path.join(session.xdg["XDG_STATE_HOME"], "Kalvento")
        # As an earlier version, or a umask of 0, left them.
        folders = {root: 0o777, f"{root}/data": 0o777, f"{root}/backups": 0o755,
                   f"{root}/logs": 0o755, web_data: 0o755, f"{web_data}/webkit": 0o755,
                   f"{web_data}/webkit/localstorage": 0o755, web_cache: 0o777,
                   f"{web_cache}/webkit": 0o755, state: 0o755}
        files = {f"{root}/logs/server.log": "--- Start Kalvento 2026-01-05T08:00:00Z ---\n",
                 f"{root}/logs/server.log.1": "ouder\n", f"{root}/kalvento.lock": "",
                 f"{root}/server.lock": "", f"{web_data}/webkit/cookies.sqlite": "",
                 f"{web_cache}/webkit/hsts-storage.sqlite": "",
                 f"{state}/window-state.ini":
                     "[KalventoMainWindow]\nwidth=1000\nheight=700\nmaximized=false\n"}
        for folder, mode in folders.items():
            make(folder, mode)
        for file, text in files.items():
            make(file, 0o644, text)

        modes = "healthy,busy-page"
        launcher = session.start(session.prefix_copy(fixture=modes),
                                 session.fixture_environment(modes), umask=0o022)
        window = session.wait_for_window(launcher.pid)
        # The page has its cookies and its local storage: the engine has
        # written into its folders.
        wait_until(lambda: [request for request in session.records("request")
                            if request["url"].startswith("/api/ping") and
                            "pagina=" in request["headers"].get("cookie", "")],
                   10, "the page's own requests with its cookie")
        session.press(window, "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

        for folder in folders:
            self.assertEqual(mode_of(folder), 0o700, folder)
        for file in files:
            self.assertEqual(mode_of(file), 0o600, file)
        lines = session.server_log().splitlines()
        start = lines.index(next(line for line in lines[1:] if line.startswith("--- Start")))
        self.assertEqual(lines[start + 1:start + 5], [
            f"De rechten van de map {folder} waren te ruim ({mode:04o}) en zijn beperkt tot de "
            "eigenaar." for folder, mode in list(folders.items())[:4]])

        # Whatever the engine made meanwhile with its own modes: the other
        # account can neither read nor change anything of it.
        paths = []
        for top in (root, web_data, web_cache, state):
            for folder, names, file_names in os.walk(top):
                paths.append(folder)
                paths.extend(os.path.join(folder, name) for name in file_names)
        self.assertGreater(len(paths), len(folders) + len(files))
        reached = account.run(PYTHON, "-c", REACHABLE, *paths)
        self.assertEqual(reached.returncode, 0, reached.stderr)
        self.assertEqual(reached.stdout, "")

    def test_a_data_link_into_another_accounts_folder_stops_the_start(self):
        # The storage root was open to all; the other account put a link to
        # a folder of its own in the place of data.
        session = self.session()
        access = session.accessibility()
        account = session.other_account()
        root = session.storage_root
        make(root, 0o777)
        theirs = session.path("van-b")
        make(theirs, 0o777)
        os.chown(theirs, account.uid, account.uid)
        linked = account.run("ln", "-s", theirs, os.path.join(root, "data"))
        self.assertEqual(linked.returncode, 0, linked.stderr)

        launcher = session.start(session.prefix_copy(fixture="healthy"),
                                 session.fixture_environment())
        alert = access.wait_for(launcher.pid, "alert")
        self.assertEqual(access.labels(alert), [
            "Kalvento", FOREIGN_LINK.format(link=os.path.join(root, "data"), target=theirs)])
        access.press(alert, "push button", "OK")
        self.assertEqual(launcher.wait(10), 1)

        self.assertEqual(os.listdir(theirs), [], "nothing written into the other account's folder")
        self.assertEqual(os.listdir(root), ["data"], "no log, no lock, no other folder")
        self.assertEqual(mode_of(root), 0o700, "the root, checked first, is the owner's again")
        self.assertEqual(session.records("start"), [])
        session.assert_nothing_left()

    def test_control_characters_from_the_server_are_written_visibly(self):
        # The fixture writes every C0 character but LF, DEL and every C1
        # character, a colour, a window title, a lone CR, a CR LF and the
        # text of an escape, in one write.
        session = self.session()
        modes = "healthy,controls"
        launcher = session.start_fixture(modes)
        window = session.wait_for_window(launcher.pid)
        session.wait_for_log("c0:")
        session.press(window, "ctrl+q")
        self.assert_quit_cleanly(session, launcher)

        with open(os.path.join(session.storage_root, "logs", "server.log"), "rb") as log:
            raw = log.read()
        text = raw.decode("utf-8")
        self.assertEqual([byte for byte in raw if (byte < 0x20 and byte not in b"\t\n") or
                          byte == 0x7F], [], "a raw control character in the log")
        self.assertEqual([char for char in text if "\x80" <= char <= "\x9f"], [])
        c0 = "".join("\t" if byte == 9 else f"\\x{byte:02X}" for byte in range(32) if byte != 10)
        c1 = "".join(f"\\u{code:04X}" for code in range(0x80, 0xA0))
        lines = text.splitlines()
        first = next(index for index, line in enumerate(lines) if line.startswith("c0:"))
        self.assertEqual(lines[first:first + 2], [
            f"c0:{c0}\\x7F c1:{c1} \\x1B[31mrood\\x1B[0m \\x1B]0;gekaapt\\x07 100%\\x0D50% een",
            "twee \\x5Cx1B"])
