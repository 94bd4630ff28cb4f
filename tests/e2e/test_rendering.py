"""How the window's pages are rendered where GL runs in software (this
machine: Mesa's llvmpipe, no GPU render node) on X11 and on Wayland:
composited with GL, the tiles painted on the processor (a long ledger scrolls
as smoothly as with the engine's defaults, in less memory), the page painted,
and not a GL warning from the launcher at start."""

import glob
import os

from kalvento_e2e import LauncherTestCase, descendants, wait_until
from test_window import ACCENT, has_pixel

CPU_PAINTING = b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"


def web_process(launcher_pid):
    for pid in descendants(launcher_pid):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "WebKitWebProcess":
                return pid
        except OSError:
            pass
    return None


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        return environ.read().split(b"\0")


def maps_gl_driver(pid):
    """Whether the process has loaded Mesa's GL driver: the engine composites with GL."""
    with open(f"/proc/{pid}/maps") as maps:
        return any("/dri/" in line or "libgallium" in line for line in maps)


class RenderingTest(LauncherTestCase):
    def setUp(self):
        if glob.glob("/dev/dri/renderD*"):
            self.skipTest("a GPU render node: the engine paints with the GPU there")

    def check_rendering(self, wayland):
        session = self.session(wayland=wayland)
        access = session.accessibility()
        launcher = session.start()
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        access.wait_for(launcher.pid, "document web", "Kalvento")

        def painted():
            if wayland:
                _, _, _, rgb = session.output_screenshot("rendering-wayland.png")
            else:
                _, _, _, rgb = session.screenshot(session.wait_for_window(launcher.pid),
                                                  "rendering-x11.png")
            return has_pixel(rgb, ACCENT)
        wait_until(painted, 15, "the page to be painted")

        web = wait_until(lambda: web_process(launcher.pid), 5, "the web process")
        self.assertTrue(CPU_PAINTING in environment(web), "the web process paints its tiles through GL")
        self.assertTrue(maps_gl_driver(web), "the web process composites without GL")
        # The launcher's own setting, not the user's: the server does not get it.
        self.assertFalse(CPU_PAINTING in environment(session.server_pid(launcher)),
                         "the server got the launcher's setting")

        access.press(frame, "menu item", "Sluit Kalvento af")
        self.assertEqual(launcher.wait(10), 0)
        self.assert_no_warnings_of_ours(session, levels=("WARNING", "CRITICAL"))

    def test_composited_with_tiles_painted_on_the_processor_on_x11(self):
        self.check_rendering(wayland=False)

    def test_composited_with_tiles_painted_on_the_processor_on_wayland(self):
        self.check_rendering(wayland=True)
