"""What the application's heap holds at rest, by the sites that allocated it: B7L's application
recorded by heaptrack from its first allocation, its record cut at the moment the bench measures
it, and every allocation still live then printed by the site that made it.

The application is started by its launcher, and heaptrack's preload takes its own variables out of
the environment of the process it records, so preloading the launcher would record the launcher
and never reach the application. The preload is instead named relative to the loading program's
own folder ($ORIGIN, which the dynamic loader expands in LD_PRELOAD): from the installed
application's folder (versions/<version>/app) it names a link in the state folder to heaptrack's
preload; from the launcher at the installation's root, or from any stand-in, it names a file that
is not there, which the loader passes over, so the variables reach the application untouched.
"""
import json
import os
import shutil
import subprocess

import heaptrack_sites

PRELOAD = "/usr/lib/heaptrack/libheaptrack_preload.so"
INTERPRETER = "/usr/lib/heaptrack/libexec/heaptrack_interpret"
LINK_NAME = "b7l-heaptrack-preload.so"
# From <state>/installation/versions/<version>/app up to <state>.
PRELOAD_ENTRY = "$ORIGIN/../../../../" + LINK_NAME


def available():
    return os.path.exists(PRELOAD) and os.access(INTERPRETER, os.X_OK) and shutil.which("heaptrack_print")


def preload_seen_from(program_folder):
    """The file the loader looks for from a program in `program_folder`."""
    return os.path.normpath(PRELOAD_ENTRY.replace("$ORIGIN", program_folder))


def record(env, state, folder, label):
    """Has the installed application started with `env` record its heap into `folder`; `state` is
    its state folder (<XDG_STATE_HOME>/murmurquill), which holds the installation."""
    os.makedirs(state, exist_ok=True)
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(state, LINK_NAME)
    if not os.path.lexists(link):
        os.symlink(PRELOAD, link)
    env["LD_PRELOAD"] = PRELOAD_ENTRY
    # The preload puts the process's number in place of "$$": every traced start has its own file.
    env["DUMP_HEAPTRACK_OUTPUT"] = os.path.join(folder, f"{label}.$$.raw")


def at_rest(folder, label, pid, top=40):
    """The record of process `pid` as it stands now, read while the process runs (its programs and
    libraries are still where the record names them): the allocations live now, by site, written
    beside it as <label>-at-rest.txt. The raw records are removed; the read one is kept compressed."""
    raw = os.path.join(folder, f"{label}.{pid}.raw")
    if not os.path.exists(raw):
        return {"error": f"no record for process {pid} in {folder}"}
    cut = raw + ".at-rest"
    shutil.copyfile(raw, cut)
    read = os.path.join(folder, f"{label}-at-rest.gz")
    with open(cut, "rb") as source, open(read, "wb") as out:
        interpret = subprocess.Popen([INTERPRETER], stdin=source, stdout=subprocess.PIPE)
        packed = subprocess.run(["gzip", "-c"], stdin=interpret.stdout, stdout=out)
        interpret.stdout.close()
        interpreted = interpret.wait()
    os.remove(cut)
    text = os.path.join(folder, f"{label}-at-rest.txt")
    with open(text, "w") as out:
        # Every live byte counts at rest, the system libraries' "known leaks" too: no suppressions.
        printed = subprocess.run(["heaptrack_print", "--file", read, "--print-leaks", "1", "--print-peaks", "0",
                                  "--print-allocators", "0", "--print-temporary", "0",
                                  "--disable-builtin-suppressions", "--disable-embedded-suppressions",
                                  "-n", str(top), "-s", str(top // 4)], stdout=out, stderr=subprocess.STDOUT)
    # The same live bytes summed by the page or service that asked and the site that holds them.
    summed = os.path.join(folder, f"{label}-at-rest-sites.json")
    found = heaptrack_sites.sites(read)
    with open(summed, "w") as out:
        json.dump(found, out, indent=1)
    return {"record": read, "report": text, "sites": summed, "live_bytes": found["live_bytes"],
            "interpreted": interpreted, "packed": packed.returncode, "printed": printed.returncode}


def drop_records(folder, label):
    """The raw records of the size's other processes (the first start, the second start that opens
    the window): large, and not what is measured."""
    for name in os.listdir(folder):
        if name.startswith(label + ".") and name.endswith(".raw"):
            os.remove(os.path.join(folder, name))
