"""The walks' waits on what other processes do: the application's log and windows, the screen, the
accessibility bus, files and processes. None of them tells the walk when it changed, so a wait
asks again in turn, every `every` seconds, until its condition holds or its deadline passes; no
wait is without a deadline, and a failing one says what it waited for.

A sleep outside these helpers is a pause with nothing to wait on (a hand's pace between keys, a
hold that must last) or a period that is itself measured, and says so beside it. The hand's pace
the walks give their input at is `at_hands_pace`, below.
"""

import time

# The clock the deadlines are read on and the pause between two askings; a test puts a clock of
# its own here.
clock = time.monotonic
pause = time.sleep

# How often a condition over another process is asked again: often enough that a walk waits
# little past the moment, seldom enough that the asking (a screen dump, a bus query) stays cheap.
EVERY = 0.2


class WaitFailure(Exception):
    """A condition that did not hold within its deadline."""


def wait_until_or_none(condition, seconds, every=EVERY):
    """The condition's first true value within `seconds`, else None. The condition is asked at
    least once, even with no time left."""
    deadline = clock() + seconds
    while True:
        value = condition()
        if value:
            return value
        if clock() >= deadline:
            return None
        # The condition reads other processes: asked again in turn.
        pause(min(every, max(0.0, deadline - clock())))


def wait_until(condition, what, seconds, seen=None, every=EVERY, failure=WaitFailure):
    """The condition's first true value within `seconds`; past them `failure` naming `what` and,
    with `seen`, what it gives then (what was there instead)."""
    value = wait_until_or_none(condition, seconds, every)
    if value:
        return value
    raise failure(f"{what}: not within {seconds} s" + (f"; instead {seen()}" if seen else ""))


def holds_for(condition, seconds, every=EVERY):
    """Whether the condition stays true, asked in turn, for the whole of `seconds` (a menu that
    must stay open, not one that closes and opens again between two looks)."""
    deadline = clock() + seconds
    while True:
        if not condition():
            return False
        if clock() >= deadline:
            return True
        pause(min(every, max(0.0, deadline - clock())))


def steady(read, alike, within, every=0.3):
    """What `read` gives once it stopped changing: the same for `alike` seconds, looked for within
    `within`. (value, True) when it came to rest, else (the latest value, False)."""
    value = read()
    since = clock()
    deadline = since + within
    while clock() - since < alike:
        if clock() >= deadline:
            return value, False
        # Two readings alike are a moment apart by nature: the moment is what is waited for.
        pause(every)
        latest = read()
        if latest != value:
            value, since = latest, clock()
    return value, True


# A hand's pace: pauses, not waits. Nothing outside the application tells when it has taken a
# motion, a press or a key, so the walks give their input as a user's hand does. In real time,
# whatever `clock` and `pause` a test put above.
REST = 0.3  # the pointer rests over a control before the press; keys of a shortcut pressed in turn
MOMENT = 0.05  # a press lasts a moment; keys and clicks come a moment apart
STEP = 0.08  # between two motions of a pointer on its way, so the page sees each


def at_hands_pace(seconds=MOMENT):
    """A pause of a hand's pace (above), not a wait."""
    time.sleep(seconds)
