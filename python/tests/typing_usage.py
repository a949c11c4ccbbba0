"""Typical uses of the module, type-checked with `mypy --strict` against the
installed stub (scripts/python-tests.sh). Not a pytest file: it only has to
type-check, and it runs as a plain script too."""

import quarn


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


if __name__ == "__main__":
    assert words("a bc") == ["a", "bc"]
    assert first_pair("tel 12-34") == ("12", "34")
    assert quarn.match_("a", "ab") is not None and quarn.Regex("b").is_match("ab")
    print(redact("a1b2", 1))
