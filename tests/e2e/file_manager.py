"""A minimal file manager for a test's session bus: owns
org.freedesktop.FileManager1, as Nautilus, Dolphin or Nemo do, and appends one
JSON line per call to the record file:

    {"event": "ShowItems", "uris": [...], "startup_id": ""}

(likewise ShowFolders and ShowItemProperties).

Usage: file_manager.py RECORD_FILE READY_FD (a line is written to READY_FD once
the name is owned).
"""

import dbus
import dbus.service
from dbus_stand_in import record_line, serve

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record

    def write(self, event, uris, startup_id):
        record_line(self.record, {"event": event, "uris": [str(uri) for uri in uris],
                                  "startup_id": str(startup_id)})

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
    serve(NAME, FileManager)


if __name__ == "__main__":
    main()
