"""Typical uses of the module, type-checked with `mypy --strict` against the
installed stub (scripts/python-tests.sh). Not a pytest file: it only has to
type-check, and it runs as a plain script too."""

import pickle

import quarn
import quarn_re


def words(text: str) -> list[str]:
    return [m.text for m in quarn.findall(r"\w+", text)]


def first_pair(text: str) -> tuple[str | None, str | None] | None:
    regex: quarn.Regex = quarn.compile(r"(\d+)-(\d+)")
    m: quarn.Match | None = regex.search(text)
    if m is None:
        return None
    start: int = m.start
    assert start <= m.end
    groups: list[str | None] = m.groups
    assert len(groups) == 2
    return m.group(1), m.group(2)


def redact(text: str, limit: int | None = None) -> str:
    return quarn.sub(r"\d", "#", text, count=limit) + quarn.Regex("x").sub("y", text, limit)


def dates(text: str) -> list[tuple[int, int]]:
    pattern: quarn_re.Pattern = quarn_re.compile(r"(?<y>\d{4})-(\d\d)")
    spans = [m.span() for m in pattern.finditer(text, 0, len(text))]
    m: quarn_re.Match | None = quarn_re.fullmatch(pattern, text)
    if m is not None:
        year: str | None = m["y"]
        assert year is not None and m.start("y") == 0 and m.groupdict()["y"] == year
    shouted: str = pattern.sub(lambda x: x.group().upper(), text)
    pieces, n = quarn_re.subn(quarn_re.escape("-"), "/", shouted)
    assert isinstance(pieces, str) and n >= 0
    regex: quarn.Regex = pickle.loads(pickle.dumps(quarn.compile("a")))
    found = regex.search("a")
    assert found is not None and found.span() == (0, 1) and found[0] == "a"
    return spans


if __name__ == "__main__":
    assert dates("2024-05") == [(0, 7)]
    assert words("a bc") == ["a", "bc"]
    assert first_pair("tel 12-34") == ("12", "34")
    assert quarn.match_("a", "ab") is not None and quarn.Regex("b").is_match("ab")
    print(redact("a1b2", 1))
