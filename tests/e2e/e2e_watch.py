"""Long and hostile runs of the real program, watched from outside: its resources from /proc,
titles that change on the relay's live mounts, and tuning from the station list with the
keyboard after a click that gives the list the focus. Standard library only."""

import base64
import os
import threading
import time
import urllib.parse
import urllib.request

from e2e_support import check, list_position


def proc_figures(pid):
    """Resident memory (now and peak, KiB), threads, open descriptors and CPU seconds."""
    status = {}
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return {"rss_kb": int(status["VmRSS"].split()[0]), "hwm_kb": int(status["VmHWM"].split()[0]),
            "threads": int(status["Threads"]), "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "cpu_s": (int(fields[11]) + int(fields[12])) / ticks}


class TitleChanger:
    """Sets a new ICY title on each of the relay's live `mounts` every `interval` seconds,
    through the relay's admin interface (its passwords file is in the relay's state folder)."""

    def __init__(self, relay, passwords_path, mounts, interval, prefix="Soak"):
        with open(passwords_path, encoding="utf-8") as f:
            secrets = dict(line.split("=", 1) for line in f.read().splitlines()
                           if "=" in line and not line.startswith("#"))
        token = base64.b64encode(f"{secrets['ADMIN_USER']}:{secrets['ADMIN_PASSWORD']}".encode()).decode()
        self.relay, self.auth, self.mounts, self.interval = relay, f"Basic {token}", mounts, interval
        self.prefix = prefix
        self.sent = self.failed = 0
        self.last = None  # the title the relay accepted last
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _set(self, song, timeout):
        """True when the relay accepted `song` on every mount."""
        accepted = True
        for mount in self.mounts:
            query = urllib.parse.urlencode({"mount": mount, "mode": "updinfo", "song": song, "charset": "UTF-8"})
            request = urllib.request.Request(f"{self.relay}/admin/metadata?{query}")
            request.add_header("Authorization", self.auth)
            try:
                urllib.request.urlopen(request, timeout=timeout).read()
                self.sent += 1
            except OSError:
                self.failed += 1
                accepted = False
        if accepted:
            self.last = song
        return accepted

    def _run(self):
        number = 0
        while not self._stop.wait(self.interval):
            number += 1
            self._set(f"{self.prefix} Artist {number % 37} - {self.prefix} title {number}", 5)

    def close(self):
        self._stop.set()
        self._thread.join(10)

    def finish(self, tries=5):
        """Once closed: sets one last title, trying again while the relay does not accept it
        (a loaded machine may time an update out), and returns its title part, or None. An
        update that failed earlier may still land late, so a check that the display follows
        waits for this one instead of the last one that seemed to pass."""
        # A title never set before, so that a caption left over from earlier cannot pass.
        song = f"{self.prefix} Artist final - {self.prefix} final title {time.monotonic_ns()}"
        for _ in range(tries):
            if self._set(song, 10):
                return song.split(" - ", 1)[1]
        return None


class StationList:
    """Tunes the program from its station list: a click on the first row gives the list the
    focus (tuning hands it to the player), then Home, Down to the station's row, Enter."""

    def __init__(self, h, main):
        from test_tuning import changed_box

        self.h, self.main = h, main
        h.focus(main)
        h.park_pointer(main)
        h.wait_stable(main)
        # Where the first two rows are: moving the selection between them changes exactly them.
        h.key("Home", "Down")
        second = h.wait_stable(main)
        h.key("Up")
        first = h.wait_stable(main)
        x0, y0, x1, y1 = changed_box(second, first)
        height = (y1 - y0 + 1) // 2
        check(8 <= height <= 60, f"unexpected list rows in the picture ({x0},{y0})-({x1},{y1})")
        # Near the rows' right end: a cover, once shown, covers the list's left part.
        self.x, self.rows_y = x1 - 30, (y0 + height // 2, y0 + height + height // 2)
        self.top, self.row_height = y0, height

    def row_y(self, row):
        """The middle of a row while the list shows its first row at the top."""
        return self.top + row * self.row_height + self.row_height // 2

    def focus_list(self):
        # Past the double-click time afterwards, so that no later click pairs with this one.
        self.h.xdotool("mousemove", "--window", self.main, self.x, self.rows_y[0], "click", 1, "sleep", 0.6)

    def tune(self, app, name, station):
        """Tunes `name` (station number `station`); returns the output mark from before it.
        Fails when the program does not take the tuning."""
        mark = app.mark()
        self.focus_list()
        self.h.key("Home")
        row = list_position(self.h.source_dir, name)
        if row:
            self.h.xdotool("key", "--delay", 15, "--repeat", row, "Down")
        self.h.key("Return")
        app.wait_trace(rf"url-set .*/listen/kelvora{station}", start=mark, what=f"the tuning of {name}")
        return mark

    def double_click_rows(self, count, first_row=0):
        """Tunes `count` times in a row by double clicks on the first two rows, in turn."""
        args = []
        for i in range(count):
            # Apart by more than the double-click time, so two rows' clicks never pair up.
            args += ["mousemove", "--window", str(self.main), str(self.x), str(self.rows_y[(first_row + i) % 2]),
                     "click", "--repeat", "2", "--delay", "60", "1", "sleep", "0.45"]
        self.h.xdotool(*args)

