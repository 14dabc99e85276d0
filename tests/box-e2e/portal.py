#!/usr/bin/python3
# A stand-in desktop portal on the session bus: owns org.freedesktop.portal.Desktop and serves the
# Settings interface for the appearance's colour scheme (first argument: 0 none, 1 dark, 2 light).
# Says READY once it owns the name; a number on standard input changes the scheme and emits
# SettingChanged from the connection that owns the name, as the real portal does; the end of
# standard input stops it.
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
GROUP = "org.freedesktop.appearance"
KEY = "color-scheme"

INTERFACE = Gio.DBusNodeInfo.new_for_xml(f"""
<node>
  <interface name="{SETTINGS}">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{{sa{{sv}}}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>""").interfaces[0]

scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0
loop = GLib.MainLoop()
bus = None


def value():
    return GLib.Variant("u", scheme)


def call(connection, sender, path, interface, method, parameters, invocation):
    if method == "ReadAll":
        namespaces = parameters.unpack()[0]
        wanted = not namespaces or any(n in ("", GROUP) or GROUP.startswith(n.rstrip("*")) for n in namespaces)
        answer = {GROUP: {KEY: value()}} if wanted else {}
        invocation.return_value(GLib.Variant("(a{sa{sv}})", (answer,)))
        return
    group, key = parameters.unpack()
    if (group, key) != (GROUP, KEY):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        return
    # Read, the older call, wraps the value in a second variant; ReadOne does not.
    inner = GLib.Variant("v", value()) if method == "Read" else value()
    invocation.return_value(GLib.Variant("(v)", (inner,)))


def get(connection, sender, path, interface, name):
    return GLib.Variant("u", 2)


def acquired(connection, name):
    print("READY", flush=True)


def lost(connection, name):
    print("LOST", flush=True)
    loop.quit()


def line(channel, condition):
    global scheme
    text = channel.readline()
    if not text:
        loop.quit()
        return False
    text = text.strip()
    if text.isdigit():
        scheme = int(text)
        bus.emit_signal(None, PATH, SETTINGS, "SettingChanged", GLib.Variant("(ssv)", (GROUP, KEY, value())))
        bus.flush_sync(None)
        print("SENT " + text, flush=True)
    return True


def main():
    global bus
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object(PATH, INTERFACE, call, get, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, line)
    loop.run()


main()
