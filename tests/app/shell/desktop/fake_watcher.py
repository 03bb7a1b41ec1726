#!/usr/bin/python3
"""A StatusNotifierWatcher for the tray tests, on the session bus.

Usage: fake_watcher.py LOG [--gnome-shell]
Writes "ready" once it owns the watcher's name, then one line "SERVICE SENDER" for every item
that registers. With --gnome-shell the same connection also owns org.gnome.Shell, as GNOME
Shell's own tray does.
"""
import sys

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

log = open(sys.argv[1], "a", buffering=1)
gnome = "--gnome-shell" in sys.argv[2:]
items = []
names_wanted = ["org.kde.StatusNotifierWatcher"] + (["org.gnome.Shell"] if gnome else [])
names_owned = set()


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        service = parameters.unpack()[0]
        items.append(service)
        log.write(f"{service} {sender}\n")
        connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_acquired(connection, name):
    names_owned.add(name)
    if names_owned == set(names_wanted):
        log.write("ready\n")


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/StatusNotifierWatcher", info, on_call, on_property, None)
for wanted in names_wanted:
    Gio.bus_own_name_on_connection(bus, wanted, Gio.BusNameOwnerFlags.NONE, on_acquired, None)
GLib.MainLoop().run()
