#!/usr/bin/python3
"""A VTE terminal window running a command (the arguments after "--"), for dictation tests.
Prints "ready" once the command runs."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

command = sys.argv[sys.argv.index("--") + 1:]
# The program name is the window class's instance, as a terminal's own would be.
GLib.set_prgname("zuv-vte-terminal")
window = Gtk.Window(title="Zuv VTE terminal")
terminal = Vte.Terminal()
window.add(terminal)
window.set_default_size(600, 300)
window.connect("destroy", Gtk.main_quit)


def spawned(_terminal, pid, error, *_):
    if error is None:
        print("ready", flush=True)


terminal.spawn_async(Vte.PtyFlags.DEFAULT, None, command, None, GLib.SpawnFlags.DEFAULT, None, None, -1, None,
                     spawned)
terminal.connect("child-exited", lambda *_: Gtk.main_quit())
window.show_all()
terminal.grab_focus()
Gtk.main()
