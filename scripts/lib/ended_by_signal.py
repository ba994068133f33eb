"""A desktop helper that a test's harness ends with SIGTERM, often just after closing its input:
the signal must end the helper's work, never its cleaning.

Setting SIGTERM to SIG_IGN at the start of the cleaning does not do that: a signal that arrived
a moment before still has its Python handler pending, and CPython runs it at the next call, the
ignoring call itself included, so the SystemExit it raises cut the cleaning short (a browser
profile, a terminal's programs left behind). Here the handler itself looks at whether the
cleaning began, which a plain attribute store marks without a call for the handler to run at.

    ending = ended_by_signal.Ending()
    try:
        ...work...
    finally:
        ending.cleaning = True   # the first statement: no call before it
        ...cleaning...
"""
import signal


class Ending:
    def __init__(self, status=143):
        self.cleaning = False
        self._status = status
        signal.signal(signal.SIGTERM, self._ended)

    def _ended(self, *unused):
        if self.cleaning:
            return
        # One SystemExit only: what it unwinds into is the cleaning.
        self.cleaning = True
        raise SystemExit(self._status)
