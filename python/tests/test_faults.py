"""Running out of memory inside a call raises MemoryError and leaves the
Regex answering as before, at every allocation of the call. A child
interpreter loads the allocation hook of tests/support/failing_new.cpp with
LD_PRELOAD (its path comes in QUARN_FAILING_NEW, set by
scripts/python-tests.sh); for each call below and every N up to the number
of allocations the call makes, the N-th allocation of the extension module
fails, the call must raise MemoryError, and the same Regex must then give
the right answer; reading the groups of matches already found likewise,
after which the same matches must give the right groups. The child prints how many failure points it exercised."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

SWEEP = textwrap.dedent(
    r"""
    import ctypes, sys
    import quarn

    hook = ctypes.CDLL(sys.argv[1])
    hook.quarn_test_fail_allocation.argtypes = [ctypes.c_ulonglong]

    def shown(result):
        if isinstance(result, quarn.Match):
            return (result.start, result.end, result.groups)
        if isinstance(result, list):
            return [shown(m) for m in result]
        return result

    CASES = [
        (r"(\w+)@(\w+)\.com", "mail me@here.com or you@there.com"),  # lazy DFA
        (r"(a+)(>:b)", "aab aaa ab"),  # lookahead
        (r"(<:a)b+", "bab abbb"),  # lookbehind scan
        (r"(a|b)+\1", "abba bab aa"),  # backreferences
        (r"(a|ab)(c|bcd)(d*)", "xabcd abcdd"),  # captures
    ]
    CALLS = [
        ("search", lambda r, s: r.search(s)),
        ("match_", lambda r, s: r.match_(s)),
        ("is_match", lambda r, s: r.is_match(s)),
        ("findall", lambda r, s: r.findall(s)),
        ("groups", lambda r, s: [m.groups for m in r.findall(s)]),
        ("sub", lambda r, s: r.sub(r"[\1|\G]", s)),
        ("compile", lambda r, s: quarn.compile(r.pattern_text).search(s)),
    ]

    class Compiled:
        def __init__(self, pattern):
            self.regex = quarn.compile(pattern)
            self.pattern_text = pattern
        def __getattr__(self, name):
            return getattr(self.regex, name)

    points = 0
    for pattern, text in CASES:
        for name, call in CALLS:
            want = shown(call(Compiled(pattern), text))
            n = 1
            while True:
                regex = Compiled(pattern)
                hook.quarn_test_fail_allocation(n)
                try:
                    call(regex, text)
                    raised = False
                except MemoryError:
                    raised = True
                reached = hook.quarn_test_allocation_failed()
                hook.quarn_test_fail_allocation(0)
                if not reached:
                    assert not raised, (pattern, name, n, "MemoryError with no allocation failing")
                    break
                points += 1
                assert raised, (pattern, name, n, "allocation failed and no MemoryError")
                got = shown(call(regex, text))
                assert got == want, (pattern, name, n, got, want)
                n += 1
    # Groups are placed when first read: a read that runs out of memory
    # leaves the same matches able to place them on the next read.
    for pattern, text in CASES:
        want = [m.groups for m in quarn.findall(pattern, text)]
        n = 1
        while True:
            found = quarn.findall(pattern, text)
            hook.quarn_test_fail_allocation(n)
            try:
                [m.groups for m in found]
                raised = False
            except MemoryError:
                raised = True
            reached = hook.quarn_test_allocation_failed()
            hook.quarn_test_fail_allocation(0)
            if not reached:
                assert not raised, (pattern, "placing", n, "MemoryError with no allocation failing")
                break
            points += 1
            assert raised, (pattern, "placing", n, "allocation failed and no MemoryError")
            got = [m.groups for m in found]
            assert got == want, (pattern, "placing", n, got, want)
            n += 1
    print(f"fault injection: {points} failure points")
    """
)


def test_every_allocation_failure_raises_memory_error_and_the_regex_still_answers() -> None:
    library = os.environ.get("QUARN_FAILING_NEW")
    assert library, "QUARN_FAILING_NEW must name libquarn_failing_new.so (scripts/python-tests.sh sets it)"
    env = dict(os.environ, LD_PRELOAD=library)
    done = subprocess.run(
        [sys.executable, "-c", SWEEP, library], env=env, capture_output=True, text=True, timeout=600
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("fault injection: ")
    print(done.stdout.strip())
