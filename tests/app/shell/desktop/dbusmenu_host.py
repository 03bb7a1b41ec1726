#!/usr/bin/python3
"""The host side of a tray item's exported menu, as GNOME Shell's tray drives it.

Usage: dbusmenu_host.py SERVICE menu
       dbusmenu_host.py SERVICE click ID
Both read the item's Menu and ItemIsMenu first, as the tray does when the item appears, and
print one line of JSON. "menu" opens the menu the way the tray does on a right click
(AboutToShow on the root, the layout with types, then every entry's properties) and prints
{"menu", "item_is_menu", "entries": [{"id", "type", "label", "enabled", "visible"}]}.
"click" sends the "clicked" event of entry ID and prints {"menu", "item_is_menu", "sent"}.
A D-Bus failure adds "error" (its message) to what was read so far and exits 1.
"""
import json
import sys
import time

from gi.repository import Gio, GLib

ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"


def call(bus, service, path, interface, method, args, reply_type):
    return bus.call_sync(service, path, interface, method, args,
                         GLib.VariantType.new(reply_type), Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()


def item_property(bus, service, name):
    return call(bus, service, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)")[0]


def open_menu(bus, service, path):
    call(bus, service, path, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
    _, root = call(bus, service, path, MENU_INTERFACE, "GetLayout",
                   GLib.Variant("(iias)", (0, -1, ["type", "children-display"])), "(u(ia{sv}av))")
    ids = [child[0] for child in root[2]]
    (groups,) = call(bus, service, path, MENU_INTERFACE, "GetGroupProperties",
                     GLib.Variant("(aias)", (ids, [])), "(a(ia{sv}))")
    properties = dict(groups)
    entries = []
    for entry_id in ids:
        p = properties.get(entry_id, {})
        # Absent properties take the protocol's defaults.
        entries.append({"id": entry_id, "type": p.get("type", "standard"),
                        "label": p.get("label", ""), "enabled": p.get("enabled", True),
                        "visible": p.get("visible", True)})
    return entries


def main():
    service, command = sys.argv[1], sys.argv[2]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    out = {}
    try:
        out["menu"] = item_property(bus, service, "Menu")
        out["item_is_menu"] = item_property(bus, service, "ItemIsMenu")
        if command == "menu":
            out["entries"] = open_menu(bus, service, out["menu"])
        elif command == "click":
            # The tray sends an int32 0 as the event's data and the event's own time.
            call(bus, service, out["menu"], MENU_INTERFACE, "Event",
                 GLib.Variant("(isvu)", (int(sys.argv[3]), "clicked", GLib.Variant("i", 0),
                                         int(time.monotonic() * 1000) & 0xFFFFFFFF)), "()")
            out["sent"] = True
        else:
            raise SystemExit(f"unknown command {command}")
    except GLib.Error as e:
        out["error"] = e.message
        print(json.dumps(out, ensure_ascii=False))
        sys.exit(1)
    print(json.dumps(out, ensure_ascii=False))


main()
