"""What the Python and command-line benchmarks share with each other and,
in spirit, with quarn-bench: the suite, the capped measurement and the
Markdown tables.

A measurement runs in a forked child, so that an engine stuck inside one call
(a backtracker on a pathological row, the exact simulation on a large
alternation) can be stopped at the cap; the child reports each repetition
through a pipe and the end of its last match through a shared page, which is
how a timeout knows how much of the haystack was done. Medians of repeated
runs, compared as ratios within one run: the machine may be shared.
"""

from __future__ import annotations

import ctypes
import json
import math
import mmap
import os
import select
import signal
import statistics
import sys
import time
from dataclasses import dataclass, field
from typing import Any, Callable

QUICK_SLICE = 16 * 1024


@dataclass
class Benchmark:
    name: str
    haystack: str
    model: str
    pattern_std: str
    pattern_quarn: str
    expected_longest: tuple[int, int]
    expected_first: tuple[int, int]
    line_countable: bool
    note: str

    @property
    def spans(self) -> bool:
        return self.model == "count-spans"

    def expected(self, rule: str) -> tuple[int, int]:
        return self.expected_longest if rule == "longest" else self.expected_first


def load_suite(path: str, only: list[str] | None = None) -> list[Benchmark]:
    suite = []
    with open(path, encoding="utf-8") as f:
        for line_no, line in enumerate(f, 1):
            if not line.strip():
                continue
            row = json.loads(line)
            if only and row["name"] not in only:
                continue
            spans = row["model"] == "count-spans"
            suite.append(Benchmark(
                name=row["name"], haystack=row["haystack"], model=row["model"],
                pattern_std=row["pattern_std"], pattern_quarn=row["pattern_quarn"],
                expected_longest=(row["expected_longest"], row["expected_longest_g1sum"] if spans else 0),
                expected_first=(row["expected_first"], row["expected_first_g1sum"] if spans else 0),
                line_countable="grep" in row.get("verified_by_longest", []),
                note=row.get("note", "")))
    if not suite:
        raise SystemExit(f"{path}: no benchmark selected")
    return suite


def slice_bytes(data: bytes, max_bytes: int) -> bytes:
    """The longest prefix of at most max_bytes that ends at a line end, or
    failing that at a character boundary."""
    if len(data) <= max_bytes:
        return data
    cut = data.rfind(b"\n", 0, max_bytes)
    if cut >= 0:
        return data[:cut + 1]
    cut = max_bytes
    while cut > 0 and (data[cut] & 0xC0) == 0x80:
        cut -= 1
    return data[:cut]


@dataclass
class Policy:
    cap: float = 10.0
    min_seconds: float = 0.5
    min_reps: int = 3
    max_reps: int = 200


FULL = Policy()
QUICK = Policy(cap=0.5, min_seconds=0.0, min_reps=1, max_reps=1)


@dataclass
class Timing:
    status: str = "ok"  # ok, timeout, error, crash
    median: float = 0.0
    reps: int = 0
    tally: tuple[int, int] = (0, 0)
    fraction: float | None = None  # on a timeout; None when it cannot be known
    compiling: bool = False  # the timeout hit while compiling
    message: str = ""

    @property
    def ok(self) -> bool:
        return self.status == "ok"


# One shared page for the progress of the child that is running.
_progress_page = mmap.mmap(-1, 8)
PROGRESS = ctypes.c_uint64.from_buffer(_progress_page)


def _send(fd: int, message: dict[str, Any]) -> None:
    os.write(fd, (json.dumps(message) + "\n").encode())


