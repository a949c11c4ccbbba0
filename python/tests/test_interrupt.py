"""Ctrl-C stops a search: SIGINT sent while a long search runs raises
KeyboardInterrupt from the search within half a second, whether the search
holds the interpreter lock (a short text) or runs without it (a long one),
in quarn and in quarn_re, and the same pattern then answers as before. A
quarn_re MatchIterator polls for signals in the call that advances it,
whatever call made it."""

from __future__ import annotations

import contextlib
import os
import signal
import subprocess
import sys
import time
from types import FrameType
from typing import Any, Callable, Iterator

import pytest

import quarn
import quarn_re

# A reference that is not on every path keeps the echo filter out, and no
# byte is missing from the text that a match needs, so an exact attempt
# runs at every start, each comparing repeats of every length: about a
# second for 3,500 characters, minutes for 20,000.
PATTERN = r"(.*)\1x|(.*)\2x|y"
SHORT = "a" * 3500 + "bx"  # searched with the interpreter lock held
LONG = "a" * 20000 + "bx"  # searched with the lock released

# (name, compile, search): every kind of search of both modules. The
# iterator is made by one call and advanced by another.
SEARCHES: list[tuple[str, Callable[[str], Any], Callable[[Any, str], object]]] = [
    ("search", quarn.compile, lambda r, s: r.search(s)),
    ("is_match", quarn.compile, lambda r, s: r.is_match(s)),
    ("findall", quarn.compile, lambda r, s: r.findall(s)),
    ("sub", quarn.compile, lambda r, s: r.sub("y", s)),
    ("re-search", quarn_re.compile, lambda r, s: r.search(s)),
    ("re-finditer", quarn_re.compile, lambda r, s: next(r.finditer(s))),
    ("re-findall", quarn_re.compile, lambda r, s: r.findall(s)),
    ("re-split", quarn_re.compile, lambda r, s: r.split(s)),
    ("re-sub", quarn_re.compile, lambda r, s: r.sub("y", s)),
    ("re-sub-function", quarn_re.compile, lambda r, s: r.sub(lambda m: "y", s)),
]


@contextlib.contextmanager
def sigint_after(delay: float) -> Iterator[Callable[[], float]]:
    """Sends SIGINT to this process `delay` seconds on, from another process,
    as a terminal sends it: a thread of this one could not run while a
    search holds the interpreter lock. Yields a function that gives the
    moment it was sent, on the clock this process reads too. Python's own
    handler is put in place for the while: an interpreter started in the
    background of a shell without job control inherits SIGINT ignored and
    installs none."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = subprocess.Popen(
        [
            sys.executable,
            "-c",
            "import os, signal, sys, time\n"
            f"time.sleep({delay})\n"
            "print(time.monotonic(), flush=True)\n"
            f"os.kill({os.getpid()}, signal.SIGINT)\n",
        ],
        stdout=subprocess.PIPE,
        text=True,
    )
    sent: list[float] = []

    def when() -> float:
        if not sent:
            out, _ = sender.communicate(timeout=60)
            sent.append(float(out))
        return sent[0]

    try:
        yield when
    finally:
        when()
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("text", [SHORT, LONG], ids=["lock-held", "lock-released"])
@pytest.mark.parametrize("name,compile,search", SEARCHES, ids=[name for name, _, _ in SEARCHES])
def test_sigint_raises_keyboard_interrupt_from_a_long_search(
    text: str, name: str, compile: Callable[[str], Any], search: Callable[[Any, str], object]
) -> None:
    regex = compile(PATTERN)
    with sigint_after(0.3) as sent:
        with pytest.raises(KeyboardInterrupt):
            search(regex, text)
        raised = time.monotonic()
    assert raised - sent() < 0.5, f"{name} raised {raised - sent():.2f} s after the signal"
    match = regex.search("aaaax")
    assert match is not None and match.span() == (0, 5)


@contextlib.contextmanager
def alarm_handler(handler: Callable[[], None], delay: float) -> Iterator[None]:
    """Runs handler() from a SIGALRM handler `delay` seconds on."""

    def on_alarm(signum: int, frame: FrameType | None) -> None:
        handler()

    previous = signal.signal(signal.SIGALRM, on_alarm)
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


class Stop(Exception):
    pass


def made_while_polling(regex: quarn_re.Pattern, text: str) -> Iterator[quarn_re.Match]:
    """An iterator over `text` made by a signal handler that the polling of
    a long search runs, and which then ends that search."""
    made: list[Iterator[quarn_re.Match]] = []

    def make_and_stop() -> None:
        made.append(regex.finditer(text))
        raise Stop

    with alarm_handler(make_and_stop, 0.05), pytest.raises(Stop):
        regex.search(SHORT)
    assert len(made) == 1
    return made[0]


def test_an_iterator_made_while_a_search_polls_polls_the_call_that_advances_it() -> None:
    # The search whose polling made the iterator has ended: its advances must
    # poll for signals in their own calls, not through that search's polling.
    regex = quarn_re.compile(PATTERN)
    matches = made_while_polling(regex, SHORT)
    with sigint_after(0.3) as sent:
        with pytest.raises(KeyboardInterrupt):
            next(matches)
        raised = time.monotonic()
    assert raised - sent() < 0.5, f"next() raised {raised - sent():.2f} s after the signal"
    # Advanced to its end without a signal: the matches of a new iterator.
    text = "a" * 1000 + "bx"
    spans = [m.span() for m in made_while_polling(regex, text)]
    assert spans == [m.span() for m in regex.finditer(text)] == [(1001, 1002)]


def test_a_handler_cannot_advance_the_iterator_that_is_advancing() -> None:
    regex = quarn_re.compile(PATTERN)
    text = "a" * 2500 + "bx"
    matches = regex.finditer(text)
    errors: list[BaseException] = []

    def advance_again() -> None:
        try:
            next(matches)
        except ValueError as e:
            errors.append(e)

    with alarm_handler(advance_again, 0.05):
        first = next(matches)
    assert [str(e) for e in errors] == ["MatchIterator already executing"]
    assert first.span() == (2501, 2502)
    assert list(matches) == []
