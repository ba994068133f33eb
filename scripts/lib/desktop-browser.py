#!/usr/bin/python3
"""A browser page's text fields in another application, for the real-desktop tests.

Starts Debian's chromium as a user starts it (no accessibility flag or variable: it publishes its
page's fields on the accessibility bus only while the desktop's accessibility is on and once an
assistive client reads its windows, as the application does) on a page served from loopback with a
<textarea> and a contenteditable <div>.
Speaks the line protocol of desktop-fields.py so the same tests can drive it:

  python3 scripts/lib/desktop-browser.py [--title TITLE]

The page is at http://127.0.0.1:<port>/, or, when DESKTOP_BROWSER_ADDRESS names one (an http
address on port 80 such as http://notes.example.net/drafts/today), at that address: the browser
resolves its host to the loopback server (no name is looked up, nothing leaves the machine), so
the page's document carries the address a user's page would. (Not under a top-level domain the
browser loads only over https, such as .app or .dev.)

With DESKTOP_BROWSER_PLATFORM=wayland the browser is a native Wayland window (its
--ozone-platform=wayland, as a user of a Wayland session starts it natively), and "ready wayland"
stands for the X window id, which such a window has none of.

Prints "ready <X window id>" once the page is shown with the text area focused, then one line per
change of a field: "changed textarea <text>" and "changed editable <text>" (line breaks written as
\\n). Prints "unavailable <reason>" and exits 3 when chromium is not installed. Reads commands, one
a line, on its standard input:
  focus textarea|editable        gives that field the keyboard focus
  set textarea|editable <t>      replaces the field's text, caret at the end
  focused                        prints "done focused <textarea|editable|none>": the field that
                                 holds the focus of the page while its window has the focus
  quit                           closes the browser
"""

import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

