"""The window over the sample server: what it shows, closing and bringing it
back, quitting, and its frame across restarts."""

import os
import signal
import time

from kalvento_e2e import LauncherTestCase, alive, holds_for, wait_until

# The sample page's header colour: present only once the page itself is painted.
ACCENT = bytes.fromhex("1f6f5c")


def has_pixel(rgb, colour):
    position = rgb.find(colour)
    while position >= 0:
        if position % 3 == 0:
            return True
        position = rgb.find(colour, position + 1)
    return False


class WindowTest(LauncherTestCase):
    def test_page_close_reopen_and_quit(self):
        session = self.session()
        access = session.accessibility()
        launcher = session.start()
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        page = access.wait_for(launcher.pid, "document web", "Kalvento")
        self.assertTrue(access.find(page, "heading", "Kalvento"))
        server = session.server_pid(launcher)
        window = session.wait_for_window(launcher.pid)
        # The page has the whole first size; the menu bar comes on top of it.
        menu_bar, page_area = wait_until(lambda: access.page_area(frame), 10, "the layout")
        self.assertEqual(page_area[2:], (1280, 820))
        self.assertEqual(session.geometry(window)[2:], (1280, 820 + menu_bar[3]))

        def painted():
            _, _, _, rgb = session.screenshot(window, "window.png")
            return rgb != rgb[:3] * (len(rgb) // 3) and has_pixel(rgb, ACCENT)
        wait_until(painted, 15, "the page to be painted in the window")

        access.press(page, "link", "Over deze app")
        access.wait_for(launcher.pid, "document web", "Over Kalvento")
        session.wait_for_log("GET /over 200")

        # Closing hides the window; the launcher and its server stay.
        session.request_close(window)
        wait_until(lambda: not access.showing(frame), 5, "the window to hide")
        self.assertEqual(session.windows(launcher.pid), [])
        self.assertTrue(launcher.running())
        self.assertTrue(alive(server))

        # A second start hands over to the first and leaves at once.
        started = time.monotonic()
        second = session.start()
        self.assertEqual(second.wait(5), 0)
        self.assertLess(time.monotonic() - started, 2.0)
        wait_until(lambda: access.showing(frame), 5, "the window to show again")
        documents = access.find(access.application(launcher.pid), "document web")
        self.assertEqual([document.name for document in documents], ["Over Kalvento"])
        # The page kept, not fetched again, and no second server.
        self.assertTrue(holds_for(lambda: session.server_log().count("GET /over ") == 1, 1.0))
        self.assertEqual(session.server_log().count("--- Start Kalvento"), 1)

        session.press(session.wait_for_window(launcher.pid), "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        self.assertFalse(alive(server))
        session.assert_nothing_left()

    def test_frame_survives_a_restart(self):
        session = self.session()
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment())
        window = session.wait_for_window(launcher.pid)
        # The first start's size, the page's 1280 by 820 and the menu bar,
        # centred on the 1920 by 1080 screen.
        x, y, width, height = session.geometry(window)
        self.assertEqual(width, 1280)
        self.assertGreater(height, 820)
        self.assertLessEqual(abs(x - (1920 - width) // 2), 2, x)
        self.assertLessEqual(abs(y - (1080 - height) // 2), 2, y)
        loop_turn = session.responsiveness_probe(launcher.pid)

        # The user quits right after moving or resizing, well inside the delay
        # of the save that follows a change: the quit itself writes the frame.
        # Both ways out: the quit entries' key and the signals' plain path.
        for moved, quit in (((150, 90, 1000, 700), "ctrl+q"),
                            ((40, 30, 1100, 760), "sigterm")):
            session.xdotool("windowsize", window, *moved[2:])
            session.xdotool("windowmove", window, *moved[:2])
            wait_until(lambda: session.geometry(window) == moved, 5,
                       "the window to take its frame")
            # The X server has the frame; two turns of the launcher's loop let
            # it read the configure events too, which a signal does not wait for.
            loop_turn()
            loop_turn()
            if quit == "ctrl+q":
                session.press(window, "ctrl+q")
            else:
                launcher.signal(signal.SIGTERM)
            self.assertEqual(launcher.wait(10), 0)

            launcher = session.start(prefix, session.fixture_environment())
            window = session.wait_for_window(launcher.pid)
            self.assertEqual(session.geometry(window), moved, quit)
            loop_turn = session.responsiveness_probe(launcher.pid)
        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()

    def test_a_saved_position_off_every_screen_is_not_used(self):
        # Saved while a monitor was plugged in that this session does not have.
        session = self.session()
        state = os.path.join(session.xdg["XDG_STATE_HOME"], "Kalvento")
        os.makedirs(state)
        with open(os.path.join(state, "window-state.ini"), "w") as out:
            out.write("[KalventoMainWindow]\nwidth=1000\nheight=700\nmaximized=false\n"
                      "x=6000\ny=5000\n")
        prefix = session.prefix_copy(fixture="healthy")
        launcher = session.start(prefix, session.fixture_environment())
        window = session.wait_for_window(launcher.pid)
        # Centred on the 1920 by 1080 screen, at its saved size.
        x, y, width, height = session.geometry(window)
        self.assertEqual((width, height), (1000, 700))
        self.assertLessEqual(abs(x - (1920 - 1000) // 2), 2, x)
        self.assertLessEqual(abs(y - (1080 - 700) // 2), 2, y)
        session.press(window, "ctrl+q")
        self.assertEqual(launcher.wait(10), 0)
        session.assert_nothing_left()
