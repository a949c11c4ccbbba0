"""What only the Python face has: the module's shape, doc strings and text
signatures, argument matching and conversion, the Match and Regex classes,
str positions on any text, substitution through Python, lifetimes, memory
errors and threads. Match semantics themselves are the shared cases."""

from __future__ import annotations

import ctypes
import gc
import inspect
import subprocess
import sys
import textwrap
import threading
from typing import Any, Callable

import pytest

import quarn

EXPORTED = ["Regex", "Match", "compile", "search", "match_", "findall", "sub"]
RANGE_ERROR = "out of range integral type conversion attempted"


# --- module shape -----------------------------------------------------------


def test_all_lists_the_exports_in_registration_order() -> None:
    assert quarn.__all__ == EXPORTED
    public = sorted(name for name in dir(quarn) if not name.startswith("__"))
    assert public == sorted(EXPORTED)


def test_module_doc_and_missing_names() -> None:
    assert quarn.__doc__ == "Quarn Python module"
    with pytest.raises(AttributeError):
        quarn.match  # type: ignore[attr-defined]  # noqa: B018


@pytest.mark.parametrize(
    ("obj", "doc", "signature"),
    [
        (quarn.compile, "Compile a regex pattern", "(pattern)"),
        (quarn.search, "Search for a match", "(pattern, string)"),
        (quarn.match_, "Check if pattern matches at start", "(pattern, string)"),
        (quarn.findall, "Find all matches", "(pattern, string)"),
        (quarn.sub, "Substitute matches", "(pattern, repl, string, count=None)"),
        (quarn.Regex, "A compiled regex pattern", "(pattern)"),
        (
            quarn.Regex.match_,
            "Check if the pattern matches at the beginning of the string",
            "($self, string)",
        ),
        (quarn.Regex.search, "Search for a match anywhere in the string", "($self, string)"),
        (quarn.Regex.is_match, "Check if the pattern matches the string", "($self, string)"),
        (quarn.Regex.findall, "Find all non-overlapping matches", "($self, string)"),
        (
            quarn.Regex.sub,
            "Replace matches with a replacement string",
            "($self, repl, string, count=None)",
        ),
        (quarn.Match, "A match result", None),
        (quarn.Match.group, "Get a group by index", "($self, n)"),
    ],
    ids=lambda v: getattr(v, "__qualname__", None) if callable(v) else None,
)
def test_doc_and_text_signature(obj: Any, doc: str, signature: str | None) -> None:
    assert obj.__doc__ == doc
    assert obj.__text_signature__ == signature


@pytest.mark.parametrize(
    ("name", "doc"),
    [
        ("start", "Start position of the match"),
        ("end", "End position of the match"),
        ("text", "The matched text"),
        ("group0", "The matched text"),
        ("groups", "All captured groups as a list"),
    ],
)
def test_property_docs(name: str, doc: str) -> None:
    assert getattr(quarn.Match, name).__doc__ == doc


def test_every_parameter_is_positional_or_keyword() -> None:
    for fn in (quarn.compile, quarn.search, quarn.match_, quarn.findall, quarn.sub):
        kinds = {p.kind for p in inspect.signature(fn).parameters.values()}
        assert kinds == {inspect.Parameter.POSITIONAL_OR_KEYWORD}, fn.__name__


# --- argument matching and conversion ----------------------------------------


