"""What quarn's classes offer beyond their fixed members: repr, span(),
m[n], and pickling and copying of a Regex. None of it adds a module
attribute."""

from __future__ import annotations

import copy
import copyreg
import pickle

import pytest

import quarn


@pytest.mark.parametrize(
    ("pattern", "text", "expected"),
    [
        (r"(\d+)-(\d+)", "tel 12-34", "<quarn.Match span=(4, 9) text='12-34'>"),
        ("a*", "b", "<quarn.Match span=(0, 0) text=''>"),
        ("é+", "xéé", "<quarn.Match span=(1, 3) text='éé'>"),
        ("'", "\"'", "<quarn.Match span=(1, 2) text=\"'\">"),
    ],
)
def test_match_repr(pattern: str, text: str, expected: str) -> None:
    m = quarn.search(pattern, text)
    assert m is not None and repr(m) == expected


def test_regex_repr_shows_the_pattern() -> None:
    assert repr(quarn.compile(r"\d+'")) == r"""quarn.Regex("\\d+'")"""


@pytest.mark.parametrize(
    ("pattern", "text"),
    [(r"(\d+)-(\d+)", "tel 12-34"), ("(a)|(b)", "b"), ("(é)(x)?", "aé"), ("a*", "b")],
)
def test_span_and_subscript_agree_with_the_properties(pattern: str, text: str) -> None:
    m = quarn.search(pattern, text)
    assert m is not None
    assert m.span() == (m.start, m.end)
    assert m[0] == m.text and m.group(0) is None
    for n in range(1, 5):
        assert m[n] == m.group(n)


@pytest.mark.parametrize(
    ("key", "error"),
    [(-1, OverflowError), (2**32, OverflowError), ("1", TypeError), (slice(0, 1), TypeError)],
)
def test_subscript_errors_are_those_of_group(key: object, error: type[BaseException]) -> None:
    m = quarn.search("(a)", "a")
    assert m is not None
    with pytest.raises(error):
        m[key]  # type: ignore[index]


def test_match_is_not_iterable() -> None:
    m = quarn.search("(a)", "a")
    with pytest.raises(TypeError):
        iter(m)  # type: ignore[call-overload]


PATTERNS = [r"(?<user>\w+)@(?<host>\w+)", "(<:a)b", "é(x)?", "", r"\,"]


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip_recompiles_the_same_pattern(pattern: str, protocol: int) -> None:
    r = quarn.compile(pattern)
    back = pickle.loads(pickle.dumps(r, protocol))
    assert type(back) is quarn.Regex and back is not r
    assert repr(back) == repr(r)
    text = "me@here, ab aéx ,"
    assert [(m.start, m.end, m.groups) for m in back.findall(text)] == [
        (m.start, m.end, m.groups) for m in r.findall(text)
    ]


def test_copy_and_deepcopy_give_a_working_regex() -> None:
    r = quarn.compile("(a+)b")
    for c in (copy.copy(r), copy.deepcopy(r), copy.deepcopy([r, r])[0]):
        assert isinstance(c, quarn.Regex)
        m = c.search("xaab")
        assert m is not None and m.span() == (1, 4) and m[1] == "aa"


def test_pickling_goes_through_copyreg_and_adds_no_attribute() -> None:
    assert quarn.Regex in copyreg.dispatch_table
    assert sorted(n for n in dir(quarn) if not n.startswith("__")) == sorted(quarn.__all__)
    assert quarn.__all__ == ["Regex", "Match", "compile", "search", "match_", "findall", "sub"]


def test_the_reducer_refuses_foreign_objects() -> None:
    with pytest.raises(TypeError, match="quarn.Regex"):
        copyreg.dispatch_table[quarn.Regex]("a")


def test_matches_stay_unpicklable() -> None:
    m = quarn.search("a", "a")
    with pytest.raises(TypeError):
        pickle.dumps(m)


def test_the_installed_distribution_carries_its_licence() -> None:
    import importlib.metadata

    try:
        meta = importlib.metadata.metadata("quarn")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("quarn is not installed as a distribution here (a build tree)")
    assert meta["License-Expression"] == "Apache-2.0"
    files = importlib.metadata.files("quarn") or []
    assert any(f.name == "LICENSE" for f in files)
    assert {f.parts[0] for f in files if f.suffix == ".so"} == {"quarn", "quarn_re"}
