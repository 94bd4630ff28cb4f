"""A minimal session manager for a test's session bus: owns
org.gnome.SessionManager, whose Inhibit and Uninhibit GTK calls for
gtk_application_inhibit, and appends one JSON line per call to the record file:

    {"event": "Inhibit", "app_id": "...", "toplevel_xid": 0, "reason": "...",
     "flags": 1, "cookie": 1}
    {"event": "Uninhibit", "cookie": 1}

IsInhibited answers whether any inhibit with those flags is held. Clients that
register (the accessibility registry does) get a path and nothing more.

Usage: session_manager.py RECORD_FILE READY_FD (a line is written to READY_FD
once the name is owned).
"""

import dbus
import dbus.service
from dbus_stand_in import record_line, serve

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"


class SessionManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.held = {}
        self.last = 0

    def write(self, entry):
        record_line(self.record, entry)

    @dbus.service.method(NAME, in_signature="susu", out_signature="u")
    def Inhibit(self, app_id, toplevel_xid, reason, flags):
        self.last += 1
        self.held[self.last] = int(flags)
        self.write({"event": "Inhibit", "app_id": str(app_id), "toplevel_xid": int(toplevel_xid),
                    "reason": str(reason), "flags": int(flags), "cookie": self.last})
        return dbus.UInt32(self.last)

    @dbus.service.method(NAME, in_signature="u")
    def Uninhibit(self, cookie):
        self.held.pop(int(cookie), None)
        self.write({"event": "Uninhibit", "cookie": int(cookie)})

    @dbus.service.method(NAME, in_signature="ss", out_signature="o")
    def RegisterClient(self, app_id, client_startup_id):
        self.last += 1
        return dbus.ObjectPath(f"{PATH}/Client{self.last}")

    @dbus.service.method(NAME, in_signature="o")
    def UnregisterClient(self, client):
        pass

    @dbus.service.method(NAME, in_signature="u", out_signature="b")
    def IsInhibited(self, flags):
        return any(held & int(flags) for held in self.held.values())


def main():
    serve(NAME, SessionManager)


if __name__ == "__main__":
    main()
