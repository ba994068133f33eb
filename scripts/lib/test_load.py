#!/usr/bin/env python3
"""The load a parallel sanitizer-test run may hold (cmake/TestLoad.cmake), for scripts/test.

    test_load.py <build dir> <cores> <resource file>

Writes ctest's resource file for a run on <cores> cores: one resource, "load", of 2 slots a core
and 2 more. Before that it lists the tree's entries (`ctest --show-only=json-v1`) and refuses the
run when an entry takes no load (ctest would count it as a job only, so an entry on a real-time
budget could have more beside it than the cores allow) or more than the file holds (ctest would
fail it as unsatisfiable). Exit 0 when the file is written, 1 when an entry is refused, 2 on a
wrong call.
"""

import json
import subprocess
import sys

RESOURCE = "load"


def capacity(cores):
    # Never less than the largest load an entry takes (TestLoad.cmake's MQ_TEST_LOAD_MOST).
    return max(2 * cores + 2, 6)


def resource_file(cores):
    return {"version": {"major": 1, "minor": 0},
            "local": [{RESOURCE: [{"id": "0", "slots": capacity(cores)}]}]}


def loads(listing):
    """Each entry's name and the slots of "load" it asks for (None for none), from ctest's JSON."""
    for test in listing.get("tests", []):
        slots = None
        for prop in test.get("properties", []):
            if prop.get("name") != "RESOURCE_GROUPS":
                continue
            for group in prop.get("value", []):
                for need in group.get("requirements", []):
                    if need.get(".type") == RESOURCE:
                        slots = (slots or 0) + int(need.get("slots", 0))
        yield test.get("name", "?"), slots


def refused(listing, cores):
    """The entries that take no load, and those that take more than the file holds."""
    most = capacity(cores)
    none, over = [], []
    for name, slots in loads(listing):
        if slots is None:
            none.append(name)
        elif slots > most:
            over.append(f"{name} ({slots} of {most})")
    return none, over


def main(argv):
    if len(argv) != 4 or not argv[2].isdigit() or int(argv[2]) < 1:
        print("usage: test_load.py <build dir> <cores> <resource file>", file=sys.stderr)
        return 2
    build, cores, out = argv[1], int(argv[2]), argv[3]
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, timeout=600)
    if shown.returncode != 0:
        print(f"test_load: ctest could not list the entries of {build}:\n{shown.stderr}", file=sys.stderr)
        return 1
    none, over = refused(json.loads(shown.stdout), cores)
    if none:
        print("test_load: these entries take no load (cmake/TestLoad.cmake, mq_test_load_directory):\n  "
              + "\n  ".join(none), file=sys.stderr)
    if over:
        print("test_load: these entries take more load than the run has:\n  " + "\n  ".join(over),
              file=sys.stderr)
    if none or over:
        return 1
    with open(out, "w", encoding="utf-8") as f:
        json.dump(resource_file(cores), f)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
