"""A stand-in for the desktop portal's settings on a test's session bus.

Owns org.freedesktop.portal.Desktop with org.freedesktop.portal.Settings at
/org/freedesktop/portal/desktop, holding one setting,
org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light),
and appends one JSON line per call to the record file:

    {"event": "read", "method": "ReadOne", "namespace": ..., "key": ...}
    {"event": "changed", "value": 2}

With --version 1 it is the portal of Debian 12 (xdg-desktop-portal 1.16):
no ReadOne, only Read, which wraps the value in one more variant. A test
plays the desktop's settings through the extra interface
nl.kalvento.Test.SettingsPortal on the same object: SetColorScheme(value)
stores the value and emits SettingChanged, as the portal does when the user
switches the style.

Usage: settings_portal.py RECORD_FILE READY_FD [--color-scheme N] [--version N]
"""

import argparse
import sys

import dbus
import dbus.service

from dbus_stand_in import record_line, serve

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "nl.kalvento.Test.SettingsPortal"
APPEARANCE = "org.freedesktop.appearance"


class Portal(dbus.service.Object):
    def __init__(self, bus, record, color_scheme, version):
        super().__init__(bus, PATH)
        self.record = record
        self.values = {(APPEARANCE, "color-scheme"): dbus.UInt32(color_scheme)}
        self.version = version

    def write(self, entry):
        record_line(self.record, entry)

    def lookup(self, namespace, key):
        try:
            return self.values[(str(namespace), str(key))]
        except KeyError:
            raise dbus.DBusException("Requested setting not found",
                                     name="org.freedesktop.portal.Error.NotFound") from None

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        self.write({"event": "read", "method": "Read", "namespace": namespace, "key": key})
        # The first version's quirk, kept by later ones: a variant in a variant.
        return dbus.UInt32(self.lookup(namespace, key), variant_level=2)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if self.version < 2:
            raise dbus.DBusException("No such method 'ReadOne'",
                                     name="org.freedesktop.DBus.Error.UnknownMethod")
        self.write({"event": "read", "method": "ReadOne", "namespace": namespace, "key": key})
        return self.lookup(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        self.write({"event": "read", "method": "ReadAll", "namespaces": list(namespaces)})
        found = {}
        for (namespace, key), value in self.values.items():
            found.setdefault(namespace, {})[key] = value
        return dbus.Dictionary({name: dbus.Dictionary(keys, signature="sv")
                                for name, keys in found.items()}, signature="sa{sv}")

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetColorScheme(self, value):
        self.values[(APPEARANCE, "color-scheme")] = dbus.UInt32(value)
        self.write({"event": "changed", "value": int(value)})
        self.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(value))


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--color-scheme", type=int, default=0)
    options.add_argument("--version", type=int, default=2)
    parsed = options.parse_args(sys.argv[3:])
    serve(PORTAL, lambda bus, record: Portal(bus, record, parsed.color_scheme, parsed.version))


if __name__ == "__main__":
    main()