import desktop_fields_arguments
import ended_by_signal
import waits

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%(title)s</title>
<style>textarea, div { display: block; width: 420px; height: 80px; margin: 8px; border: 1px solid #888; }</style>
</head><body>
<textarea id="textarea" aria-label="Text area"></textarea>
<div id="editable" contenteditable="true" aria-label="Editable text" role="textbox" aria-multiline="true"></div>
<script>
const fields = {textarea: document.getElementById("textarea"), editable: document.getElementById("editable")};
const text = (name) => name === "textarea" ? fields.textarea.value : fields.editable.innerText.replace(/\\n$/, "");
const post = (path, body) => fetch(path, {method: "POST", body: body});
for (const name of Object.keys(fields)) {
  fields[name].addEventListener("input", () => post("/changed", JSON.stringify([name, text(name)])));
}
function caretToEnd(name) {
  const field = fields[name];
  field.focus();
  if (name === "textarea") {
    field.selectionStart = field.selectionEnd = field.value.length;
  } else {
    const range = document.createRange();
    range.selectNodeContents(field);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
}
async function commands() {
  for (;;) {
    const answer = await fetch("/command");
    const [verb, name, value] = await answer.json();
    if (verb === "set") {
      if (name === "textarea") fields.textarea.value = value; else fields.editable.textContent = value;
      caretToEnd(name);
    } else if (verb === "focus") {
      caretToEnd(name);
    } else if (verb === "focused") {
      const active = document.hasFocus() ? document.activeElement : null;
      const held = Object.keys(fields).find((key) => fields[key] === active);
      await post("/done", "focused " + (held || "none"));
      continue;
    }
    await post("/done", verb);
  }
}
window.addEventListener("load", () => {
  caretToEnd("textarea");
  post("/loaded", "").then(commands);
});
</script></body></html>
"""


def window_of(title, limit):
    """The X id of the browser's window (another process's), once the server lists it; 0 past `limit`."""
    def listed():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True).stdout
        for line in tree.splitlines():
            if '"%s' % title in line:
                return int(line.split()[0], 16)
        return None
    return waits.wait_until_or_none(listed, limit, every=0.05) or 0


def processes_with(variable):
    """The processes whose environment holds `variable` ("NAME=value")."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environment:
                if variable.encode() in environment.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def keep_last_lines(stream, kept):
    for line in stream:
        kept.append(line.strip())
        del kept[:-3]


def stop_browser(child, marker):
    """Ends the browser's group, then whatever it started elsewhere (its crash handler leaves the
    group and writes into the profile too), each found by `marker` in its environment; waits at
    most 10 s for each to end."""
    try:
        os.killpg(child.pid, signal.SIGTERM)
        child.wait(10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    def all_ended():
        left = processes_with(marker)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return not left
    # Other processes' ends: looked for in turn, each one still there killed again.
    waits.wait_until_or_none(all_ended, 10, every=0.05)
    try:
        child.wait(10)
    except subprocess.TimeoutExpired:
        pass


def main(argv):
    title, status = desktop_fields_arguments.parse(argv, __doc__, "desktop-browser", "Desktop browser %d" % os.getpid())
    if status is not None:
        return status

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    browser = shutil.which("chromium")
    if not browser:
        say("unavailable chromium is not installed (scripts/setup installs it)")
        return 3

    commands = queue.Queue()
    route = "/"
    loaded = threading.Event()
    page = (PAGE % {"title": title}).encode("utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def answer(self, body, kind="text/plain"):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == route:
                self.answer(page, "text/html; charset=utf-8")
            elif self.path == "/command":
                self.answer(json.dumps(commands.get()).encode("utf-8"), "application/json")
            else:
                self.send_error(404)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8")
            if self.path == "/changed":
                name, text = json.loads(body)
                say("changed %s %s" % (name, text.replace("\n", "\\n")))
            elif self.path == "/done":
                say("done " + body)
            elif self.path == "/loaded":
                loaded.set()
            self.answer(b"")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    address = os.environ.get("DESKTOP_BROWSER_ADDRESS", "")
    resolver = []
    disabled = "Translate,MediaRouter"
    if address:
        if not address.startswith("http://") or "/" not in address[7:] or ":" in address[7:].split("/", 1)[0]:
            say("unavailable DESKTOP_BROWSER_ADDRESS must be http://HOST/ROUTE")
            return 3
        host, path = address[7:].split("/", 1)
        route = "/" + path
        # Port 80 of the host leads to the loopback server; secure upgrades would try port 443.
        resolver = ["--host-resolver-rules=MAP %s:80 127.0.0.1:%d" % (host, port)]
        disabled += ",HttpsUpgrades,HttpsFirstBalancedModeAutoEnable"
    else:
        address = "http://127.0.0.1:%d/" % port
    profile = tempfile.mkdtemp(prefix="desktop-browser-")
    # The browser's single-instance socket is made in its temporary folder; a socket's path ends
    # at 107 bytes, and past it the browser ends as it starts. A profile that deep has its
    # temporary files in a short folder of its own, removed with it.
    browser_tmp = os.path.join(profile, "tmp")
    if len(browser_tmp) + len("/org.chromium.Chromium.XXXXXX/SingletonSocket") > 107:
        browser_tmp = tempfile.mkdtemp(prefix="mq-browser-", dir="/tmp")
    else:
        os.mkdir(browser_tmp)
    # Ended by a signal (a test's harness closing it), it still ends the browser and removes the
    # profile.
    ending = ended_by_signal.Ending()
    child = None
    try:
        arguments = [browser, "--no-first-run", "--no-default-browser-check",
                     "--disable-gpu", "--password-store=basic", "--user-data-dir=" + profile,
                     "--disable-features=" + disabled, "--window-size=520,360",
                     "--app=" + address] + resolver
        native_wayland = os.environ.get("DESKTOP_BROWSER_PLATFORM", "") == "wayland"
        if native_wayland:
            arguments.insert(1, "--ozone-platform=wayland")
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # chromium refuses to run its sandbox as root
        # Its own temporary files (its single-instance socket, shared memory) go with the profile.
        # None of the variables that force a toolkit's accessibility on or off is passed on.
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("ACCESSIBILITY_ENABLED", "GNOME_ACCESSIBILITY", "QT_ACCESSIBILITY",
                                       "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "NO_AT_BRIDGE")}
        environment["TMPDIR"] = browser_tmp
        child = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True, errors="replace", start_new_session=True, env=environment)
        # Its messages are read as they come (a full pipe would hold it up), the last few kept for
        # an end at start.
        said = []
        threading.Thread(target=keep_last_lines, args=(child.stderr, said), daemon=True).start()
        waits.wait_until_or_none(lambda: loaded.is_set() or child.poll() is not None or None, 60, every=0.05)
        shown = loaded.is_set()
        if not shown and child.poll() is not None:
            sys.stderr.write("desktop-browser: chromium ended as it started (exit %d): %s\n"
                             % (child.returncode, " | ".join(said[-3:])))
        if native_wayland:
            say("ready wayland" if shown else "ready 0")
        else:
            say("ready %d" % (window_of(title, 60) if shown else 0))
        for line in sys.stdin:
            words = line.rstrip("\n").split(" ", 2)
            if words[0] == "quit":
                break
            if words[0] in ("focus", "set") and len(words) >= 2 and words[1] in ("textarea", "editable"):
                commands.put([words[0], words[1], words[2] if len(words) == 3 else ""])
            elif words[0] == "focused" and len(words) == 1:
                commands.put(["focused", "", ""])
            else:
                sys.stderr.write("desktop-browser: unknown command '%s'\n" % line.strip())
                say("done " + words[0])
    finally:
        ending.cleaning = True
        if child is not None:
            stop_browser(child, "TMPDIR=" + browser_tmp)
        shutil.rmtree(browser_tmp, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
