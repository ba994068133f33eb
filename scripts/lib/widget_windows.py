#!/usr/bin/python3
"""The floating widget's X windows as the X server has them: which they are, where each draws and
where it takes the pointer (their bounding and input shapes), for the walks on the desktop session
in DISPLAY."""

import ctypes
import subprocess


def widget_windows():
    """Our X windows ("murmurquill" class) other than the main window (titled "Murmur Quill"): the
    widget's canvas and its receipt window."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [int(line.split()[0], 16) for line in out.splitlines()
            if '("murmurquill" "MurmurQuill")' in line and '"Murmur Quill"' not in line]


class Shapes:
    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xext = ctypes.CDLL("libXext.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.x11.XOpenDisplay(None)

        class Rect(ctypes.Structure):
            _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("w", ctypes.c_ushort), ("h", ctypes.c_ushort)]

        self.xext.XShapeGetRectangles.restype = ctypes.POINTER(Rect)
        self.xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]

    def takes_pointer(self, window):
        """Whether the window's input shape holds anything (it lets every click through otherwise)."""
        count, order = ctypes.c_int(), ctypes.c_int()
        self.xext.XShapeGetRectangles(self.display, window, 2, ctypes.byref(count), ctypes.byref(order))
        return count.value > 0

    def takes_point(self, window, x, y):
        """Whether the window's input shape holds the screen point (x, y)."""
        info = subprocess.run(["xwininfo", "-id", hex(window)], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            return False
        field = lambda name: int(info.split(name + ":")[1].split()[0])
        left, top = field("Absolute upper-left X"), field("Absolute upper-left Y")
        count, order = ctypes.c_int(), ctypes.c_int()
        rects = self.xext.XShapeGetRectangles(self.display, window, 2, ctypes.byref(count), ctypes.byref(order))
        return any(rects[i].x <= x - left < rects[i].x + rects[i].w and rects[i].y <= y - top < rects[i].y + rects[i].h
                   for i in range(count.value))

    def drawn(self, window):
        """What the window shows on the screen (its bounding shape without a compositor), as the
        box (left, top, right, bottom) in screen pixels, or None."""
        info = subprocess.run(["xwininfo", "-id", hex(window)], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            return None
        field = lambda name: int(info.split(name + ":")[1].split()[0])
        left, top = field("Absolute upper-left X"), field("Absolute upper-left Y")
        count, order = ctypes.c_int(), ctypes.c_int()
        rects = self.xext.XShapeGetRectangles(self.display, window, 0, ctypes.byref(count), ctypes.byref(order))
        boxes = [(rects[i].x, rects[i].y, rects[i].x + rects[i].w, rects[i].y + rects[i].h) for i in range(count.value)]
        if not boxes or (len(boxes) == 1 and boxes[0][2] - boxes[0][0] > 600):
            return None
        return (left + min(b[0] for b in boxes), top + min(b[1] for b in boxes),
                left + max(b[2] for b in boxes), top + max(b[3] for b in boxes))
