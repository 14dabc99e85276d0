#!/usr/bin/python3
# Another client holding a global key: grabs Ctrl+Alt+Space on the root window until its
# standard input closes.
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                         ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)
code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"space"))
control, mod1 = 1 << 2, 1 << 3
x11.XGrabKey(display, code, control | mod1, root, 1, 1, 1)
x11.XSync(display, 0)
print("READY", flush=True)
sys.stdin.read()
