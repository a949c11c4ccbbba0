"""Groups placed when first read: a match's groups are found the first time
one of them is read, from whatever the match keeps alive, so reading them
late, in any order, or never, changes nothing but the time. The references
here place groups eagerly: quarn_re's findall and split compute every
group while they search."""

from __future__ import annotations

import gc
import signal
import threading

import pytest

import quarn
import quarn_re

# Patterns whose groups are easy to get wrong when placed apart from the
# search: alternatives of different lengths, lookaround beside and around
# groups, backreferences, nested and lazy repetition, named groups, many
# groups, and groups over multi-byte characters.
PATTERNS = [
    r"(a|ab)(c|bcd)(d*)",
    r"(<:(x))(\w)(>:(y)?)",
    r"(<~:b)(a+)(>~:c)",
    r"(a)\1(b)?",
    r"((a)|b)+",
    r"(a*?)(a*)",
    r"(?<word>[日本]+)(語)?",
    r"(é|e)(\w)?",
    "".join(f"({c})?" for c in "abcdxyabcd") + "z",
]
TEXTS = [
    "abcd abcbcd xay xbz aa aab bab",
    "日本語 日本 本語語 ébé e eb",
    "abcdxyabcdz zz bz",
    "xx" + "ab" * 300 + "c xa" + "日" * 300 + "aa",
]


def group_count(pattern: str) -> int:
    return quarn_re.compile(pattern).groups


def eager_groups(pattern: str, text: str) -> list[tuple[str | None, ...]]:
    """Every match's groups, None where a group took no part, from split."""
    k = group_count(pattern)
    pieces = quarn_re.split(pattern, text)
    return [tuple(pieces[i + 1 : i + 1 + k]) for i in range(0, len(pieces) - 1, k + 1)]


def quarn_groups(m: quarn.Match, k: int, order: list[int] | None = None) -> tuple[str | None, ...]:
    numbers = order if order is not None else list(range(1, k + 1))
    read = {g: m.group(g) for g in numbers}
    return tuple(read[g] for g in range(1, k + 1))


@pytest.mark.parametrize("pattern", PATTERNS)
def test_lazy_groups_are_the_eager_ones(pattern: str) -> None:
    k = group_count(pattern)
    for text in TEXTS:
        eager = eager_groups(pattern, text)
        flat = quarn_re.findall(pattern, text)
        assert [g if k > 1 else (g,) for g in flat] == [
            tuple("" if x is None else x for x in e) for e in eager
        ]
        found = quarn.findall(pattern, text)
        assert [quarn_groups(m, k) for m in found] == eager
        # The groups list ends at the last group that took part.
        for m, e in zip(found, eager):
            participating = [i for i, x in enumerate(e) if x is not None]
            assert m.groups == list(e[: participating[-1] + 1] if participating else [])
        assert [m.groups() for m in quarn_re.finditer(pattern, text)] == eager
        first = quarn.search(pattern, text)
        assert (quarn_groups(first, k) if first else None) == (eager[0] if eager else None)


