"""The keys and mouse buttons the window answers to, as in a browser: reload,
reload without the cache, back and forward; Ctrl+H hides nothing."""

from kalvento_e2e import LauncherTestCase, holds_for, wait_until


class WindowKeysTest(LauncherTestCase):
    def test_reload_back_and_forward(self):
        session = self.session()
        access = session.accessibility()
        modes = "healthy,busy-page"
        launcher = session.start(session.prefix_copy(fixture=modes),
                                 session.fixture_environment(modes))
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        window = session.wait_for_window(launcher.pid)

        def shows(title):
            try:
                names = [document.name for document in
                         access.find(access.application(launcher.pid), "document web")]
            except Exception:  # a document that went while it was read
                return False
            return names == [title]

        def loads(path):
            return [request for request in session.records("request") if request["url"] == path]

        def settled(path):
            # The page's script runs once the document is in: its first request follows the load.
            requests = session.records("request")
            last = max(index for index, request in enumerate(requests) if request["url"] == path)
            return any(request["url"].startswith("/api/ping") for request in requests[last:])

        def press_link(name):
            def pressed():
                try:
                    access.press(access.application(launcher.pid), "link", name)
                    return True
                except AssertionError:
                    return False
            wait_until(pressed, 5, f"the link {name!r}")

        wait_until(lambda: shows("Kalvento") and loads("/") and settled("/"), 15, "the first page")
        for keys, bypasses_cache in (("F5", False), ("ctrl+r", False), ("ctrl+shift+r", True),
                                     ("shift+F5", True)):
            before = len(loads("/"))
            session.press(window, keys)
            wait_until(lambda: len(loads("/")) > before, 5, f"the reload by {keys}")
            request = loads("/")[before]
            self.assertEqual("no-cache" in request["headers"].get("cache-control", ""),
                             bypasses_cache, f"{keys}: {request['headers']}")
            wait_until(lambda: shows("Kalvento") and settled("/"), 5, f"the page after {keys}")

        press_link("Volgende")
        wait_until(lambda: shows("Volgende") and settled("/volgende"), 5, "the second page")
        for keys, title in (("alt+Left", "Kalvento"), ("alt+Right", "Volgende")):
            session.press(window, keys)
            wait_until(lambda: shows(title), 5, f"{title} after {keys}")
        session.xdotool("mousemove", "--window", window, 400, 300)
        for button, title in (("8", "Kalvento"), ("9", "Volgende")):
            session.xdotool("click", button)
            wait_until(lambda: shows(title), 5, f"{title} after mouse button {button}")

        # Ctrl+H no longer hides the window (the menu entry still does).
        session.press(window, "ctrl+h")
        self.assertTrue(holds_for(lambda: access.showing(frame), 1.0))

        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()
