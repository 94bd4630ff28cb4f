"""A minimal file manager for a test's session bus: owns
org.freedesktop.FileManager1, as Nautilus, Dolphin or Nemo do, and appends one
JSON line per call to the record file:

    {"event": "ShowItems", "uris": [...], "startup_id": ""}

(likewise ShowFolders and ShowItemProperties).

Usage: file_manager.py RECORD_FILE READY_FD (a line is written to READY_FD once
the name is owned).
"""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record

    def write(self, event, uris, startup_id):
        with open(self.record, "a") as out:
            out.write(json.dumps({"event": event, "uris": [str(uri) for uri in uris],
                                  "startup_id": str(startup_id)}) + "\n")

    @dbus.service.method(NAME, in_signature="ass")
    def ShowItems(self, uris, startup_id):
        self.write("ShowItems", uris, startup_id)

    @dbus.service.method(NAME, in_signature="ass")
    def ShowFolders(self, uris, startup_id):
        self.write("ShowFolders", uris, startup_id)

    @dbus.service.method(NAME, in_signature="ass")
    def ShowItemProperties(self, uris, startup_id):
        self.write("ShowItemProperties", uris, startup_id)


def main():
    record, ready = sys.argv[1], int(sys.argv[2])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = FileManager(bus, record)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    os.write(ready, b"ready\n")
    os.close(ready)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del manager, name
    os._exit(0)


if __name__ == "__main__":
    main()
