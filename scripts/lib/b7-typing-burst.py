#!/usr/bin/python3
"""The user of B7D's typing burst, on the desktop session in DISPLAY: another application's text
field typed into while our application idles beside it.

  python3 scripts/lib/b7-typing-burst.py --pid PID [--keys N] [--seconds S]

Opens another application's window (desktop-fields.py) with its entry focused, watches the
accessibility bus for everything the process PID sends on it, types N keys (100) into the entry
through XTest at a hand's pace and waits until the entry holds them all. Prints one JSON line: the
keys typed and landed, and the method calls and signals the process sent on the accessibility bus
meanwhile (a process that only listens while it needs to sends none). Every wait has a deadline;
exits 1 when one passes.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from journey import XTest, Failure, OtherProgram, wait_focused, wait_until  # noqa: E402


def accessibility_bus():
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.a11y.Bus.GetAddress"], capture_output=True, text=True, timeout=20)
    found = re.search(r"'([^']+)'", out.stdout)
    if out.returncode != 0 or not found:
        raise Failure(f"no accessibility bus on this session: {out.stderr.strip()}")
    return found.group(1)


def names_of(address, pid):
    """The unique names the process holds on the bus at `address`."""
    listed = subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
                            capture_output=True, text=True, timeout=20).stdout
    names = set()
    for name in re.findall(r"'(:[0-9.]+)'", listed):
        owner = subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus",
                                "--object-path", "/org/freedesktop/DBus", "--method",
                                "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                               capture_output=True, text=True, timeout=20).stdout
        if re.search(rf"\(uint32 {pid},\)", owner):
            names.add(name)
    return names


class BusWatch:
    """Every message on the bus, as dbus-monitor prints their first lines."""

    def __init__(self, address):
        self.process = subprocess.Popen(["dbus-monitor", "--address", address], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            if line.startswith(("method call", "signal", "method return", "error")):
                self.lines.append(line)

    def monitoring(self):
        """Whether the bus made the monitor one: it then took the monitor's own name away."""
        return any("member=NameLost" in line for line in list(self.lines))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)

    def sent_by(self, names):
        calls = signals = 0
        for line in self.lines:
            sender = re.search(r"sender=(\S+)", line)
            if not sender or sender.group(1) not in names:
                continue
            if line.startswith("method call"):
                calls += 1
            elif line.startswith("signal"):
                signals += 1
        return calls, signals


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pid", type=int, required=True, help="the process whose bus traffic is counted")
    parser.add_argument("--keys", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=60.0, help="how long each wait may take")
    args = parser.parse_args()
    address = accessibility_bus()
    names = names_of(address, args.pid)
    other = OtherProgram()
    try:
        xtest = XTest()
        # The window manager gives the new window the focus, and its entry holds it from then on.
        wait_focused("Entry field", "the other application's entry", pid=other.process.pid, seconds=args.seconds)
        watch = BusWatch(address)
        # The monitor is in place before the first key: the bus takes its own name from it as it
        # makes it a monitor.
        wait_until(watch.monitoring, "the bus monitor in place", args.seconds)
        entry = {"length": 0}
        all_landed = threading.Event()

        def follow():
            # Line by line on a thread of its own: the pipe's buffered lines are not seen by select.
            for line in other.process.stdout:
                if line.startswith("changed entry "):
                    entry["length"] = len(line[len("changed entry "):].rstrip("\n"))
                    if entry["length"] >= args.keys:
                        all_landed.set()

        threading.Thread(target=follow, daemon=True).start()
        xtest.type("a" * args.keys)
        all_landed.wait(timeout=args.seconds)
        landed = entry["length"]
        # A period that is itself measured, not a wait: the bus traffic sent in reaction to the last
        # keys still counts.
        time.sleep(0.5)
        watch.stop()
        # Names the process took while the burst ran count as well.
        calls, signals = watch.sent_by(names | names_of(address, args.pid))
    finally:
        other.close()
    if landed < args.keys:
        raise Failure(f"only {landed} of {args.keys} keys reached the other application's entry")
    print(json.dumps({"keys": args.keys, "landed": landed, "bus_names": sorted(names), "bus_calls": calls,
                      "bus_signals": signals}), flush=True)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"b7-typing-burst: FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