class Index:
    """Not an int, but usable as one."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


class Text(str):
    pass


ARGUMENT_ERRORS: list[tuple[str, Callable[[], object], type[BaseException], str]] = [
    ("pattern-not-str", lambda: quarn.search(1, "a"), TypeError, r"search\(\) argument 'pattern' must be str, not int"),
    ("string-not-str", lambda: quarn.search("a", b"a"), TypeError, r"argument 'string' must be str, not bytes"),
    ("repl-not-str", lambda: quarn.sub("a", None, "a"), TypeError, r"sub\(\) argument 'repl' must be str, not NoneType"),
    ("count-float", lambda: quarn.sub("a", "b", "a", 1.0), TypeError, r"argument 'count' must be None or an integer, not float"),
    ("count-str", lambda: quarn.sub("a", "b", "a", count="1"), TypeError, r"'count'"),
    ("count-negative", lambda: quarn.sub("a", "b", "a", -1), OverflowError, r"negative"),
    ("count-too-big", lambda: quarn.sub("a", "b", "a", 2**64), OverflowError, r"too big"),
    ("count-before-pattern", lambda: quarn.sub("(", "x", "y", count=-1), OverflowError, r"negative"),
    ("text-before-pattern", lambda: quarn.search("(", 1), TypeError, r"'string'"),
    ("surrogate-pattern", lambda: quarn.search("\ud800", "a"), UnicodeEncodeError, r"surrogates"),
    ("surrogate-string", lambda: quarn.search("a", "x\udc00"), UnicodeEncodeError, r"surrogates"),
    ("surrogate-repl", lambda: quarn.sub("a", "\ud800", "a"), UnicodeEncodeError, r"surrogates"),
    ("missing", lambda: quarn.search("a"), TypeError, r"search\(\) missing required argument 'string' \(pos 2\)"),
    ("surplus", lambda: quarn.search("a", "b", "c"), TypeError, r"search\(\) takes exactly 2 arguments \(3 given\)"),
    ("surplus-optional", lambda: quarn.sub("a", "b", "c", 1, 2), TypeError, r"sub\(\) takes at most 4 arguments \(5 given\)"),
    ("unknown-keyword", lambda: quarn.search("a", "b", flags=0), TypeError, r"unexpected keyword argument 'flags'"),
    ("given-twice", lambda: quarn.search("a", pattern="b"), TypeError, r"given by name \('pattern'\) and position \(1\)"),
    ("compile-missing", lambda: quarn.compile(), TypeError, r"compile\(\) missing required argument 'pattern'"),
    ("regex-missing", lambda: quarn.Regex(), TypeError, r"Regex\(\) missing required argument 'pattern'"),
    ("regex-not-str", lambda: quarn.Regex(3), TypeError, r"Regex\(\) argument 'pattern' must be str, not int"),
    ("regex-keyword", lambda: quarn.Regex(text="a"), TypeError, r"unexpected keyword argument 'text'"),
    ("method-string-not-str", lambda: quarn.compile("a").findall(1), TypeError, r"Regex.findall\(\) argument 'string'"),
    ("method-foreign-self", lambda: quarn.Regex.search("a", "a"), TypeError, r"search"),
    ("invalid-pattern", lambda: quarn.compile("("), ValueError, r"^parse error: expected RightParen, found EOF$"),
]


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [row[1:] for row in ARGUMENT_ERRORS],
    ids=[row[0] for row in ARGUMENT_ERRORS],
)
def test_argument_error(call: Callable[[], object], error: type[BaseException], message: str) -> None:
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize(
    "call",
    [
        lambda p: quarn.compile(p),
        lambda p: quarn.Regex(p),
        lambda p: quarn.search(p, "a"),
        lambda p: quarn.match_(p, "a"),
        lambda p: quarn.findall(p, "a"),
        lambda p: quarn.sub(p, "x", "a"),
    ],
    ids=["compile", "Regex", "search", "match_", "findall", "sub"],
)
@pytest.mark.parametrize(
    ("pattern", "message"),
    [
        ("(a", "parse error: expected RightParen, found EOF"),
        ("a)", "parse error: expected EOF, found `)`"),
    ],
)
def test_invalid_pattern_raises_value_error_with_the_error_text(
    call: Callable[[str], object], pattern: str, message: str
) -> None:
    with pytest.raises(ValueError) as raised:
        call(pattern)
    assert type(raised.value) is ValueError
    assert raised.value.args == (message,)


def test_keywords_and_positions_mean_the_same() -> None:
    positional = quarn.sub("(a)", r"<\1>", "banana", 2)
    assert quarn.sub(pattern="(a)", repl=r"<\1>", string="banana", count=2) == positional
    assert quarn.sub("(a)", string="banana", count=2, repl=r"<\1>") == positional
    assert quarn.compile(pattern="(a)").sub(repl=r"<\1>", string="banana", count=2) == positional
    assert quarn.Regex(pattern="a").search(string="ba").start == 1  # type: ignore[union-attr]
    assert quarn.search("(a)", "a").group(n=1) == "a"  # type: ignore[union-attr]


@pytest.mark.parametrize("count", [None, 1, True, Index(1), 2**64 - 1])
def test_count_conversions(count: Any) -> None:
    expected = "bxnana" if count in (1, True) or isinstance(count, Index) else "bxnxnx"
    assert quarn.sub("a", "x", "banana", count) == expected


def test_str_subclasses_are_accepted() -> None:
    m = quarn.search(Text("b+"), Text("abbc"))
    assert m is not None and m.text == "bb" and type(m.text) is str
    assert quarn.sub(Text("b"), Text("x"), Text("abc")) == "axc"


# --- Match ------------------------------------------------------------------

GROUP_ROWS = [
    # pattern, text, n, group(n)
    ("(a)(b)", "ab", 1, "a"),
    ("(a)(b)", "ab", 2, "b"),
    ("(a)(b)", "ab", 0, None),
    ("(a)(b)", "ab", 3, None),
    ("(a)(b)", "ab", 2**32 - 1, None),
    ("(a)|(b)", "b", 1, None),
    ("(a)|(b)", "b", 2, "b"),
    ("(x*)a", "a", 1, ""),
    ("(?<word>b+)", "abb", 1, "bb"),
    ("(a)", "a", True, "a"),
    ("(a)", "a", Index(1), "a"),
]


@pytest.mark.parametrize(("pattern", "text", "n", "expected"), GROUP_ROWS)
def test_group(pattern: str, text: str, n: Any, expected: str | None) -> None:
    m = quarn.search(pattern, text)
    assert m is not None
    assert m.group(n) == expected


@pytest.mark.parametrize(
    ("pattern", "text", "groups"),
    [
        ("(a)(b)", "ab", ["a", "b"]),
        ("(a)|(b)", "b", [None, "b"]),
        ("(a)|(b)", "a", ["a"]),  # stops at the highest group that took part
        ("(a)|(b)(c)", "a", ["a"]),
        ("(a)|(b)(c)", "bc", [None, "b", "c"]),
        ("abc", "abc", []),
        ("(x)?a", "a", []),
    ],
)
def test_groups(pattern: str, text: str, groups: list[str | None]) -> None:
    m = quarn.search(pattern, text)
    assert m is not None
    assert m.groups == groups


def test_bounds_and_text() -> None:
    m = quarn.search("(a)(b)", "xab")
    assert m is not None
    assert (m.start, m.end, m.text, m.group0) == (1, 3, "ab", "ab")
    empty = quarn.search("a*", "b")
    assert empty is not None
    assert (empty.start, empty.end, empty.text) == (0, 0, "")


@pytest.mark.parametrize(
    ("n", "error", "message"),
    [
        (-1, OverflowError, RANGE_ERROR),
        (2**32, OverflowError, RANGE_ERROR),
        (2**63, OverflowError, r"C long"),
        ("1", TypeError, r"Match.group\(\) argument 'n' must be an integer, not str"),
        (1.0, TypeError, r"argument 'n'"),
        (None, TypeError, r"argument 'n'"),
    ],
)
def test_group_argument_errors(n: Any, error: type[BaseException], message: str) -> None:
    m = quarn.search("(a)", "a")
    assert m is not None
    with pytest.raises(error, match=message):
        m.group(n)


def test_group_argument_count() -> None:
    m = quarn.search("(a)", "a")
    assert m is not None
    with pytest.raises(TypeError, match="missing required argument 'n'"):
        m.group()  # type: ignore[call-arg]
    with pytest.raises(TypeError, match="takes exactly 1 argument"):
        m.group(1, 2)  # type: ignore[call-arg]


@pytest.mark.parametrize("name", ["start", "end", "text", "group0", "groups"])
def test_match_properties_are_read_only(name: str) -> None:
    m = quarn.search("a", "a")
    with pytest.raises(AttributeError):
        setattr(m, name, 0)
    with pytest.raises(AttributeError):
        delattr(m, name)


def test_classes_cannot_be_called_changed_or_extended() -> None:
    with pytest.raises(TypeError):
        quarn.Match()  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        type(quarn.search("a", "a"))()
    with pytest.raises(TypeError):
        quarn.Regex.pattern = "a"  # type: ignore[attr-defined]
    with pytest.raises(TypeError):
        type("Sub", (quarn.Regex,), {})
    with pytest.raises(TypeError):
        type("Sub", (quarn.Match,), {})
    assert not hasattr(quarn.compile("a"), "pattern")


# --- searches through Python --------------------------------------------------


def test_search_match_and_is_match() -> None:
    r = quarn.compile("b")
    assert r.is_match("ab") is True
    assert r.is_match("") is False
    assert r.match_("ab") is None
    assert quarn.match_("b", "ab") is None
    m = r.search("ab")
    assert m is not None and (m.start, m.end) == (1, 2)
    m = quarn.match_("a", "aab")
    assert m is not None and (m.start, m.end) == (0, 1)
    assert isinstance(quarn.search("a", "a"), quarn.Match)
    assert isinstance(quarn.compile("a"), quarn.Regex)


def test_findall() -> None:
    assert quarn.findall("x", "abc") == []
    found = quarn.compile("a+").findall("abaa")
    assert all(isinstance(m, quarn.Match) for m in found)
    assert [(m.start, m.end, m.text) for m in found] == [(0, 1, "a"), (2, 4, "aa")]
    assert [(m.start, m.end) for m in quarn.findall("a*", "aa")] == [(0, 2), (2, 2)]


# Positions are str indices on any text, and text always equals the slice.
POSITION_ROWS = [
    # pattern, text, spans of findall
    ("é", "café é", [(3, 4), (5, 6)]),
    (".", "aé日😀", [(0, 1), (1, 2), (2, 3), (3, 4)]),
    ("x", "😀x日x", [(1, 2), (3, 4)]),
    ("", "é日", [(0, 0), (1, 1), (2, 2)]),
    ("日+", "a日日b日", [(1, 3), (4, 5)]),
    ("(.)(.)", "αβγδ", [(0, 2), (2, 4)]),
    ("\0", "a\0é\0", [(1, 2), (3, 4)]),
]


@pytest.mark.parametrize(("pattern", "text", "spans"), POSITION_ROWS)
def test_positions_are_str_indices(pattern: str, text: str, spans: list[tuple[int, int]]) -> None:
    found = quarn.findall(pattern, text)
    assert [(m.start, m.end) for m in found] == spans
    for m in found:
        assert m.text == text[m.start : m.end]
    first = quarn.search(pattern, text)
    assert first is not None and (first.start, first.end) == spans[0]


def test_positions_across_long_runs_of_mixed_widths() -> None:
    # Characters of one to four bytes in runs long enough that the walk from
    # one match to the next crosses many words of the UTF-8, runs of every
    # length modulo eight, and runs shorter than one word, whose bytes are
    # counted as the tail of a word that begins before them; the str's own
    # indices are the reference.
    widths = ["a", "é", "日", "😀"]
    pieces = []
    for n in [1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 63, 2041, 2047, 2048, 2049, 5000]:
        pieces.append("".join(widths[(n + i) % 4] for i in range(n)) + "x" * (1 + n % 3))
    text = "".join(pieces)
    expected = runs_of("x", text)
    found = quarn.findall("x+", text)
    assert [(m.start, m.end) for m in found] == expected
    groups = quarn.findall("(x)(x)?", text)
    pairs = [(i + k, min(i + k + 2, j)) for i, j in expected for k in range(0, j - i, 2)]
    assert [(m.start, m.end) for m in groups] == pairs
    assert [m.groups for m in groups] == [["x"] * (j - i) for i, j in pairs]
    # Backwards too: groups of a late match read before those of early ones.
    late, early = groups[-1], groups[0]
    assert (late.group(1), early.group(1)) == ("x", "x")


def runs_of(c: str, text: str) -> list[tuple[int, int]]:
    spans, i = [], 0
    while (i := text.find(c, i)) >= 0:
        j = i
        while j < len(text) and text[j] == c:
            j += 1
        spans.append((i, j))
        i = j
    return spans


def test_groups_on_non_ascii_text() -> None:
    found = quarn.findall("(.)(.)", "αβγδ")
    assert [m.groups for m in found] == [["α", "β"], ["γ", "δ"]]
    m = quarn.search("(é+)(x)?", "日éé!")
    assert m is not None
    assert (m.start, m.end, m.groups, m.group(1)) == (1, 3, ["éé"], "éé")
    # Nested groups: the inner group starts before the outer one ends.
    found = quarn.findall("((é)日+)", "a日é日日bé日")
    assert [(m.start, m.end, m.groups) for m in found] == [
        (2, 5, ["é日日", "é"]),
        (6, 8, ["é日", "é"]),
    ]


# --- substitution -----------------------------------------------------------

SUB_ROWS = [
    # pattern, template, text, count, result
    ("a", "x", "banana", None, "bxnxnx"),
    ("(a)(n)", r"\2\1", "banana", None, "bnanaa"),
    ("an", r"\0", "banana", None, "banana"),
    ("an", r"\G", "banana", None, "banana"),
    ("an", r"\g{0}", "banana", None, "banana"),
    ("an", r"\g{00}", "banana", None, "banana"),
    ("(a)(n)", r"\g{+2}", "banana", None, "bnna"),
    ("(a)", r"[\g{-1}]", "banana", None, "b[]n[]n[]"),
    ("(a)(n)", r"[\3]", "ban", None, "b[]"),
    ("(a)|(b)", r"[\2]", "a", None, "[]"),
    ("a", "$1", "banana", None, "b$1n$1n$1"),
    ("a", r"\n", "banana", None, "bnnnnn"),
    ("a", "\\\\", "banana", None, "b\\n\\n\\"),
    ("a", "\\", "ba", None, "b\\"),
    ("a", r"\gx", "ba", None, "b\\gx"),
    ("a", "\\g", "ba", None, "b\\g"),
    ("(a)", r"\12a", "ba", None, "ba"),
    ("(a)", r"\g{ab", "ba", None, "b"),
    ("(a)", r"\99999999999", "ba", None, "b"),
    ("a", "", "banana", None, "bnn"),
    ("a", "x", "banana", 1, "bxnana"),
    ("a", "x", "banana", 0, "banana"),
    ("z", "x", "banana", None, "banana"),
    ("a*", "-", "baac", None, "-b--c-"),
    ("(?<first>a)(?<second>n)", r"\g{second}\g{first}", "banana", None, "bnanaa"),
    ("(?<first>a)", r"<\g{other}>", "ab", None, "<>b"),
    ("é", "e", "café é", None, "cafe e"),
    ("(.)x", r"\1\1", "日x本x", None, "日日本本"),
    ("x", "😀", "axb", None, "a😀b"),
]


@pytest.mark.parametrize(("pattern", "repl", "text", "count", "expected"), SUB_ROWS)
def test_sub(pattern: str, repl: str, text: str, count: int | None, expected: str) -> None:
    assert quarn.sub(pattern, repl, text, count) == expected
    assert quarn.compile(pattern).sub(repl, text, count=count) == expected
    if count is None:
        assert quarn.sub(pattern, repl, text) == expected


def test_sub_never_searches_inserted_text() -> None:
    assert quarn.sub("a", "aa", "aa") == "aaaa"


# --- lifetime and sharing ---------------------------------------------------


def test_match_outlives_regex_and_text() -> None:
    regex = quarn.compile("(b+)")
    text = "".join(["a", "bb", "c"])
    m = regex.search(text)
    found = regex.findall(text)
    del regex, text
    gc.collect()
    assert m is not None
    assert (m.text, m.group(1), m.start, m.end) == ("bb", "bb", 1, 3)
    assert [x.text for x in found] == ["bb"]


def test_matches_share_the_searched_text() -> None:
    text = "ab" * 50_000
    before = sys.getrefcount(text)
    found = quarn.findall("b", text)
    assert len(found) == 50_000
    # One reference per match, no copies.
    assert sys.getrefcount(text) == before + len(found)
    del found
    assert sys.getrefcount(text) == before


def test_a_str_subclass_is_not_what_matches_hold() -> None:
    # An instance of a str subclass can hold its own matches in an attribute;
    # were the matches to hold it back, that cycle would never be freed.
    text = Text("abcb")
    before = sys.getrefcount(text)
    text.found = quarn.findall("b", text)  # type: ignore[attr-defined]
    assert sys.getrefcount(text) == before
    assert [m.text for m in text.found] == ["b", "b"]  # type: ignore[attr-defined]


def test_long_text_findall_and_sub_are_exact() -> None:
    # Long enough that the searches run detached from the interpreter.
    unit = "ab日 "
    text = unit * 20_000
    found = quarn.findall("(日) ", text)
    assert len(found) == 20_000
    assert (found[-1].start, found[-1].end) == (len(text) - 2, len(text))
    assert all(m.text == "日 " and m.group(1) == "日" for m in found[:3] + found[-3:])
    assert quarn.sub(" ", "", text) == "ab日" * 20_000
    assert quarn.compile("日 ").search(text).start == 2  # type: ignore[union-attr]


def test_threads_searching_one_regex_agree() -> None:
    regex = quarn.compile("(a|b)+c")
    text = "ab" * 5000 + "c" + "x" * 10_000 + "bac"
    expected = [(m.start, m.end, m.groups) for m in regex.findall(text)]
    results: list[object] = []

    def work() -> None:
        for _ in range(5):
            results.append([(m.start, m.end, m.groups) for m in regex.findall(text)])

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 20


def test_memory_exhaustion_raises_memory_error() -> None:
    # A substitution whose output cannot be allocated under an address-space
    # limit: the interpreter must get MemoryError and carry on.
    script = textwrap.dedent(
        """
        import resource, quarn
        text = "a" * 1_000_000
        repl = "x" * 2_000
        with open("/proc/self/status") as f:
            vm = next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + 512 * 2**20, resource.RLIM_INFINITY))
        try:
            quarn.sub("a", repl, text)
        except MemoryError:
            print("MemoryError")
        print(quarn.sub("a", "b", "aa"))
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
    )
    assert out.stdout.split() == ["MemoryError", "bb"], out.stderr


