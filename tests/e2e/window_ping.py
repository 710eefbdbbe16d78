"""Whether a window of the program still answers: the window manager's ping (_NET_WM_PING).

The probe sends the window a WM_PROTOCOLS/_NET_WM_PING client message; Qt answers it from its
GUI thread by sending the message back to the root window, so the round trip is how long the
GUI thread takes to get to a new input event. A frozen window never answers. Standard library
only (ctypes on Xlib)."""

import ctypes
import ctypes.util
import select
import threading
import time

CLIENT_MESSAGE = 33  # the X event type
STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def xlib():
    """Xlib through ctypes, with the signatures of every call the tests make."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


class WindowPing:
    """Pings one window over a connection of its own (use it from one thread only)."""

    def __init__(self, display_name, window):
        self._x11 = xlib()
        self._display = self._x11.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError(f"cannot open display {display_name}")
        self._window = window
        self._root = self._x11.XDefaultRootWindow(self._display)
        self._protocols = self._x11.XInternAtom(self._display, b"WM_PROTOCOLS", 0)
        self._ping = self._x11.XInternAtom(self._display, b"_NET_WM_PING", 0)
        # The answer goes to the root window for the clients selecting (Sub)StructureNotify
        # there (toolkits differ in which) or SubstructureRedirect, which the window manager holds.
        self._x11.XSelectInput(self._display, self._root, STRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_NOTIFY_MASK)
        self._serial = 1

    def ping(self, timeout):
        """Seconds until the window answered, or None when it did not within `timeout`."""
        self._serial += 1
        stamp = self._serial  # told apart from the window manager's own pings by this
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.window = self._window
        event.xclient.message_type = self._protocols
        event.xclient.format = 32
        event.xclient.data[0] = self._ping
        event.xclient.data[1] = stamp
        event.xclient.data[2] = self._window
        started = time.monotonic()
        self._x11.XSendEvent(self._display, self._window, 0, 0, ctypes.byref(event))
        self._x11.XFlush(self._display)
        deadline = started + timeout
        fd = self._x11.XConnectionNumber(self._display)
        received = XEvent()
        while True:
            while self._x11.XPending(self._display):
                self._x11.XNextEvent(self._display, ctypes.byref(received))
                message = received.xclient
                if (received.type == CLIENT_MESSAGE and message.message_type == self._protocols
                        and message.data[0] == self._ping and message.data[1] == stamp):
                    return time.monotonic() - started
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None


class PingMonitor:
    """Pings a window every `interval` seconds on a thread of its own, keeping the worst answer
    time and the pings left unanswered for longer than `timeout`."""

    def __init__(self, display_name, window, interval=0.1, timeout=5.0):
        self._probe = WindowPing(display_name, window)
        self._interval, self._timeout = interval, timeout
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self.count = 0
        self.worst = 0.0
        self.unanswered = 0
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            answer = self._probe.ping(self._timeout)
            with self._lock:
                self.count += 1
                if answer is None:
                    self.unanswered += 1
                    self.worst = max(self.worst, self._timeout)
                else:
                    self.worst = max(self.worst, answer)
            self._stop.wait(self._interval)

    def reset(self):
        """Starts a new spell; returns (count, worst, unanswered) of the one that ends."""
        with self._lock:
            figures = (self.count, self.worst, self.unanswered)
            self.count, self.worst, self.unanswered = 0, 0.0, 0
        return figures

    def close(self):
        self._stop.set()
        self._thread.join(self._timeout + 1.0)
        self._probe.close()
