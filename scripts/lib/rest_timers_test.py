"""The count of a window at rest against the kept timers: each thread is kept only up to what the
timers landing on it cost, and whatever else woke is beyond them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rest_timers  # noqa: E402
from rest_timers import (LINK_SERVER, LINK_WORKER, POOL, TRANSFER_THREAD, UI_THREAD, RestTimer)  # noqa: E402

TIMERS = [
    RestTimer("a poll", 1.0, ((LINK_WORKER, 3), (UI_THREAD, 1)), "the worker, the delivery"),
    RestTimer("a pass", 2.0, ((TRANSFER_THREAD, 2),), "the pass, its answer"),
    RestTimer("a deadline", 10.0, ((POOL, 2),), "the keeper, the pass"),
]


def thread(role, per_s, name="MurmurQuill.exe"):
    return {"thread": name, "tid": 1, "per_s": per_s, "runs": role}


class CountTest(unittest.TestCase):
    def test_each_thread_is_kept_only_up_to_its_timers(self):
        worker = "murmurquill::NativeLauncherClient::Impl::runWorker"
        cases = [
            # (what, process total per s, threads, kept, beyond)
            ("every thread at its timers' cost", 5.2,
             [thread(worker, 3.0), thread("runNativeShellEntry", 1.0),
              thread("platform::http::TransferEngine::launch (its thread)", 1.0), thread("SerialPool::serve", 0.1),
              thread("SerialPool::serve", 0.1)], 5.2, 0.0),
            # One wake-up a cycle more on the worker is beyond, though the total stays under the budget.
            ("a thread past its timers' cost", 4.2, [thread(worker, 4.0), thread("runNativeShellEntry", 0.2)],
             3.2, 1.0),
            ("a thread no timer lands on", 4.5, [thread(worker, 3.0), thread("runNativeShellEntry", 1.0),
                                                  thread("Uploader::pace", 0.5)], 4.0, 0.5),
            # The pool's threads share its timers' cost, however the wake-ups fall among them.
            ("the pool's threads against the pool's timers", 0.3,
             [thread("SerialPool::serve", 0.15), thread("SerialPool::serve", 0.15)], 0.2, 0.1),
            # Threads that ended inside the window are in the total but in no thread.
            ("wake-ups of threads that ended", 4.3, [thread(worker, 3.0), thread("runNativeShellEntry", 1.0)],
             4.0, 0.3),
            # Each thread's figure comes rounded to the thousandth: their sum may pass the total.
            ("threads rounded past the total", 0.15,
             [thread("SerialPool::serve", 0.067), thread("SerialPool::serve", 0.067), thread("SerialPool::serve", 0.017)],
             0.15, 0.0),
            # A quick run reads no roles: the timers account for the process up to their cost.
            ("no roles read", 6.0, [thread("", 6.0)], 5.2, 0.8),
            ("no roles read, under the budget", 2.0, [thread("", 2.0)], 2.0, 0.0),
        ]
        for what, total, woke, kept, beyond in cases:
            with self.subTest(what):
                counted = rest_timers.count(TIMERS, total, woke)
                self.assertAlmostEqual(counted["budget"], 5.2)
                self.assertAlmostEqual(counted["kept"], kept)
                self.assertAlmostEqual(counted["beyond"], beyond)
                # A window all of whose wake-ups are the timers' is not a little under them.
                self.assertGreaterEqual(counted["beyond"], 0.0)

    def test_threads_are_listed_with_their_kept_share(self):
        counted = rest_timers.count(TIMERS, 4.5, [thread("SerialPool::serve", 0.3), thread("Uploader::pace", 0.5),
                                                  thread("x::NativeLauncherClient::Impl::runWorker", 3.7)])
        self.assertEqual(rest_timers.threads_text(counted),
                         "NativeLauncherClient::Impl::runWorker 3.70 (kept 3.00), Uploader::pace 0.50, "
                         "SerialPool::serve 0.30 (kept 0.20)")

    def test_tables_name_each_cycle_cost(self):
        poll = rest_timers.UNDER_LAUNCHER[0]
        self.assertEqual(poll.text(), "the launcher link's state poll every 1 s: the worker's wake, its two answers, "
                                      "the UI thread's delivery, 4 a cycle")
        for timer in rest_timers.APPLICATION + rest_timers.UNDER_LAUNCHER + rest_timers.LAUNCHER:
            with self.subTest(timer.what):
                self.assertGreater(timer.per_cycle(), 0)
                self.assertGreater(timer.period_s, 0)
        # The launcher answers each of the poll's two requests.
        self.assertIn((LINK_SERVER, 2), rest_timers.LAUNCHER[0].wakes)


if __name__ == "__main__":
    unittest.main()