def test_findall_memory_grows_with_matches_not_with_matches_times_text() -> None:
    # 10 MB of text, 1,000,000 matches. Were every Match to copy the text
    # this would need 10 TB; sharing it costs one small object per match.
    script = textwrap.dedent(
        """
        import resource, quarn
        text = "abcdefghi " * 1_000_000
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        found = quarn.findall("[a-i]+", text)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        assert len(found) == 1_000_000 and found[-1].text == "abcdefghi"
        print((peak - base) // len(found))
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=300
    )
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) < 200  # bytes per match above the text itself


def test_the_module_also_carries_the_c_interface() -> None:
    lib = ctypes.CDLL(quarn.__file__)
    lib.quarn_version.restype = ctypes.c_char_p
    assert lib.quarn_version() == b"0.1.0"
    lib.quarn_compile.restype = ctypes.c_void_p
    lib.quarn_compile.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
    lib.quarn_find.restype = ctypes.c_void_p
    lib.quarn_find.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
    lib.quarn_match_start.argtypes = [ctypes.c_void_p]
    lib.quarn_match_end.argtypes = [ctypes.c_void_p]
    lib.quarn_free_match.argtypes = [ctypes.c_void_p]
    lib.quarn_free_regex.argtypes = [ctypes.c_void_p]
    regex = lib.quarn_compile("é+".encode(), None)
    assert regex
    match = lib.quarn_find(regex, "caféé!".encode(), None)
    assert match
    # The C face counts bytes.
    assert (lib.quarn_match_start(match), lib.quarn_match_end(match)) == (3, 7)
    lib.quarn_free_match(match)
    lib.quarn_free_regex(regex)
