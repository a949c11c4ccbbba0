"""quarn_re, the standard library's interface over quarn's engine: its shape
and doc strings, the shared match cases, tables of fullmatch, split, subn,
callable replacement, pos and endpos with quarn's answers (leftmost-longest,
quarn's dialect and templates), the Match API, escape, the compile cache,
pickling, and finditer streaming in constant memory."""

from __future__ import annotations

import copy
import pickle
import subprocess
import sys
import textwrap
from typing import Any

import pytest
from test_cases import CASES, char_span

import quarn
import quarn_re

# --- shape ------------------------------------------------------------------


def test_is_a_module_of_its_own_and_quarn_is_unchanged() -> None:
    assert quarn_re.__name__ == "quarn_re"
    assert not hasattr(quarn, "quarn_re")
    assert quarn.__all__ == ["Regex", "Match", "compile", "search", "match_", "findall", "sub"]
    public = {n for n in dir(quarn_re) if not n.startswith("_")}
    assert public == {
        "Pattern", "Match", "error", "compile", "search", "match", "fullmatch", "finditer",
        "findall", "split", "sub", "subn", "escape", "purge",
    }


def test_help_describes_the_dialect_and_every_function() -> None:
    doc = quarn_re.__doc__ or ""
    for topic in ("leftmost", "longest", "(?=...)", "\\n is the letter n", "\\g{name}", "{ } : ,"):
        assert topic in doc
    for name in ("compile", "search", "match", "fullmatch", "finditer", "findall", "split", "sub",
                 "subn", "escape", "purge"):
        fn = getattr(quarn_re, name)
        assert fn.__text_signature__ and len(fn.__doc__) > 20, name
    for name in ("search", "match", "fullmatch", "finditer", "findall", "split", "sub", "subn"):
        method = getattr(quarn_re.Pattern, name)
        assert method.__text_signature__.startswith("($self, /, "), name
        assert len(method.__doc__) > 40, name


def test_classes_cannot_be_instantiated() -> None:
    for cls in (quarn_re.Pattern, quarn_re.Match, type(quarn_re.finditer("a", "a"))):
        with pytest.raises(TypeError):
            cls()


# --- the shared cases -----------------------------------------------------


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_shared_case(case: dict[str, Any]) -> None:
    if "error" in case:
        with pytest.raises(quarn_re.error) as raised:
            quarn_re.compile(case["pattern"])
        assert str(raised.value) == case["error"]
        return
    p = quarn_re.compile(case["pattern"])
    text = case["text"]
    m = p.search(text)
    if "find" in case:
        if case["find"] == []:
            assert m is None
        else:
            assert m is not None and m.span() == char_span(text, case["find"])
            for g, span in enumerate(case.get("captures", []), start=1):
                assert m.span(g) == (char_span(text, span) if span else (-1, -1))
    if "find_all" in case:
        assert [x.span() for x in p.finditer(text)] == [char_span(text, s) for s in case["find_all"]]
    # A count of 0 replaces nothing in quarn and everything here.
    if "repl" in case and "sub" in case and case.get("count") != 0:
        assert p.sub(case["repl"], text, case.get("count") or 0) == case["sub"]


@pytest.mark.parametrize(
    ("pattern", "text"),
    [(r"\w+", "ab cd e"), ("a*", "baac"), ("", "éa"), ("(é)|(x)", "aéxé"), (r"(<:a)b|\b", "ab ab")],
)
def test_finditer_walks_the_matches_of_quarn_findall(pattern: str, text: str) -> None:
    expected = [(m.start, m.end, m.groups) for m in quarn.findall(pattern, text)]
    got = []
    for m in quarn_re.finditer(pattern, text):
        groups = list(m.groups())
        while groups and groups[-1] is None:
            groups.pop()
        got.append((m.start(), m.end(), groups))
    assert got == expected


# --- tables with quarn's answers --------------------------------------------

