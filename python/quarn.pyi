"""Quarn Python module"""

from typing import SupportsIndex, final

__all__ = ["Regex", "Match", "compile", "search", "match_", "findall", "sub"]

@final
class Regex:
    """A compiled regex pattern"""

    def __new__(cls, pattern: str) -> Regex: ...
    def match_(self, string: str) -> Match | None:
        """Check if the pattern matches at the beginning of the string"""
    def search(self, string: str) -> Match | None:
        """Search for a match anywhere in the string"""
    def is_match(self, string: str) -> bool:
        """Check if the pattern matches the string"""
    def findall(self, string: str) -> list[Match]:
        """Find all non-overlapping matches"""
    def sub(self, repl: str, string: str, count: SupportsIndex | None = None) -> str:
        """Replace matches with a replacement string"""

@final
class Match:
    """A match result"""

    @property
    def group0(self) -> str:
        """The matched text"""
    def group(self, n: SupportsIndex) -> str | None:
        """Get a group by index"""
    def span(self) -> tuple[int, int]:
        """The pair (start, end)"""
    def __getitem__(self, n: SupportsIndex, /) -> str | None: ...
    @property
    def start(self) -> int:
        """Start position of the match"""
    @property
    def end(self) -> int:
        """End position of the match"""
    @property
    def text(self) -> str:
        """The matched text"""
    @property
    def groups(self) -> list[str | None]:
        """All captured groups as a list"""

def compile(pattern: str) -> Regex:
    """Compile a regex pattern"""

def search(pattern: str, string: str) -> Match | None:
    """Search for a match"""

def match_(pattern: str, string: str) -> Match | None:
    """Check if pattern matches at start"""

def findall(pattern: str, string: str) -> list[Match]:
    """Find all matches"""

def sub(pattern: str, repl: str, string: str, count: SupportsIndex | None = None) -> str:
    """Substitute matches"""
