"""A minimal StatusNotifierWatcher for a test's session bus.

A status item only exports itself over D-Bus when a watcher owns
org.kde.StatusNotifierWatcher; without one it falls back to a tray icon that
no test can read. This one accepts every registration, announces it, and
appends {"service": bus name, "path": object path} to the record file.
It says a host shows the items, unless started with --no-host: then none does
until one calls RegisterStatusNotifierHost.

Usage: status_watcher.py RECORD_FILE READY_FD [--no-host] (a line is written
to READY_FD once the name is owned).
"""

import sys

import dbus
import dbus.service
from dbus_stand_in import record_line, serve

WATCHER = "org.kde.StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"


class Watcher(dbus.service.Object):
    def __init__(self, bus, record, host):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record = record
        self.items = []
        self.host = host

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its object path on the caller's connection or a bus name.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, DEFAULT_ITEM_PATH
        self.items.append(name + path)
        record_line(self.record, {"service": name, "path": path})
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.host = True
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != WATCHER or name not in self.properties():
            raise dbus.exceptions.DBusException(
                f"no property {interface}.{name}",
                name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == WATCHER else {}


def main():
    host = "--no-host" not in sys.argv[3:]
    serve(WATCHER, lambda bus, record: Watcher(bus, record, host))


if __name__ == "__main__":
    main()