# pattern, text, pos, endpos, span of search, of match, of fullmatch (None: no match)
WINDOW_ROWS = [
    ("a|ab", "ab", 0, None, (0, 2), (0, 2), (0, 2)),  # leftmost-longest, where re stops at "a"
    ("a+?", "aaa", 0, None, (0, 3), (0, 3), (0, 3)),  # laziness never shortens a match
    ("a+", "aaab", 0, 3, (0, 3), (0, 3), (0, 3)),  # endpos cuts the text off
    ("a+", "aaab", 1, None, (1, 3), (1, 3), None),
    ("b", "ab", 0, None, (1, 2), None, None),
    ("b", "ab", 1, None, (1, 2), (1, 2), (1, 2)),
    ("^b", "ab", 1, None, None, None, None),  # ^ is the start of the text, not pos
    ("(?m:^)b", "a\nb", 2, None, (2, 3), (2, 3), (2, 3)),
    (r"\bb", "ab", 1, None, None, None, None),  # no boundary between a and b
    (r"\bb", " b", 1, None, (1, 2), (1, 2), (1, 2)),
    ("(<:a)b", "ab", 1, None, (1, 2), (1, 2), (1, 2)),  # lookbehind sees before pos
    ("(<~:a)b", "ab", 1, None, None, None, None),
    ("a$", "aab", 0, 2, (1, 2), None, None),  # $ holds at endpos
    ("a(>:b)", "ab", 0, 1, None, None, None),  # lookahead does not see past endpos
    ("a(>:b)", "ab", 0, None, (0, 1), (0, 1), None),
    ("x*", "ab", 5, None, (2, 2), (2, 2), (2, 2)),  # pos beyond the end is the end
    ("x*", "ab", -3, None, (0, 0), (0, 0), None),  # a negative pos is 0
    ("a", "aa", 1, 0, None, None, None),  # endpos before pos: nothing matches
    ("é.", "aéxé", 1, 3, (1, 3), (1, 3), (1, 3)),  # str indices on any text
    ("(a*)(a*)", "aa", 0, None, (0, 2), (0, 2), (0, 2)),
    # Past a few hundred characters from pos, match and fullmatch make one
    # attempt at pos instead of searching: the same answers.
    ("a|ab", "ab" + "-" * 300, 0, None, (0, 2), (0, 2), None),
    ("a+", "a" * 300, 0, None, (0, 300), (0, 300), (0, 300)),
    ("(<:a)b", "ab" + "-" * 300, 1, None, (1, 2), (1, 2), None),
    ("^b", "ab" + "-" * 300, 1, None, None, None, None),
    ("b", "a" * 300 + "b", 0, None, (300, 301), None, None),
    ("é+", "aé" + "é" * 300, 1, None, (1, 302), (1, 302), (1, 302)),
]


@pytest.mark.parametrize(
    ("pattern", "text", "pos", "endpos", "search", "match", "full"),
    WINDOW_ROWS,
    ids=[f"{row[0]}-{row[1][:8]}-{row[2]}-{row[3]}" for row in WINDOW_ROWS],
)
def test_search_match_fullmatch_with_pos_and_endpos(
    pattern: str, text: str, pos: int, endpos: int | None, search: Any, match: Any, full: Any
) -> None:
    p = quarn_re.compile(pattern)
    for method, expected in ((p.search, search), (p.match, match), (p.fullmatch, full)):
        m = method(text, pos, endpos)
        assert (m.span() if m else None) == expected, method.__name__
        if m is not None:
            assert m.pos == max(0, min(pos, len(text)))
            assert m.endpos == (len(text) if endpos is None else endpos)
            assert m.group() == text[m.start() : m.end()]


def test_pos_and_endpos_also_bound_finditer_and_findall() -> None:
    p = quarn_re.compile(r"(<:\d)\d")
    assert [m.span() for m in p.finditer("12345", 1, 4)] == [(1, 2), (2, 3), (3, 4)]
    assert p.findall("12345", 2, endpos=4) == ["3", "4"]


def test_captures_follow_thread_order() -> None:
    m = quarn_re.fullmatch("(a*)(a*)", "aa")
    assert m is not None and m.groups() == ("a", "a")
    m = quarn_re.fullmatch("(a*?)(a*)", "aa")
    assert m is not None and m.groups() == ("", "aa")


# pattern, text, maxsplit, pieces
SPLIT_ROWS = [
    (r"\,", "a,b,,c", 0, ["a", "b", "", "c"]),
    (r"\,", "a,b,c", 1, ["a", "b,c"]),
    (r"(\,)|(;)", "a,b;c", 0, ["a", ",", None, "b", None, ";", "c"]),
    (r"\s*", "ab c", 0, ["", "a", "b", "", "c", ""]),  # empty matches split too
    (r"x*", "", 0, ["", ""]),
    ("a|ab", "xaby", 0, ["x", "y"]),  # the longest alternative is what splits
    ("é", "aébéc", 0, ["a", "b", "c"]),
    (r"\d", "abc", 0, ["abc"]),
]


@pytest.mark.parametrize(("pattern", "text", "maxsplit", "pieces"), SPLIT_ROWS)
def test_split(pattern: str, text: str, maxsplit: int, pieces: list[str | None]) -> None:
    assert quarn_re.split(pattern, text, maxsplit) == pieces
    assert quarn_re.compile(pattern).split(text, maxsplit=maxsplit) == pieces