@pytest.mark.parametrize("pattern", PATTERNS)
def test_groups_read_in_any_order(pattern: str) -> None:
    k = group_count(pattern)
    text = TEXTS[0] + " " + TEXTS[1]
    eager = eager_groups(pattern, text)
    found = quarn.findall(pattern, text)
    # The last match first, its last group first; then every other match
    # starting from the middle, groups interleaved.
    reverse = list(range(k, 0, -1))
    middle = list(range(k // 2 + 1, k + 1)) + list(range(1, k // 2 + 1))
    order = list(range(len(found) // 2, len(found))) + list(range(len(found) // 2))
    seen = {}
    for n, i in enumerate(reversed(order)):
        seen[i] = quarn_groups(found[i], k, reverse if n % 2 else middle)
    assert [seen[i] for i in range(len(found))] == eager
    matches = list(quarn_re.finditer(pattern, text))
    for m, e in reversed(list(zip(matches, eager))):
        assert tuple(m.group(g) for g in reverse)[::-1] == e
        assert m.groups() == e


@pytest.mark.parametrize("pattern", PATTERNS)
def test_reading_groups_or_not_finds_the_same_matches(pattern: str) -> None:
    for text in TEXTS:
        untouched = [(m.start, m.end, m.text) for m in quarn.findall(pattern, text)]
        read = quarn.findall(pattern, text)
        for m in read:
            m.groups  # noqa: B018
        assert [(m.start, m.end, m.text) for m in read] == untouched
        iterated = list(quarn_re.finditer(pattern, text))
        for m in iterated[::2]:
            m.groups()
        assert [m.span() for m in iterated] == [(s, e) for s, e, _ in untouched]


def test_match_read_after_its_regex_and_text_are_gone() -> None:
    pattern = r"(<:(x))(日+)(b)?"
    regex = quarn.compile(pattern)
    compiled = quarn_re.compile(pattern)
    text = "".join(["ax日日b x日 ", "x" * 5000, "日本"])
    searched = regex.search(text)
    found = regex.findall(text)
    module_found = quarn.findall(pattern, text)
    from_module = quarn.search(pattern, text)
    iterated = list(compiled.finditer(text))
    re_searched = compiled.search(text, 3)
    del regex, compiled, text
    gc.collect()
    assert searched is not None and from_module is not None and re_searched is not None
    for m in (searched, from_module):
        assert (m.group(2), m.group(1), m.groups, m.start) == ("b", "日日", ["日日", "b"], 2)
    assert [(m.group(1), m.group(2)) for m in found] == [("日日", "b"), ("日", None), ("日", None)]
    assert [m.groups for m in module_found] == [m.groups for m in found]
    assert [(m.span(2), m.span(1), m.lastindex) for m in iterated] == [
        ((4, 5), (2, 4), 2),
        ((-1, -1), (7, 8), 1),
        ((-1, -1), (5009, 5010), 1),
    ]
    assert (re_searched.group(1), re_searched.string[: re_searched.start()]) == ("日", "ax日日b x")


def test_groups_above_those_read_are_placed_later_from_what_the_match_keeps() -> None:
    # Reading group 1 places the groups up to it only; the groups above,
    # read after the text is gone, are placed then.
    pattern = r"(?m:^([A-Z0-9]+);([^;]*);(日|[^;]*)$)"
    text = "0041;LATIN A;x\n0042;;日\nzz\n00E9;é;\n"
    expected = eager_groups(pattern, text)
    found = quarn.findall(pattern, text)
    iterated = list(quarn_re.finditer(pattern, text))
    assert [m.group(1) for m in found] == [e[0] for e in expected]
    assert [m.span(1) for m in iterated] == [(m.start, m.start + 4) for m in found]
    del text
    gc.collect()
    assert [(m.group(3), m.group(2), m.group(1)) for m in found] == [e[::-1] for e in expected]
    assert [m.groups() for m in iterated] == expected
    assert [tuple(m.groups) for m in found] == expected


def test_a_finditer_match_outlives_its_iterator() -> None:
    it = quarn_re.finditer(r"(\w)(\d)?", "a1 b c3")
    first = next(it)
    rest = list(it)
    del it
    gc.collect()
    assert [m.groups() for m in [first, *rest]] == [("a", "1"), ("b", None), ("c", "3")]


def test_groups_placed_from_threads_agree() -> None:
    pattern = r"(a|ab)(c|bcd)(d*)"
    text = "abcd abcbcd x " * 200
    found = quarn.findall(pattern, text)
    expected = eager_groups(pattern, text)
    results: list[list[tuple[str | None, ...]]] = [[] for _ in range(4)]

    def work(i: int) -> None:
        order = found[i::4] + found[: i % 4]
        results[i] = [quarn_groups(m, 3) for m in order]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(4):
        assert results[i] == expected[i::4] + expected[: i % 4]


@pytest.mark.parametrize(
    ("pattern", "repl", "text", "expected"),
    [
        (r"(a)(b)?", "<\\0>", "ab a", "<ab> <a>"),
        (r"(a)(b)?", "-", "ab a", "- -"),
        (r"(a)(b)?", "[\\2\\1]", "ab a", "[ba] [a]"),
        (r"(<:(x))(日)", "<\\G>", "x日日 x日", "x<日>日 x<日>"),
        (r"(<:(x))(日)", "\\1", "x日日 x日", "x日日 x日"),
    ],
)
def test_substitution_with_and_without_group_references(
    pattern: str, repl: str, text: str, expected: str
) -> None:
    assert quarn.sub(pattern, repl, text) == expected
    assert quarn_re.sub(pattern, repl, text) == expected
    assert quarn_re.sub(pattern, lambda m: m.expand(repl), text) == expected
    # A callable that reads no group sees the same matches.
    spans = [m.span() for m in quarn_re.finditer(pattern, text)]
    seen: list[tuple[int, int]] = []
    quarn_re.sub(pattern, lambda m: seen.append(m.span()) or "", text)
    assert seen == spans


def test_groups_read_by_a_signal_handler_during_a_search() -> None:
    # A handler runs while a search polls for signals; the groups it places,
    # and those placed after that search, are the eager ones.
    pattern = r"(<:x)(\w)(>:(y)?)(\w)?"
    text = "xab xcy xd " * 50
    expected = eager_groups(pattern, text)
    found = quarn.findall(pattern, text)
    seen: list[tuple[str | None, ...]] = []

    class Stop(Exception):
        pass

    def handler(signum: int, frame: object) -> None:
        seen.extend(quarn_groups(m, 2) for m in found[::2])
        raise Stop

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(Stop):
            # Seconds of work with the interpreter lock held (see test_interrupt.py).
            quarn.compile(r"(.*)\1x|(.*)\2x|y").search("a" * 3500 + "bx")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert seen == expected[::2]
    assert [quarn_groups(m, 2) for m in found] == expected
