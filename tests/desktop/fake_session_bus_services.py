#!/usr/bin/python3
"""Stand-ins for the desktop's services on a private session bus, for the GTK desktop test.

    fake_session_bus_services.py NOTICES_FILE TRAY_FILE

- org.freedesktop.Notifications: records every Notify call as one JSON line in NOTICES_FILE
  (id, app_name, app_icon, summary, body, actions, hints) and answers as a notification server
  that shows actions and reads the body as markup. Its extra interface
  org.zorvane.test.FakeNotifications has Click(id, action_key): the user clicks the notification,
  which sends ActionInvoked and then NotificationClosed (reason 2, dismissed by the user).
- org.kde.StatusNotifierWatcher: the tray's registry. Each registered tray item is written to
  TRAY_FILE as one JSON line {"service": bus name, "path": object path}.

Runs until killed. Uses Debian's python3-dbus and python3-gi (scripts/install-deps).
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOTIFICATIONS = "org.freedesktop.Notifications"
WATCHER = "org.kde.StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"


def append_line(path, record):
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(record, ensure_ascii=False) + "\n")


def plain(value):
    """A D-Bus value as plain JSON."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (int, float)):
        return value
    if isinstance(value, (list, tuple, dbus.Array)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    return str(value)


class Notifications(dbus.service.Object):
    def __init__(self, bus, record_file):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record_file = record_file
        self.last_id = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.last_id += 1
        append_line(self.record_file, {
            "id": self.last_id, "app_name": str(app_name), "app_icon": str(app_icon), "summary": str(summary),
            "body": str(body), "actions": plain(actions), "hints": plain(hints),
        })
        return self.last_id

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "zorvane tests", "1", "1.2")

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.method("org.zorvane.test.FakeNotifications", in_signature="us", out_signature="")
    def Click(self, notification_id, action_key):
        self.ActionInvoked(notification_id, action_key)
        self.NotificationClosed(notification_id, 2)


class Watcher(dbus.service.Object):
    def __init__(self, bus, record_file):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record_file = record_file
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = str(service) if str(service).startswith("/") else "/StatusNotifierItem"
        name = str(sender) if str(service).startswith("/") else str(service)
        self.items.append(name + path)
        append_line(self.record_file, {"service": name, "path": path})
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[str(name)]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


def main():
    notices_file, tray_file = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [Notifications(bus, notices_file), Watcher(bus, tray_file)]
    # The names last: whoever waits for them finds the objects ready.
    names = [dbus.service.BusName(NOTIFICATIONS, bus), dbus.service.BusName(WATCHER, bus)]
    GLib.MainLoop().run()
    del keep, names


if __name__ == "__main__":
    main()
