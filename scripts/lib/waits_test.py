#!/usr/bin/python3
"""The walks' waits on a clock of the test's own: a pause moves it on, so no case waits."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import waits  # noqa: E402


class ManualClock:
    def __init__(self):
        self.now = 100.0
        self.pauses = []

    def __call__(self):
        return self.now

    def pause(self, seconds):
        self.pauses.append(seconds)
        self.now += seconds


class Waits(unittest.TestCase):
    def setUp(self):
        self.clock = ManualClock()
        self.saved = (waits.clock, waits.pause)
        waits.clock, waits.pause = self.clock, self.clock.pause

    def tearDown(self):
        waits.clock, waits.pause = self.saved

    def answers(self, *values):
        """A condition giving `values` in turn, its last one from then on."""
        given = list(values)
        return lambda: given.pop(0) if len(given) > 1 else given[0]

    def test_the_first_true_value_or_none_by_the_deadline(self):
        cases = [
            # (answers, seconds, value, asked until)
            (("", "", "ready"), 5, "ready", 100.4),
            ((None,), 1, None, 101.0),
            # Asked once even with no time given: a condition already true is not missed.
            (("ready",), 0, "ready", 100.0),
            # A condition true only at the deadline still counts: asked once more when time ran out.
            ((0, 0, 0, 0, 0, 7), 1, 7, 101.0),
        ]
        for answers, seconds, value, until in cases:
            with self.subTest(answers=answers, seconds=seconds):
                self.clock.now = 100.0
                self.assertEqual(waits.wait_until_or_none(self.answers(*answers), seconds), value)
                self.assertAlmostEqual(self.clock.now, until)

    def test_a_pause_never_runs_past_the_deadline(self):
        waits.wait_until_or_none(lambda: None, 0.5, every=0.2)
        self.assertAlmostEqual(sum(self.clock.pauses), 0.5)
        self.assertTrue(all(p <= 0.2 + 1e-9 for p in self.clock.pauses), self.clock.pauses)

    def test_a_failed_wait_names_what_it_waited_for_and_what_was_there(self):
        class Refused(Exception):
            pass
        with self.assertRaises(Refused) as raised:
            waits.wait_until(lambda: False, "the window", 2, seen=lambda: "no window", failure=Refused)
        self.assertEqual(str(raised.exception), "the window: not within 2 s; instead no window")
        self.assertEqual(waits.wait_until(self.answers(0, "up"), "the window", 2), "up")

    def test_holds_for_the_whole_period_only(self):
        cases = [
            # (answers, holds)
            ((True,), True),
            ((False,), False),
            # Closed between two looks and open again: not held.
            ((True, True, False, True), False),
        ]
        for answers, held in cases:
            with self.subTest(answers=answers):
                self.clock.now = 100.0
                self.assertEqual(waits.holds_for(self.answers(*answers), 1), held)
        self.clock.now = 100.0
        waits.holds_for(lambda: True, 1)
        self.assertAlmostEqual(self.clock.now, 101.0)

    def test_steady_once_alike_for_the_period(self):
        cases = [
            # (readings, alike, within, result)
            (("a",), 1.0, 5, ("a", True)),
            # Changes restart the period: at rest on the last reading.
            (("a", "b", "c", "c", "c", "c", "c"), 0.6, 5, ("c", True)),
            # Never at rest within the deadline: the latest reading, not at rest.
            (tuple(range(100)), 0.6, 2, (7, False)),
        ]
        for readings, alike, within, result in cases:
            with self.subTest(readings=readings[:8]):
                self.clock.now = 100.0
                self.assertEqual(waits.steady(self.answers(*readings), alike, within), result)


if __name__ == "__main__":
    unittest.main()