def shout(m: quarn_re.Match) -> str:
    return m.group().upper()


def bracket_groups(m: quarn_re.Match) -> str:
    return "[" + "|".join(g or "-" for g in m.groups()) + "]"


# pattern, repl, text, count, (new text, replacements)
SUBN_ROWS: list[tuple[str, Any, str, int, tuple[str, int]]] = [
    (r"(\d+)-(\d+)", r"\2-\1", "1-2 34-56", 0, ("2-1 56-34", 2)),
    (r"(?<user>\w+)@(?<host>\w+)", r"\g{host}:\g{user}", "me@here", 0, ("here:me", 1)),
    (r"\d", r"<\G>", "a1b2c3", 2, ("a<1>b<2>c3", 2)),
    (r"\d", r"\n\$", "a1", 0, ("an$", 1)),  # a backslash before a letter is the letter
    ("a*", "-", "baac", 0, ("-b--c-", 4)),  # 0..0, 1..3, 3..3 and 4..4
    ("x", "y", "abc", 0, ("abc", 0)),
    ("(a)|(b)", r"[\2]", "ab", 0, ("[][b]", 2)),  # a group that took no part inserts nothing
    ("a|ab", "X", "abab", 0, ("XX", 2)),
    ("é+", "E", "aééb", 0, ("aEb", 1)),
    (r"\w+", shout, "ab cd", 0, ("AB CD", 2)),
    (r"\w+", shout, "ab cd", 1, ("AB cd", 1)),
    ("(a)|(b)", bracket_groups, "ab", 0, ("[a|-][-|b]", 2)),
    ("é", lambda m: "<%d>" % m.start(), "aéé", 0, ("a<1><2>", 2)),
    ("", lambda m: ".", "ab", 0, (".a.b.", 3)),
]


@pytest.mark.parametrize(("pattern", "repl", "text", "count", "expected"), SUBN_ROWS)
def test_sub_and_subn(pattern: str, repl: Any, text: str, count: int, expected: tuple[str, int]) -> None:
    p = quarn_re.compile(pattern)
    assert p.subn(repl, text, count) == expected
    assert quarn_re.subn(pattern, repl, text, count=count) == expected
    assert p.sub(repl, text, count) == expected[0] == quarn_re.sub(pattern, repl, text, count)


def test_callable_replacement_errors() -> None:
    with pytest.raises(TypeError, match="must return str, not int"):
        quarn_re.sub("a", lambda m: 1, "a")  # type: ignore[arg-type,return-value]
    with pytest.raises(ZeroDivisionError):
        quarn_re.sub("a", lambda m: str(1 // 0), "a")
    with pytest.raises(TypeError, match="must be str or callable"):
        quarn_re.sub("a", 3, "a")  # type: ignore[arg-type]


# pattern, text, findall's items
FINDALL_ROWS: list[tuple[str, str, list[Any]]] = [
    (r"\d+", "a12b3", ["12", "3"]),
    (r"(\d)\d*", "a12b3", ["1", "3"]),
    (r"(\d)(x)?", "1x2", [("1", "x"), ("2", "")]),
    ("", "ab", ["", "", ""]),
]


@pytest.mark.parametrize(("pattern", "text", "items"), FINDALL_ROWS)
def test_findall_gives_strs_or_tuples(pattern: str, text: str, items: list[Any]) -> None:
    assert quarn_re.findall(pattern, text) == items


# --- the Match --------------------------------------------------------------


def test_match_members() -> None:
    p = quarn_re.compile(r"(?<key>\w+)=(?<value>\d+)?(;)?")
    m = p.search("x key= a=1;")
    assert m is not None
    assert m.span() == (2, 6) and m.group() == m[0] == "key="
    assert m.group(1, "value", 0) == ("key", None, "key=")
    assert m["key"] == m[1] == "key" and m[2] is None
    assert m.groups() == ("key", None, None) and m.groups("") == ("key", "", "")
    assert m.groupdict() == {"key": "key", "value": None}
    assert m.groupdict(default="?") == {"key": "key", "value": "?"}
    assert (m.start(2), m.end("value"), m.span(3)) == (-1, -1, (-1, -1))
    assert m.lastindex == 1 and m.lastgroup == "key"
    assert m.string == "x key= a=1;" and m.re is p and (m.pos, m.endpos) == (0, 11)
    assert m.expand(r"\g{key}!\2") == "key!"
    assert repr(m) == "<quarn_re.Match object; span=(2, 6), match='key='>"
    n = p.search("a=1;")
    assert n is not None and n.lastindex == 3 and n.lastgroup is None
    assert repr(p) == "quarn_re.compile('(?<key>\\\\w+)=(?<value>\\\\d+)?(;)?')"
    assert (p.pattern, p.groups, dict(p.groupindex)) == (r"(?<key>\w+)=(?<value>\d+)?(;)?", 3, {"key": 1, "value": 2})
    with pytest.raises(TypeError):
        p.groupindex["key"] = 5  # type: ignore[index]


@pytest.mark.parametrize("group", [4, -1, "nope", 1.5, None])
def test_unknown_groups_raise_index_error(group: Any) -> None:
    m = quarn_re.search("(a)(b)(c)", "abc")
    assert m is not None
    for call in (m.group, m.__getitem__, m.start, m.end, m.span):
        with pytest.raises(IndexError, match="no such group"):
            call(group)


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda: quarn_re.search(1, "a"), TypeError),
        (lambda: quarn_re.compile("a").search(b"a"), TypeError),
        (lambda: quarn_re.compile("a").search("a", "1"), TypeError),
        (lambda: quarn_re.compile("a").search("a", endpos=1.0), TypeError),
        (lambda: quarn_re.split("a", "a", maxsplit=-1), OverflowError),
        (lambda: quarn_re.compile("("), ValueError),
        (lambda: quarn_re.compile("(?i)a"), ValueError),
        (lambda: quarn_re.search("a", "a", flags=0), TypeError),
        (lambda: quarn_re.escape(None), TypeError),
    ],
)
def test_argument_errors(call: Any, error: type[BaseException]) -> None:
    with pytest.raises(error):
        call()


