"""Ctrl-C stops a search: SIGINT sent while a long search runs raises
KeyboardInterrupt from the search within half a second, whether the search
holds the interpreter lock (a short text) or runs without it (a long one),
and the same Regex then answers as before."""

from __future__ import annotations

import os
import subprocess
import sys
import time
from typing import Callable

import pytest

import quarn

# The pattern's relaxation ((.*).*.*x) matches from every start, so one
# exact attempt runs at each, walking to the end of the text, and every one
# fails (the single b cannot be tripled): seconds for 3,500 characters, far
# longer for 20,000. (With one reference, "(.*)\1x", the echo filter turns
# the starts down one by one in a few milliseconds; two keep it out.)
PATTERN = r"(.*)\1\1x"
SHORT = "a" * 3500 + "bx"  # searched with the interpreter lock held
LONG = "a" * 20000 + "bx"  # searched with the lock released

SEARCHES: list[tuple[str, Callable[[quarn.Regex, str], object]]] = [
    ("search", lambda r, s: r.search(s)),
    ("is_match", lambda r, s: r.is_match(s)),
    ("findall", lambda r, s: r.findall(s)),
    ("sub", lambda r, s: r.sub("y", s)),
]


@pytest.mark.parametrize("text", [SHORT, LONG], ids=["lock-held", "lock-released"])
@pytest.mark.parametrize("name,search", SEARCHES, ids=[name for name, _ in SEARCHES])
def test_sigint_raises_keyboard_interrupt_from_a_long_search(
    text: str, name: str, search: Callable[[quarn.Regex, str], object]
) -> None:
    regex = quarn.compile(PATTERN)
    # From another process, as a terminal sends it: a thread of this one
    # could not run while the search holds the interpreter lock. It prints
    # the moment it sends, on the clock this process reads too.
    sender = subprocess.Popen(
        [
            sys.executable,
            "-c",
            "import os, signal, sys, time\n"
            "time.sleep(0.3)\n"
            "print(time.monotonic(), flush=True)\n"
            f"os.kill({os.getpid()}, signal.SIGINT)\n",
        ],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        with pytest.raises(KeyboardInterrupt):
            search(regex, text)
        raised = time.monotonic()
    finally:
        out, _ = sender.communicate(timeout=60)
    sent = float(out)
    assert raised - sent < 0.5, f"{name} raised {raised - sent:.2f} s after the signal"
    match = regex.search("aaax")
    assert match is not None and (match.start, match.end) == (0, 4)
