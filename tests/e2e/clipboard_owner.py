"""Another program's text on the session's clipboard: owns the X CLIPBOARD
selection with the given text, as an editor the user copied from would, until
SIGTERM. A page that reads the clipboard then asks for text that is not its
own.

Usage: clipboard_owner.py TEXT READY_FD (a line is written to READY_FD once the
selection is owned).
"""

import os
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    text, ready = sys.argv[1], int(sys.argv[2])
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    clipboard.set_text(text, -1)
    with os.fdopen(ready, "w") as out:
        out.write("ready\n")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
