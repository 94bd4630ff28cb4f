"""What the suite's D-Bus stand-ins (status watcher, notification server, file
manager, session manager, settings portal) share: D-Bus values as plain Python
values, one JSON line per call in the record file, and serving one object under
a well-known name until SIGTERM."""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def plain(value):
    """A D-Bus value as plain Python values (JSON-able but for int keys)."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.Dictionary):
        return {plain(key): plain(item) for key, item in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(item) for item in value]
    return value


def record_line(record, entry):
    """Appends entry to the record file as one JSON line."""
    with open(record, "a") as out:
        out.write(json.dumps(entry) + "\n")


def serve(bus_name, make_service):
    """Runs a stand-in started as `SCRIPT RECORD READY_FD`: make_service(bus,
    record) builds the exported object, the name is taken, "ready" goes to the
    descriptor, and the loop runs until SIGTERM."""
    record, ready = sys.argv[1], int(sys.argv[2])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = make_service(bus, record)
    name = dbus.service.BusName(bus_name, bus, do_not_queue=True)
    os.write(ready, b"ready\n")
    os.close(ready)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del service, name
    # The bus may be gone already: leave without releasing the name.
    os._exit(0)
