"""The timers the application and its launcher keep running at rest on purpose, each with what one
of its cycles costs: the wake-ups it takes on each thread it lands on, counted from traces of the
real programs at rest (strace -f over a minute, every thread named by its stack). scripts/bench
counts a measured window against this table thread by thread: a thread's wake-ups are kept up to
what the timers landing on it cost, and everything else is beyond them, so a timer that wakes more
than its cycle says, or a thread no timer lands on, shows as beyond however the total looks.

Timers that run only while something is due (the clipboard sync's 200 ms look again at a change it
could not take yet, an upload's pacing, a retry's back-off) or only while the UI thread has work
queued (the hang monitor's 2.5 s sample) are not here: at rest they do not run. Nor is the
attribution worker's 30 s pass, which B7D's list names: no thread of it runs in the signed-in
application at rest (the traces find none).
"""
from typing import NamedTuple

# Threads by what their stacks run (the bench's thread roles); a thread is the first of these its
# role contains.
LINK_WORKER = "NativeLauncherClient::Impl::runWorker"
UI_THREAD = "runNativeShellEntry"
TRANSFER_THREAD = "TransferEngine::launch"
HISTORY_WORKER = "WorkerThreads::start"
POOL = "SerialPool::serve"
SPEECH_CONNECTION = "WebSocketConnection::Impl::startThread"
PAIR_WATCHER = "WindowsPairObservationService::State::runWatcher"
LINK_SERVER = "ApplicationLinkServer::serve"


class RestTimer(NamedTuple):
    what: str
    period_s: float
    # ((thread, wake-ups of one cycle on it), ...)
    wakes: tuple
    # What those wake-ups are, as the row says it.
    cost: str

    def per_cycle(self):
        return sum(n for _, n in self.wakes)

    def per_s(self):
        return self.per_cycle() / self.period_s

    def text(self):
        n = self.per_cycle()
        return f"{self.what} every {self.period_s:g} s: {self.cost}, {n:g} a cycle"


# The application's, signed in with the widget idle and the window closed.
APPLICATION = [
    # The quiet pass runs as a timed task of the transfer thread and sends the pinned-list and
    # policy reads in one turn; the pinned list's answer is held off the poll for the next pass to
    # take, the policy read's wakes the thread once.
    RestTimer("the clipboard state poll", 2.0, ((TRANSFER_THREAD, 2),),
              "the transfer thread's timed pass, the policy read's answer"),
    # At least once a minute the pass is a full one, on the history service's worker.
    RestTimer("the clipboard state poll's full pass", 60.0, ((HISTORY_WORKER, 2), (TRANSFER_THREAD, 2)),
              "the history service's worker (the pass, its answer), the transfer thread (its command, the answer)"),
    # A pool deadline wakes its keeper, which hands the pass to a parked pool thread and sleeps on.
    RestTimer("the analytics sender's pass", 15.0, ((POOL, 2),), "the pool's deadline keeper, the pass on a pool thread"),
    # Its deadline falls some 20 ms before every other analytics pass: the keeping goes from one
    # pool thread to another once more before that pass's deadline.
    RestTimer("the growth delivery worker", 30.0, ((POOL, 3),),
              "the pool's deadline keeper, the pass on a pool thread, the keeping handed on"),
    RestTimer("the speech connection's keep-alive", 15.0, ((SPEECH_CONNECTION, 1),), "its connection thread's ping"),
    # The minute's event goes to every pooled executor that observes pair capture.
    RestTimer("pair capture's heartbeat", 60.0, ((PAIR_WATCHER, 1), (POOL, 4)),
              "the watcher's timer, its event on the pool's threads"),
]

# Under its launcher the application also polls the launcher's update state about once a second:
# the worker's timed wait ends, it sends two state requests and waits for each answer, and the UI
# thread is handed the state after every poll.
UNDER_LAUNCHER = [
    RestTimer("the launcher link's state poll", 1.0, ((LINK_WORKER, 3), (UI_THREAD, 1)),
              "the worker's wake, its two answers, the UI thread's delivery"),
]

# The launcher's own at rest: its answers to that poll (each request wakes its link server), and
# the pass of the analytics client it links as the application does.
LAUNCHER = [
    RestTimer("its answers to the launcher link's state poll", 1.0, ((LINK_SERVER, 2),),
              "its link server woken by each of the two requests"),
    RestTimer("the analytics sender's pass", 15.0, ((POOL, 2),), "the pool's deadline keeper, the pass on a pool thread"),
]


def thread_of(role, keys):
    for key in keys:
        if key in role:
            return key
    return None


def count(timers, total_per_s, woke):
    """A measured window against `timers`: `total_per_s` the process's wake-ups a second, `woke`
    its threads' ({"thread", "per_s", "runs": role}). Answers {"budget": what the timers cost a
    second, "kept": the wake-ups they account for, "beyond": the rest, "threads": [[thread, per s,
    kept per s], ...] most first}. Without the threads' roles (a quick run reads none) no thread
    can be told from another: the timers account for the whole process up to their cost."""
    named = any(t.get("runs") for t in woke)
    cost = {}
    for timer in timers:
        for key, n in timer.wakes:
            cost[key] = cost.get(key, 0.0) + n / timer.period_s
    budget = sum(cost.values())
    measured = {}
    for t in woke:
        role = t.get("runs") or t["thread"]
        key = thread_of(role, cost) if named else None
        name = key if key is not None else role
        measured[name] = measured.get(name, 0.0) + t["per_s"]
    threads = [[name, per_s, min(per_s, cost[name]) if name in cost else 0.0] for name, per_s in measured.items()]
    threads.sort(key=lambda t: -t[1])
    # The threads' figures come rounded, so their sum may pass the process's by a little.
    kept = min(total_per_s, sum(t[2] for t in threads) if named else budget)
    return {"budget": budget, "kept": kept, "beyond": total_per_s - kept, "threads": threads}


def threads_text(counted, limit=10):
    """Every thread that woke, with what of it the timers account for."""
    threads = counted["threads"]
    if not threads:
        return "none woke"
    named = ", ".join(f"{name} {per_s:.2f}" + (f" (kept {kept:.2f})" if kept > 0 else "")
                      for name, per_s, kept in threads[:limit])
    return named + (f", {len(threads) - limit} more" if len(threads) > limit else "")