def run_capped(prepare: Callable[[], Any], once: Callable[[Any], tuple[int, int]],
               policy: Policy, size: int) -> Timing:
    """prepare() (compiling; capped, not timed), then once(state) repeated
    under the policy; once returns the tally and may publish the end of each
    match in PROGRESS. size turns that end into a fraction (0: unknown)."""
    PROGRESS.value = 0
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            state = prepare()
            _send(write_end, {"phase": "running"})
            start = time.perf_counter()
            first = None
            for rep in range(policy.max_reps):
                PROGRESS.value = 0
                t0 = time.perf_counter()
                tally = tuple(once(state))
                took = time.perf_counter() - t0
                if first is None:
                    first = tally
                elif tally != first:
                    _send(write_end, {"error": "repetitions disagree on the count"})
                    break
                _send(write_end, {"rep": took, "tally": tally})
                elapsed = time.perf_counter() - start
                if rep + 1 >= policy.min_reps and elapsed >= policy.min_seconds:
                    break
                if elapsed + took > policy.cap * 0.9:
                    break
            _send(write_end, {"done": True})
        except BaseException as e:  # everything an engine raises is a result
            try:
                _send(write_end, {"error": f"{type(e).__name__}: {e}"})
            except BaseException:
                pass
        os._exit(0)

    os.close(write_end)
    timing = Timing()
    seconds: list[float] = []
    buffer = b""
    phase_start = time.monotonic()
    running = False
    finished = False
    killed = False
    while not finished:
        left = policy.cap - (time.monotonic() - phase_start)
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            killed = True
            break
        ready, _, _ = select.select([read_end], [], [], left)
        if not ready:
            continue
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            message = json.loads(line)
            if "phase" in message:
                running = True
                phase_start = time.monotonic()
            elif "rep" in message:
                seconds.append(message["rep"])
                timing.tally = tuple(message["tally"])
            elif "error" in message:
                timing.status, timing.message = "error", message["error"]
                finished = True
            elif "done" in message:
                finished = True
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    timing.reps = len(seconds)
    if seconds:
        timing.median = statistics.median(seconds)
    if timing.status == "error":
        return timing
    if killed and not seconds:
        timing.status = "timeout"
        timing.compiling = not running
        timing.fraction = PROGRESS.value / size if size else None
    elif not killed and not finished:
        timing.status = "crash"
        timing.message = (f"ended by signal {signal.Signals(os.WTERMSIG(status)).name}"
                          if os.WIFSIGNALED(status) else "exited early")
    return timing


def format_number(value: float) -> str:
    """Three significant digits, no exponent (as quarn-bench writes them)."""
    magnitude = abs(value)
    if magnitude >= 100 or value == 0:
        return f"{value:.0f}"
    if magnitude >= 10:
        return f"{value:.1f}"
    if magnitude >= 1:
        return f"{value:.2f}"
    decimals = min(9, 2 - math.floor(math.log10(magnitude)))
    return f"{value:.{decimals}f}"


def format_bytes(n: int) -> str:
    if n >= 1_000_000:
        return format_number(n / 1e6) + " MB"
    if n >= 1000:
        return format_number(n / 1e3) + " KB"
    return f"{n} B"


def geometric_mean(values: list[float]) -> float:
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else 0.0


@dataclass
class Footnotes:
    notes: list[str] = field(default_factory=list)

    def mark(self, message: str) -> str:
        message = message.replace("\n", " ").replace("|", "/")
        if message not in self.notes:
            self.notes.append(message)
        return f"[{self.notes.index(message) + 1}]"

    def render(self) -> str:
        return "".join(f"[{i}] {n}  \n" for i, n in enumerate(self.notes, 1))


def render_table(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |",
             "|---|" + "---:|" * (len(header) - 1)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def describe(tally: tuple[int, int], spans: bool) -> str:
    return f"{tally[0]}/{tally[1]}" if spans else str(tally[0])


def cell(timing: Timing, value: str, cap: float, notes: Footnotes) -> str:
    """The table cell of a measurement; value when it finished."""
    if timing.status == "ok":
        return value
    if timing.status == "timeout":
        if timing.compiling:
            return f"timeout compiling ({format_number(cap)} s)"
        if timing.fraction is None:
            return f"timeout ({format_number(cap)} s; progress not visible)"
        return f"timeout ({format_number(100 * timing.fraction)}% in {format_number(cap)} s)"
    return f"{timing.status} {notes.mark(timing.message)}"


def finish_report(out: list[str], notes: Footnotes, problems: list[str], face: str,
                  out_path: str | None, tool: str) -> int:
    """Appends the footnotes and problems, writes the Markdown to out_path
    (standard output when None), reports the problem count on standard error
    and returns the exit status: 1 when there was any problem."""
    if notes.notes:
        out.append(notes.render())
    if problems:
        out.append(f"### Problems ({face})\n")
        out.extend(f"- {p}" for p in problems)
        out.append("")
    markdown = "\n".join(out) + "\n"
    if out_path:
        with open(out_path, "w", encoding="utf-8") as f:
            f.write(markdown)
    else:
        sys.stdout.write(markdown)
    print(f"{tool}: {len(problems)} problem(s)", file=sys.stderr)
    return 1 if problems else 0
