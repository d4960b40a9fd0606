#!/usr/bin/env python3
# Clicks a button of the title bar of a running client's main window with XTest, as a user's click:
#
#   click-title-button.py SKIN_XML PID NAME
#
# The main window is the process's largest mapped top-level window (_NET_WM_PID); the button's place is
# laid out from the skin's title panel as the toolkit lays it: the controls after its flexible room (the
# first layout of no fixed width, which holds the search box) packed against the panel's right inset, hidden ones taking no room. Exits 1 when there is no window.
import ctypes
import ctypes.util
import sys
import xml.etree.ElementTree as ET

skin, pid, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def numbers(text, count):
    values = [int(v) for v in (text or "").split(",") if v.strip()]
    return values + [0] * (count - len(values))


def button_centre(width):
    panel = next(e for e in ET.parse(skin).iter() if e.get("name") == "titlePanel")
    inset = numbers(panel.get("inset"), 4)
    gap = int(panel.get("childpadding", "0"))
    children = list(panel)
    spacer = next(i for i, e in enumerate(children) if e.tag.endswith("Layout") and e.get("width") is None)
    right = width - inset[2]
    for child in reversed(children[spacer + 1:]):
        if child.get("visible") == "false":
            continue
        w, h = int(child.get("width")), int(child.get("height"))
        padding = numbers(child.get("padding"), 4)
        if child.get("name") == name:
            return right - padding[2] - w // 2, inset[1] + padding[1] + h // 2
        right -= padding[2] + w + padding[0] + gap
    raise SystemExit("no button %s after the title panel's flexible room" % name)


x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
Window = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint)]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(Window)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Attributes)]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Windows come and go while the tree is walked (a second start's, pop-ups): a request on one gone
# meanwhile is an error to pass over, not the end of the program.
ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ErrorHandler(lambda display, event: 0)
x11.XSetErrorHandler.argtypes = [ErrorHandler]
x11.XSetErrorHandler(ignore_errors)

display = x11.XOpenDisplay(None)
if not display:
    raise SystemExit("no display")
root = x11.XDefaultRootWindow(display)
pid_atom = x11.XInternAtom(display, b"_NET_WM_PID", 1)
XA_CARDINAL = 6
IS_VIEWABLE = 2


def pid_of(window):
    kind, size, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if x11.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, XA_CARDINAL, ctypes.byref(kind),
                              ctypes.byref(size), ctypes.byref(count), ctypes.byref(after),
                              ctypes.byref(data)) != 0 or not data.value:
        return None
    value = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
    x11.XFree(data)
    return value


def windows(parent):
    root_return, parent_return = Window(), Window()
    children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not x11.XQueryTree(display, parent, ctypes.byref(root_return), ctypes.byref(parent_return),
                          ctypes.byref(children), ctypes.byref(count)):
        return
    found = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    for window in found:
        yield window
        yield from windows(window)


best = None
for window in windows(root):
    if pid_of(window) != pid:
        continue
    attributes = Attributes()
    if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) or \
            attributes.map_state != IS_VIEWABLE:
        continue
    area = attributes.width * attributes.height
    if best is None or area > best[0]:
        best = (area, window, attributes.width)
if best is None:
    print("no mapped window of process %d" % pid, file=sys.stderr)
    sys.exit(1)

x, y = button_centre(best[2])
root_x, root_y, child = ctypes.c_int(), ctypes.c_int(), Window()
x11.XTranslateCoordinates(display, best[1], root, x, y, ctypes.byref(root_x), ctypes.byref(root_y),
                          ctypes.byref(child))
xtst.XTestFakeMotionEvent(display, -1, root_x.value, root_y.value, 0)
x11.XSync(display, 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 0)
xtst.XTestFakeButtonEvent(display, 1, 0, 0)
x11.XSync(display, 0)
print("clicked %s at %d,%d of window 0x%x" % (name, x, y, best[1]))
