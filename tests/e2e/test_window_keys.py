"""The keys and mouse buttons the window answers to, as in a browser: reload,
reload without the cache, back and forward, full screen, zoom (kept across
restarts) and closing the window; Ctrl+H hides nothing."""

from kalvento_e2e import LauncherTestCase, holds_for, wait_until
from test_desktop_look import page_reports


class WindowKeysTest(LauncherTestCase):
    def test_reload_back_and_forward(self):
        session = self.session()
        access = session.accessibility()
        modes = "healthy,busy-page"
        launcher = session.start_fixture(modes)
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

    def test_full_screen_zoom_and_close(self):
        session = self.session()
        full_screen_requests = session.start_full_screen_manager()
        access = session.accessibility()
        modes = "healthy,look-page"
        prefix = session.prefix_copy(fixture=modes)
        launcher = session.start(prefix, session.fixture_environment(modes))
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        window = session.wait_for_window(launcher.pid)
        framed = session.geometry(window)

        def page_shows(width, height=None):
            reports = page_reports(session)
            return reports and reports[-1]["breedte"] == width and (
                height is None or reports[-1]["hoogte"] == height)
        wait_until(lambda: page_shows(1280, 820), 10, "the page at its first size")

        # F11 asks for the whole screen, and F11 again for the window's frame back.
        session.press(window, "F11")
        wait_until(lambda: session.geometry(window) == (0, 0, 1920, 1080), 5, "full screen")
        wait_until(lambda: page_shows(1920), 5, "the page on the whole screen's width")
        session.press(window, "F11")
        wait_until(lambda: session.geometry(window) == framed, 5, "the frame back")
        self.assertEqual([(request["action"], request["fullscreen"])
                          for request in full_screen_requests()],
                         [("add", True), ("remove", False)])

        # Ctrl+plus zooms in: the page has fewer CSS pixels on the same area.
        session.press(window, "ctrl+equal")
        wait_until(lambda: page_reports(session)[-1]["breedte"] < 1200, 5, "the zoom")
        zoomed = page_reports(session)[-1]

        # Ctrl+W closes the window as its close button does: hidden, and a
        # second start brings it back.
        session.press(window, "ctrl+w")
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        self.assertTrue(launcher.running())
        self.assertEqual(session.start(prefix, session.fixture_environment(modes)).wait(10), 0)
        wait_until(lambda: access.showing(frame), 5, "the window to show again")
        session.press(window, "F11")
        wait_until(lambda: session.geometry(window) == (0, 0, 1920, 1080), 5, "full screen")
        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)

        # The next start has the zoom, and the frame from before the full screen.
        before = len(page_reports(session))
        launcher = session.start(prefix, session.fixture_environment(modes))
        window = session.wait_for_window(launcher.pid)
        wait_until(lambda: len(page_reports(session)) > before, 10, "the page after the restart")
        self.assertEqual(page_reports(session)[before], zoomed)
        self.assertEqual(session.geometry(window)[2:], framed[2:])
        session.press(window, "ctrl+0")
        wait_until(lambda: page_shows(1280, 820), 5, "the page back at 100 %")
        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()
