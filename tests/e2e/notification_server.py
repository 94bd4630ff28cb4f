"""A minimal desktop notification server for a test's session bus.

Owns org.freedesktop.Notifications, the service GLib's GNotification talks to
on a session without a portal and without org.gtk.Notifications, and appends
one JSON line per event to the record file:

    {"event": "notify", "id": 1, "app_name": ..., "replaces_id": 0,
     "app_icon": ..., "summary": ..., "body": ..., "actions": [[key, label], ...],
     "hints": {...}, "expire_timeout": -1, "sender": ":1.5"}
    {"event": "close", "id": 1}            (the client closed it)
    {"event": "invoke", "id": 1, "action": "app.open"}

Image data in the hints is recorded as true only. A test plays the user
through the extra interface nl.kalvento.Test.NotificationServer on the same
object: InvokeAction(id, action_key) emits ActionInvoked as a click on that
button (the key "default" is a click on the notification itself) and then
NotificationClosed(id, 2), as a server does with a notification that is not
resident.

Usage: notification_server.py RECORD_FILE READY_FD (a line is written to
READY_FD once the name is owned).
"""

import dbus
import dbus.service

from dbus_stand_in import plain, record_line, serve

NOTIFICATIONS = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "nl.kalvento.Test.NotificationServer"
CLOSED_BY_USER = 2
CLOSED_BY_CALL = 3
IMAGE_HINTS = ("image-data", "image_data", "icon_data")


class Server(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.last_id = 0
        self.open = set()

    def write(self, entry):
        record_line(self.record, entry)

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None):
        if replaces_id and int(replaces_id) in self.open:
            identifier = int(replaces_id)
        else:
            self.last_id += 1
            identifier = self.last_id
        self.open.add(identifier)
        pairs = [[str(actions[index]), str(actions[index + 1])]
                 for index in range(0, len(actions) - 1, 2)]
        self.write({
            "event": "notify", "id": identifier, "app_name": str(app_name),
            "replaces_id": int(replaces_id), "app_icon": str(app_icon),
            "summary": str(summary), "body": str(body), "actions": pairs,
            "hints": {str(key): True if key in IMAGE_HINTS else plain(item)
                      for key, item in hints.items()},
            "expire_timeout": int(expire_timeout), "sender": str(sender),
        })
        return dbus.UInt32(identifier)

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, identifier):
        identifier = int(identifier)
        self.write({"event": "close", "id": identifier})
        if identifier in self.open:
            self.open.discard(identifier)
            self.NotificationClosed(identifier, CLOSED_BY_CALL)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["actions", "body", "persistence"], signature="s")

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("kalvento-test-notifications", "Kalvento tests", "1.0", "1.2")

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, identifier, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, identifier, action_key):
        pass

    @dbus.service.method(CONTROL, in_signature="us")
    def InvokeAction(self, identifier, action_key):
        identifier = int(identifier)
        if identifier not in self.open:
            raise dbus.exceptions.DBusException(
                f"notification {identifier} is not open",
                name="org.freedesktop.DBus.Error.InvalidArgs")
        self.write({"event": "invoke", "id": identifier, "action": str(action_key)})
        self.ActionInvoked(identifier, action_key)
        self.open.discard(identifier)
        self.NotificationClosed(identifier, CLOSED_BY_USER)


def main():
    serve(NOTIFICATIONS, Server)


if __name__ == "__main__":
    main()