# --- escape -----------------------------------------------------------------

ESCAPE_TEXTS = [
    "".join(chr(c) for c in range(32, 127)),
    "{1,2}:x,y",
    "a\\b\\1\\g{x}",
    "(?i)(>:a)(<:b)(@*:c)",
    "é日\n\t",
    "",
]


@pytest.mark.parametrize("text", ESCAPE_TEXTS)
def test_escape_matches_the_text_literally(text: str) -> None:
    p = quarn_re.compile(quarn_re.escape(text))
    m = p.fullmatch(text)
    assert m is not None and m.group() == text
    found = p.search("ab" + text + "cd")
    assert found is not None and found.span() == ((2, 2 + len(text)) if text else (0, 0))


def test_escape_leaves_letters_digits_and_other_characters() -> None:
    assert quarn_re.escape("ab12_ -é#") == "ab12_ -é#"
    assert quarn_re.escape("a.b{1,2}:") == r"a\.b\{1\,2\}\:"


# --- cache, pickling, copying -------------------------------------------------


def test_module_functions_share_a_bounded_cache() -> None:
    quarn_re.purge()
    first = quarn_re.compile("cached")
    assert quarn_re.compile("cached") is first
    assert quarn_re.compile(first) is first
    for i in range(512):
        quarn_re.compile(f"filler{i}")
    assert quarn_re.compile("cached") is not first  # the oldest entry made room
    assert quarn_re.compile("cached") == first and hash(quarn_re.compile("cached")) == hash(first)


def test_patterns_pickle_and_copy_by_their_text() -> None:
    p = quarn_re.compile(r"(?<w>\w+)(<:b)")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(p, protocol))
        assert back == p and back.findall("ab cb") == p.findall("ab cb") == ["ab", "cb"]
    assert copy.copy(p) is p and copy.deepcopy([p])[0] is p
    m = p.search("ab")
    assert m is not None and copy.copy(m) is m and copy.deepcopy(m) is m
    with pytest.raises(TypeError):
        pickle.dumps(m)


# --- streaming ---------------------------------------------------------------

STREAMING = textwrap.dedent(
    """
    import resource, quarn_re
    def rss(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    text = "abcdefghi " * 1_000_000
    base = rss()
    count = 0
    last = None
    for m in quarn_re.finditer(r"\\w+", text):
        count += 1
        last = m
    print(count, last.span(), rss() - base)
    """
)


def test_finditer_streams_a_10_mb_text_in_constant_memory() -> None:
    # A million matches: held at once they would take well over 100 MB.
    out = subprocess.run([sys.executable, "-c", STREAMING], capture_output=True, text=True, check=True)
    count, start, end, growth = out.stdout.replace("(", "").replace(")", "").replace(",", "").split()
    assert (int(count), int(start), int(end)) == (1_000_000, 9_999_990, 9_999_999)
    assert int(growth) < 8 << 20
