#!/usr/bin/python3
"""Checks the parallel test run's load (cmake/TestLoad.cmake's shares, scripts/lib/test_load.py's
resource file): on N cores with N + 1 jobs, N + 1 ordinary entries run at once, an entry on a
real-time budget of p jobs never has more than N - p others beside it (as at one job a core), two
budgeted single-job entries still pair up, and no share is one the file cannot grant; and the
check before a run refuses entries without a share or with too large a one. Exits 0 when every
case passed."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_load  # noqa: E402

LOAD_CMAKE = os.path.join(HERE, "..", "..", "cmake", "TestLoad.cmake")


def run_cmake(body):
    with tempfile.TemporaryDirectory(prefix="mq-test-load-") as folder:
        script = os.path.join(folder, "shares.cmake")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f'include("{LOAD_CMAKE}")\n' + body)
        return subprocess.run(["cmake", "-P", script], capture_output=True, text=True, timeout=60)


def shares():
    """{(processors, budgeted): slots} as TestLoad.cmake gives them: 1 to 8 jobs, budgeted 1 or 2."""
    out = run_cmake("foreach(p RANGE 1 8)\n"
                    "  mq_test_load_groups(g ${p} FALSE)\n"
                    '  message(STATUS "share ${p} FALSE ${g}")\n'
                    "endforeach()\n"
                    "foreach(p RANGE 1 2)\n"
                    "  mq_test_load_groups(g ${p} TRUE)\n"
                    '  message(STATUS "share ${p} TRUE ${g}")\n'
                    "endforeach()\n")
    if out.returncode != 0:
        raise SystemExit(f"cmake -P failed: {out.stderr}")
    table = {}
    for line in out.stdout.splitlines():
        _, _, p, b, g = line.split()
        kind, slots = g.split(":")
        assert kind == test_load.RESOURCE, line
        table[(int(p), b == "TRUE")] = int(slots)
    return table


def most_beside(slots, processors, cores, jobs, ordinary):
    """How many ordinary single-job entries ctest can start beside one entry: by slots and by jobs."""
    by_load = (test_load.capacity(cores) - slots) // ordinary
    by_jobs = jobs - min(processors, jobs)
    return max(0, min(by_load, by_jobs))


def main():
    failures = []
    table = shares()
    ordinary = table[(1, False)]
    for cores in range(2, 17):
        jobs = cores + 1
        most = test_load.capacity(cores)
        if (jobs * ordinary) > most:
            failures.append(f"{cores} cores: {jobs} ordinary entries do not fit ({jobs * ordinary} of {most})")
        if 2 * table[(1, True)] + (cores - 2) * ordinary > most:
            failures.append(f"{cores} cores: two budgeted entries and {cores - 2} others do not fit")
        for (processors, budgeted), slots in table.items():
            if slots > 6:
                failures.append(f"share of {processors} jobs ({slots}) is more than a two-core run holds (6)")
            if not budgeted:
                continue
            beside = most_beside(slots, processors, cores, jobs, ordinary)
            at_one_a_core = max(0, cores - processors)
            if beside > at_one_a_core:
                failures.append(f"{cores} cores: a budgeted entry of {processors} jobs has {beside} beside it,"
                                f" {at_one_a_core} at one job a core")
    # A budgeted entry of more jobs has no share that keeps that on every machine: it is refused.
    for processors in (3, 6):
        if run_cmake(f"mq_test_load_groups(g {processors} TRUE)\n").returncode == 0:
            failures.append(f"a budgeted entry of {processors} jobs was given a share")
    if most_beside(table[(1, True)], 1, 2, 3, ordinary) != 1:
        failures.append("two cores: a budgeted entry does not have exactly one other beside it")

    # The check before a run, on listings as ctest prints them.
    def entry(name, *groups):
        value = [{"requirements": [{".type": kind, "slots": n} for kind, n in g]} for g in groups]
        props = [{"name": "RESOURCE_GROUPS", "value": value}] if groups else []
        return {"name": name, "properties": props}

    cases = [
        ("every entry with a share", [entry("a", [("load", 2)]), entry("b", [("load", 3)])], [], []),
        ("an entry without one", [entry("a", [("load", 2)]), entry("bare")], ["bare"], []),
        ("a share of another resource only", [entry("gpu", [("gpus", 1)])], ["gpu"], []),
        ("a share over the file's", [entry("big", [("load", 7)])], [], ["big (7 of 6)"]),
        ("shares of two groups add up", [entry("two", [("load", 4)], [("load", 3)])], [], ["two (7 of 6)"]),
    ]
    for name, tests, wanted_none, wanted_over in cases:
        none, over = test_load.refused({"kind": "ctestInfo", "tests": tests}, 2)
        if (none, over) != (wanted_none, wanted_over):
            failures.append(f"{name}: refused {none} and {over}, wanted {wanted_none} and {wanted_over}")

    for failure in failures:
        print("FAILED:", failure)
    print(f"test_load: {'all cases passed' if not failures else f'{len(failures)} failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
