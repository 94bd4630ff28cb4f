"""The full-screen part of a window manager, for an Xvfb that has none.

Bare Xvfb has no window manager, so a window's request for full screen (the
_NET_WM_STATE client message that GTK sends to the root window) goes nowhere.
This one answers it as a window manager does: adding _NET_WM_STATE_FULLSCREEN
sets the window's _NET_WM_STATE and gives it the whole screen; removing it
takes the state away and gives the window its earlier frame back. One JSON
line per request goes to the record file:

    {"event": "state", "window": 4194311, "action": "add", "fullscreen": true}

Usage: full_screen_manager.py RECORD_FILE READY_FD (with DISPLAY set; a line
is written to READY_FD once it listens).
"""

import ctypes
import json
import os
import sys

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROPERTY_CHANGE_MASK = 1 << 22
XA_ATOM = 4
PROP_MODE_REPLACE = 0
REMOVE, ADD, TOGGLE = 0, 1, 2


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("pad", ctypes.c_long * 32)]


def main():
    record, ready = sys.argv[1], int(sys.argv[2])
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_void_p, ctypes.c_int]
    x.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(WindowAttributes)]
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_ulong)]
    x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XFlush.argtypes = [ctypes.c_void_p]

    display = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        sys.exit(f"cannot open display {os.environ['DISPLAY']}")
    root = x.XDefaultRootWindow(display)
    wm_state = x.XInternAtom(display, b"_NET_WM_STATE", 0)
    fullscreen = x.XInternAtom(display, b"_NET_WM_STATE_FULLSCREEN", 0)
    x.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    x.XFlush(display)
    os.write(ready, b"ready\n")
    os.close(ready)
    # SIGTERM ends it as it ends any process: a Python handler would only run once
    # XNextEvent returned, which it may never do.

    earlier = {}  # window -> its frame before full screen
    event = Event()
    while True:
        x.XNextEvent(display, ctypes.byref(event))
        if event.type != CLIENT_MESSAGE or event.client.message_type != wm_state:
            continue
        window = event.client.window
        action = event.client.data[0]
        if fullscreen not in (event.client.data[1] & 0xFFFFFFFF, event.client.data[2] & 0xFFFFFFFF):
            continue
        full = window in earlier
        want = {REMOVE: False, ADD: True, TOGGLE: not full}.get(action, full)
        with open(record, "a") as out:
            out.write(json.dumps({"event": "state", "window": window,
                                  "action": {REMOVE: "remove", ADD: "add"}.get(action, "toggle"),
                                  "fullscreen": want}) + "\n")
        if want and not full:
            attributes = WindowAttributes()
            x.XGetWindowAttributes(display, window, ctypes.byref(attributes))
            left, top, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            x.XTranslateCoordinates(display, window, root, 0, 0, ctypes.byref(left),
                                    ctypes.byref(top), ctypes.byref(child))
            earlier[window] = (left.value, top.value, attributes.width, attributes.height)
            states = (ctypes.c_ulong * 1)(fullscreen)
            x.XChangeProperty(display, window, wm_state, XA_ATOM, 32, PROP_MODE_REPLACE,
                              states, 1)
            x.XMoveResizeWindow(display, window, 0, 0, x.XDisplayWidth(display, 0),
                                x.XDisplayHeight(display, 0))
        elif not want and full:
            left, top, width, height = earlier.pop(window)
            x.XChangeProperty(display, window, wm_state, XA_ATOM, 32, PROP_MODE_REPLACE,
                              None, 0)
            x.XMoveResizeWindow(display, window, left, top, width, height)
        x.XFlush(display)


if __name__ == "__main__":
    main()
