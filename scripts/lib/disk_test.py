#!/usr/bin/env python3
"""Checks mq_require_free_disk (scripts/lib/disk.bash): a build that fits passes quietly, one that
does not fails before building and says how much is free and what to free, what the trees already
hold counts as room (a warm tree rebuilds in place), trees not made yet are looked for from their
nearest existing folder, and MQ_SKIP_DISK_CHECK=1 skips the check.

Usage: scripts/lib/disk_test.py (no arguments; exits 0 when every case holds, 1 otherwise)."""
import os
import shutil
import subprocess
import sys
import tempfile

DISK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "disk.bash")
GB = 1024 ** 3


def check(need_gb, trees, skip=False, stub_bin=None):
    env = dict(os.environ)
    env.pop("MQ_SKIP_DISK_CHECK", None)
    if skip:
        env["MQ_SKIP_DISK_CHECK"] = "1"
    if stub_bin:
        env["PATH"] = stub_bin + os.pathsep + env.get("PATH", "")
    script = '. "$1"; shift; mq_require_free_disk "$@"'
    run = subprocess.run(["bash", "-c", script, "disk_test", DISK, str(need_gb), *trees],
                         env=env, capture_output=True, text=True, timeout=60)
    return run.returncode, run.stderr


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        fresh = os.path.join(root, "build", "asan")  # not made yet, as in a fresh clone
        free_gb = shutil.disk_usage(root).free // GB
        cases = [
            ("a build that fits", 0, [fresh], False, 0, ""),
            ("a build that does not fit", free_gb + 1000, [fresh], False, 1, "GB free"),
            ("the refusal says what to free", free_gb + 1000, [fresh], False, 1, "Free about"),
            ("the check skipped", free_gb + 1000, [fresh], True, 0, ""),
        ]
        held = os.path.join(root, "held")
        os.makedirs(held)
        # A tree holding 2 GB already makes room for a build 1 GB larger than the free space. The
        # free space these cases count from is a df of the test's own: the disk's real one moves by
        # gigabytes between a reading and the check while other builds on the machine write and
        # delete, and a margin of 1 GB either way is what these cases tell apart.
        stub_bin = os.path.join(root, "bin")
        os.makedirs(stub_bin)
        stub_free_gb = 100
        with open(os.path.join(stub_bin, "df"), "w") as df:
            df.write("#!/bin/sh\n"
                     "echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                     f"echo 'stub 1000000000 0 {stub_free_gb * 1024 * 1024} 0% /'\n")
        os.chmod(os.path.join(stub_bin, "df"), 0o755)
        if free_gb >= 4 and subprocess.run(["fallocate", "-l", "2G", os.path.join(held, "f")]).returncode == 0:
            cases.append(("what a tree holds counts as room", stub_free_gb + 1, [held], False, 0, "", stub_bin))
            cases.append(("but not more than it holds", stub_free_gb + 3, [held], False, 1, "hold 2 GB", stub_bin))
        for name, need, trees, skip, want_code, want_text, *stub in cases:
            code, err = check(need, trees, skip, *stub)
            if code != want_code or want_text not in err:
                failures.append(f"{name}: exit {code} (wanted {want_code}), stderr {err!r}")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
