"""The shared match cases of tests/cases/*.toml, run through the module.

Each [[case]] is one test named after the case. Positions in the tables are
byte offsets into the UTF-8 text; the module reports str indices, so every
expected position is converted before it is compared, and every reported
span is also checked against the text it claims (string[start:end]).
"""

from __future__ import annotations

import pathlib
import tomllib
from typing import Any

import pytest

import quarn

CASES_DIR = pathlib.Path(__file__).resolve().parents[2] / "tests" / "cases"


def load_cases() -> list[dict[str, Any]]:
    cases = []
    for path in sorted(CASES_DIR.glob("*.toml")):
        with path.open("rb") as f:
            for case in tomllib.load(f).get("case", []):
                if "python" in case.get("faces", ["core", "python"]):
                    cases.append(case)
    return cases


CASES = load_cases()


def char_index(text: str, byte_offset: int) -> int:
    """The str index of a byte offset into text's UTF-8 form."""
    return len(text.encode("utf-8")[:byte_offset].decode("utf-8"))


def char_span(text: str, span: list[int]) -> tuple[int, int]:
    start, end = span
    return char_index(text, start), char_index(text, end)


def test_cases_were_found() -> None:
    assert CASES, f"no [[case]] tables under {CASES_DIR}"


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_case(case: dict[str, Any]) -> None:
    pattern = case["pattern"]
    if "error" in case:
        with pytest.raises(ValueError) as raised:
            quarn.compile(pattern)
        assert str(raised.value) == case["error"]
        return

    regex = quarn.compile(pattern)
    text = case["text"]
    m = regex.search(text)

    if "find" in case:
        if case["find"] == []:
            assert m is None
        else:
            assert m is not None
            assert (m.start, m.end) == char_span(text, case["find"])
            assert m.text == text[m.start : m.end]
            if "captures" in case:
                # A Match shows a group's text, not its span: compare texts.
                expected = [_slice(text, c) for c in case["captures"]]
                assert [m.group(g) for g in range(1, len(expected) + 1)] == expected
                assert m.group(len(expected) + 1) is None
                while expected and expected[-1] is None:
                    expected.pop()
                assert m.groups == expected

    if "find_all" in case:
        got = [(x.start, x.end) for x in regex.findall(text)]
        assert got == [char_span(text, s) for s in case["find_all"]]

    expect_match = case.get("is_match", m is not None if "find" not in case else case["find"] != [])
    assert regex.is_match(text) is expect_match

    if "repl" in case and "sub" in case:
        count = case.get("count")
        assert regex.sub(case["repl"], text, count) == case["sub"]
        assert quarn.sub(pattern, case["repl"], text, count=count) == case["sub"]


def _slice(text: str, span: list[int]) -> str | None:
    if not span:
        return None
    start, end = char_span(text, span)
    return text[start:end]
