#!/usr/bin/env python3
"""The quarn command-line tool against GNU grep -E and ripgrep, timed
whole-process (start-up, reading the file, searching, printing), on the
benchmark suite. Two tables:

- by line, every tool printing each match on a line of its own (-o), on the
  rows where no match can cross a line (the suite marks them: grep agrees
  with the leftmost-longest count there); the count is the number of lines
  printed;
- whole text, quarn -z -o -c against rg -U --count-matches, on every row
  whose pattern cannot match the empty text (both tools count non-empty
  matches only).

quarn's counts must equal the suite's; grep's and ripgrep's are shown and
compared but do not fail the run: their patterns are translated here (flag
groups to options, ASCII classes spelled out), and ripgrep's anchors always
work by line.

A third table times what people type: a search of a source tree
(/usr/include unless --tree; a generated one when that is missing), and of
one large file made of the suite's sherlock.txt repeated (1 GB; 16 MB with
--quick; made in a scratch directory for the run) plain, with -n, -c, -i,
and piped into `head -1`. The tools run in rounds, each once a round, so
that a shared machine's load falls on all alike. Each row's answer (lines
printed, or the count) must agree between the tools.
"""

from __future__ import annotations

import argparse
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable

import benchlib
from benchlib import Benchmark, Footnotes, Policy, finish_report, format_bytes, format_number

ENV = dict(os.environ, LC_ALL="C.UTF-8")


def split_flags(pattern: str) -> tuple[str, str]:
    m = re.match(r"\(\?([ims]+)\)", pattern)
    return (m.group(1), pattern[m.end():]) if m else ("", pattern)


def rewrite_escapes(pattern: str, outside: dict[str, str], inside: dict[str, str]) -> str | None:
    """Replaces backslash escapes by their spelled-out forms, inside and
    outside brackets; None when an escape inside brackets has no form."""
    out = []
    i = 0
    in_class = False
    while i < len(pattern):
        c = pattern[i]
        if c == "\\" and i + 1 < len(pattern):
            esc = pattern[i:i + 2]
            table = inside if in_class else outside
            if esc[1].isalpha() and esc in table:
                out.append(table[esc])
            elif in_class and esc[1].isalpha():
                return None
            else:
                out.append(esc)
            i += 2
            continue
        if c == "[" and not in_class:
            in_class = True
            out.append(c)
            i += 1
            # A ] right after [ or [^ is a member, not the end.
            if pattern[i:i + 1] == "^":
                out.append("^")
                i += 1
            if pattern[i:i + 1] == "]":
                out.append("]")
                i += 1
            continue
        if c == "]" and in_class:
            in_class = False
        out.append(c)
        i += 1
    return "".join(out)


def grep_command(b: Benchmark) -> list[str] | None:
    flags, body = split_flags(b.pattern_std)
    if "s" in flags:
        return None
    body = body.replace("(?:", "(")
    body = rewrite_escapes(body, {r"\d": "[0-9]", r"\D": "[^0-9]"}, {r"\d": "0-9"})
    if body is None:
        return None
    # grep in the C.UTF-8 locale refuses ranges of non-ASCII characters
    # ("Invalid collation character") but takes the characters one by one.
    wide = re.compile(r"([^\x00-\x7f])-([^\x00-\x7f])")
    if any(ord(m[2]) - ord(m[1]) > 1000 for m in wide.finditer(body)):
        return None
    body = wide.sub(lambda m: "".join(chr(c) for c in range(ord(m[1]), ord(m[2]) + 1)), body)
    return ["grep", "-E", "-o", "--color=never"] + (["-i"] if "i" in flags else []) + ["-e", body]


def rg_pattern(b: Benchmark) -> str | None:
    ascii_forms = {f"\\{x}": f"(?-u:\\{x})" for x in "bBdDwWsS"}
    return rewrite_escapes(b.pattern_std, ascii_forms,
                           {r"\d": "0-9", r"\w": "0-9A-Za-z_", r"\s": r"\t\n\x0B\x0C\r "})


@dataclass
class Tool:
    name: str
    strict: bool
    rule: str
    command: Callable[[Benchmark], list[str] | None]  # without the file
    counts_lines: bool  # the count is the number of output lines, else the number printed


@dataclass
class Run:
    status: str = "ok"
    median: float = 0.0
    count: int = 0
    fraction: float | None = None
    message: str = ""


def run_tool(command: list[str], path: str, counts_lines: bool, policy: Policy, expected: int) -> Run:
    times = []
    count = None
    start = time.perf_counter()
    for rep in range(policy.max_reps):
        t0 = time.perf_counter()
        try:
            done = subprocess.run(command + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=ENV, timeout=policy.cap)
        except subprocess.TimeoutExpired as e:
            if times:
                break
            seen = (e.output or b"").count(b"\n") if counts_lines else 0
            return Run("timeout", fraction=seen / expected if counts_lines and expected else None)
        took = time.perf_counter() - t0
        if done.returncode > 1:
            return Run("error", message=done.stderr.decode(errors="replace").strip()[:300])
        n = done.stdout.count(b"\n") if counts_lines else int(done.stdout.strip() or 0)
        if count is not None and n != count:
            return Run("error", message="runs disagree on the count")
        count = n
        times.append(took)
        elapsed = time.perf_counter() - start
        if rep + 1 >= policy.min_reps and elapsed >= policy.min_seconds:
            break
        if elapsed + took > policy.cap * 0.9:
            break
    return Run("ok", statistics.median(times), count or 0)


def table(title: str, intro: str, tools: list[Tool], rows: list[Benchmark], files: dict[str, tuple[str, int]],
          policy: Policy, quick: bool, problems: list[str], notes: Footnotes) -> str:
    body = []
    ratios = []
    rates: dict[str, list[float]] = {t.name: [] for t in tools}
    for b in rows:
        path, size = files[b.haystack]
        cells = [b.name, format_bytes(size)]
        results = {}
        for tool in tools:
            command = tool.command(b)
            if command is None:
                results[tool.name] = None
                continue
            expected = b.expected(tool.rule)[0]
            r = run_tool(command, path, tool.counts_lines, policy, expected)
            results[tool.name] = r
            print(f"cli {title} {b.name} {tool.name}: {r.status} {format_number(size / r.median / 1e6) if r.status == 'ok' else r.message}",
                  file=sys.stderr)
        # On a slice the suite's counts do not apply; the tools are compared with quarn then.
        quarn = results.get("quarn")
        for tool in tools:
            r = results[tool.name]
            if r is None:
                cells.append("n/a " + notes.mark(f"{tool.name}: no translation of this pattern"))
                continue
            if r.status == "timeout":
                cells.append(f"timeout ({format_number(100 * r.fraction)}% in {format_number(policy.cap)} s)"
                             if r.fraction is not None else f"timeout ({format_number(policy.cap)} s)")
                continue
            if r.status != "ok":
                cells.append(f"{r.status} {notes.mark(tool.name + ': ' + r.message)}")
                if tool.strict:
                    problems.append(f"{b.name}: {tool.name} ({title}) failed: {r.message}")
                continue
            rate = size / r.median / 1e6
            if quick:
                # A slice: only a tool of quarn's rule can be compared, with quarn.
                same_rule = tool.rule == "longest" and tool.name != "quarn"
                reference = quarn.count if same_rule and quarn is not None and quarn.status == "ok" else None
            else:
                reference = b.expected(tool.rule)[0]
            value = format_number(rate)
            if reference is not None and r.count != reference:
                if tool.strict:
                    problems.append(f"{b.name}: {tool.name} ({title}) counted {r.count}, expected {reference}")
                    cells.append(f"**wrong count** {r.count} " + notes.mark(f"{b.name}: expected {reference}"))
                    continue
                value += " (count " + str(r.count) + " " + notes.mark(
                    f"{b.name}: {tool.name} counts differently here; {reference} expected") + ")"
            rates[tool.name].append(rate)
            cells.append(value)
        q = results.get("quarn")
        peers = [size / results[t.name].median / 1e6 for t in tools
                 if t.name != "quarn" and results[t.name] is not None and results[t.name].status == "ok"]
        if q is not None and q.status == "ok" and peers:
            ratios.append((size / q.median / 1e6) / max(peers))
            cells.append(format_number(ratios[-1]))
        else:
            cells.append("–")
        body.append(cells)
    mean = ["**geometric mean**", ""]
    for tool in tools:
        v = rates[tool.name]
        mean.append(f"{format_number(benchlib.geometric_mean(v))} ({len(v)})" if v else "–")
    mean.append(f"**{format_number(benchlib.geometric_mean(ratios))}**" if ratios else "–")
    body.append(mean)
    header = ["benchmark", "haystack"] + [t.name for t in tools] + ["quarn / best peer"]
    summary = ""
    if ratios:
        summary = (f"\nquarn tool / best of {' and '.join(t.name for t in tools[1:])} ({title.lower()}), geometric mean "
                   f"over {len(ratios)} rows: **{format_number(benchlib.geometric_mean(ratios))}**.\n")
    return f"### {title}\n\n{intro}\n\n" + benchlib.render_table(header, body) + summary


@dataclass
class Workload:
    name: str
    args: list[str]        # options and pattern, the same for every tool
    target: str            # "tree" or "file"
    pipe_head: bool = False
    counts: bool = False   # the output is counts per file, summed; else lines are counted


WORKLOADS = [
    Workload("tree, literal", ["-c", "PM_RESUME"], "tree", counts=True),
    Workload("tree, -n regex", ["-n", "struct [a-z]+_ops"], "tree"),
    Workload("tree, -i", ["-c", "-i", "must_check"], "tree", counts=True),
    Workload("file, literal", ["Holmes"], "file"),
    Workload("file, -n", ["-n", "Holmes"], "file"),
    Workload("file, -c", ["-c", "Holmes"], "file", counts=True),
    Workload("file, -i", ["-c", "-i", "holmes"], "file", counts=True),
    Workload("file, regex -c", ["-c", "[A-Z][a-z]+ Holmes"], "file", counts=True),
    Workload("file, piped to head -1", ["Holmes"], "file", pipe_head=True),
]


def workload_command(tool: str, quarn: str, w: Workload, path: str) -> str:
    """A shell command line: the tool on path, piped where the row says so."""
    if tool == "quarn":
        argv = [quarn, "--color=never"] + w.args
    elif tool == "rg":
        argv = ["rg", "--no-config", "--color=never", "--no-heading"] + w.args
        if "-n" not in w.args:
            argv.append("--no-line-number")
    else:
        argv = ["grep", "-E", "--color=never"] + (["-r"] if w.target == "tree" else []) + w.args
    line = " ".join(shlex.quote(a) for a in argv + [path])
    return line + (" | head -1" if w.pipe_head else "")


def time_shells(lines: dict[str, str], policy: Policy) -> dict[str, tuple[float, bytes] | None]:
    """Median seconds and the last output of each command line, run in
    rounds (every command once a round, in turn), so that the load of a
    shared machine falls on every tool alike; each round starts with the
    next tool, since the one that follows a single-threaded run meets idle
    cores. None for a command that timed out."""
    times: dict[str, list[float]] = {tool: [] for tool in lines}
    outs: dict[str, bytes] = {}
    failed: set[str] = set()
    order = list(lines.items())
    start = time.perf_counter()
    for rep in range(policy.max_reps):
        for tool, line in order[rep % len(order):] + order[:rep % len(order)]:
            if tool in failed:
                continue
            t0 = time.perf_counter()
            try:
                done = subprocess.run(["sh", "-c", line], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      env=ENV, timeout=max(policy.cap, 30.0))
            except subprocess.TimeoutExpired:
                failed.add(tool)
                continue
            times[tool].append(time.perf_counter() - t0)
            outs[tool] = done.stdout
        elapsed = time.perf_counter() - start
        if rep + 1 >= policy.min_reps and elapsed >= policy.min_seconds:
            break
    return {tool: None if tool in failed else (statistics.median(times[tool]), outs[tool]) for tool in lines}


def answer(w: Workload, out: bytes) -> int:
    if not w.counts:
        return out.count(b"\n")
    total = 0
    for line in out.splitlines():
        total += int(line.rsplit(b":", 1)[-1] or 0)
    return total


def workload_table(quarn: str, tree: str, tree_name: str, big: str, have: dict[str, bool], policy: Policy,
                   problems: list[str], notes: Footnotes) -> str:
    tools = ["quarn"] + [t for t in ("rg", "grep") if have[t]]
    # Rows of tens of milliseconds move with the machine's load: more rounds
    # than the suite's rows take, at least six (each tool first twice), for
    # three seconds a row.
    rounds = policy if policy.max_reps == 1 else Policy(cap=policy.cap, min_seconds=3.0, min_reps=6,
                                                         max_reps=policy.max_reps)
    body = []
    for w in WORKLOADS:
        path = tree if w.target == "tree" else big
        cells = [w.name, "`" + " ".join(w.args) + (" \\| head -1" if w.pipe_head else "") + "`"]
        seconds = {}
        answers = {}
        runs = time_shells({tool: workload_command(tool, quarn, w, path) for tool in tools}, rounds)
        for tool in tools:
            if runs[tool] is None:
                continue
            seconds[tool], out = runs[tool]
            answers[tool] = answer(w, out)
            print(f"cli workload {w.name} {tool}: {seconds[tool]:.3f} s, answer {answers[tool]}", file=sys.stderr)
        for tool in tools:
            if tool not in seconds:
                cells.append("timeout")
                continue
            cell = f"{seconds[tool]:.3f}"
            if answers[tool] != answers.get("quarn"):
                cell += " " + notes.mark(f"{w.name}: {tool} answered {answers[tool]}, quarn {answers.get('quarn')}")
                if tool == "rg":
                    problems.append(f"workload {w.name}: quarn answered {answers.get('quarn')}, rg {answers[tool]}")
            cells.append(cell)
        quarn_s = seconds.get("quarn")
        cells.append(f"{seconds['rg'] / quarn_s:.2f}" if quarn_s and "rg" in seconds else "–")
        peers = [seconds[t] for t in tools if t != "quarn" and t in seconds]
        cells.append(f"{min(peers) / quarn_s:.2f}" if peers and quarn_s else "–")
        body.append(cells)
    header = ["workload", "options"] + tools + ["rg / quarn", "best peer / quarn"]
    return ("### Searcher workloads\n\nSeconds, whole process, median of repeated runs taken in rounds (each tool "
            "once a round, so that the machine's load falls on all alike); lower is better. "
            f"The tree is {tree_name}; the file is {format_bytes(os.path.getsize(big))} of sherlock.txt repeated, "
            "made for the run. A ratio above 1 means quarn was faster.\n\n" + benchlib.render_table(header, body))


def make_tree(scratch: str, haystack_dir: str) -> str:
    """A source-like tree for machines without /usr/include: 2,000 files of
    C-like text in 200 nested directories, made from the suite's haystacks."""
    root = os.path.join(scratch, "tree")
    words = open(f"{haystack_dir}/sherlock.txt", encoding="utf-8", errors="replace").read().split()
    for d in range(200):
        sub = os.path.join(root, f"d{d % 10}", f"e{d // 10}")
        os.makedirs(sub, exist_ok=True)
        for f in range(10):
            k = (d * 10 + f) * 300
            lines = [f"struct {words[(k + i) % len(words)].lower()}_ops {{ int PM_RESUME_{i}; }}; /* must_check */"
                     if i % 97 == 0 else " ".join(words[(k + i * 8) % len(words):(k + i * 8) % len(words) + 8])
                     for i in range(300)]
            with open(os.path.join(sub, f"f{f}.h"), "w", encoding="utf-8") as out:
                out.write("\n".join(lines) + "\n")
    return root


def make_big_file(haystack_dir: str, scratch: str, size: int) -> str:
    with open(f"{haystack_dir}/sherlock.txt", "rb") as f:
        unit = f.read()
    path = os.path.join(scratch, "big.txt")
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(unit)
            written += len(unit)
    return path


def version(command: list[str]) -> str:
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "?"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--suite", required=True)
    parser.add_argument("--haystacks")
    parser.add_argument("--quarn", required=True, help="the quarn executable")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--cap", type=float)
    parser.add_argument("--only")
    parser.add_argument("--out")
    parser.add_argument("--tree", default="/usr/include", help="the source tree of the workload table")
    parser.add_argument("--workloads-only", action="store_true", help="only the workload table")
    args = parser.parse_args()

    haystack_dir = args.haystacks or args.suite.rsplit("/", 1)[0] + "/haystacks"
    suite = benchlib.load_suite(args.suite, args.only.split(",") if args.only else None)
    policy = Policy(**vars(benchlib.QUICK if args.quick else benchlib.FULL))
    if args.cap:
        policy.cap = args.cap

    scratch = tempfile.mkdtemp(prefix="quarn-cli-bench-")
    try:
        files = {}
        for b in suite:
            if b.haystack in files:
                continue
            with open(f"{haystack_dir}/{b.haystack}", "rb") as f:
                data = f.read()
            if args.quick:
                data = benchlib.slice_bytes(data, benchlib.QUICK_SLICE)
                path = os.path.join(scratch, b.haystack)
                with open(path, "wb") as f:
                    f.write(data)
            else:
                path = f"{haystack_dir}/{b.haystack}"
            files[b.haystack] = (path, len(data))

        have = {name: shutil.which(name) is not None for name in ("grep", "rg")}
        line_tools = [Tool("quarn", True, "longest", lambda b: [args.quarn, "-o", "--color=never", "-e", b.pattern_quarn], True)]
        whole_tools = [Tool("quarn", True, "longest", lambda b: [args.quarn, "-z", "-o", "-c", "-e", b.pattern_quarn], False)]
        if have["grep"]:
            line_tools.append(Tool("grep -E", False, "longest", grep_command, True))
        if have["rg"]:
            def rg_line(b: Benchmark) -> list[str] | None:
                p = rg_pattern(b)
                return None if p is None else ["rg", "--no-config", "-o", "--color=never", "--no-line-number", "-e", p]
            def rg_whole(b: Benchmark) -> list[str] | None:
                p = rg_pattern(b)
                return None if p is None else ["rg", "--no-config", "-U", "--count-matches", "-e", p]
            line_tools.append(Tool("rg", False, "first", rg_line, True))
            whole_tools.append(Tool("rg -U", False, "first", rg_whole, False))

        problems: list[str] = []
        notes = Footnotes()
        line_rows = [b for b in suite if b.line_countable]
        whole_rows = [b for b in suite if re.fullmatch(b.pattern_std, "") is None]
        out = ["## Command-line tool: quarn against grep and ripgrep\n",
               "MB/s of haystack, whole process (start-up, reading, searching, printing; median of repeated "
               "runs); higher is better. " + version(["grep", "--version"]) + ", " + version(["rg", "--version"])
               + ", run with LC_ALL=C.UTF-8. quarn and grep follow leftmost-longest rules, ripgrep leftmost-first; "
               "each is compared with the count of its rule. A timeout by line shows the share of the expected "
               "matches printed before the cap." + (" Not found here: " + ", ".join(n for n, ok in have.items() if not ok) + "."
                                                    if not all(have.values()) else ""),
               ""]
        if not args.workloads_only:
            out.append(table("By line (-o)", "Every match printed on a line of its own; rows where no match crosses a line.",
                             line_tools, line_rows, files, policy, args.quick, problems, notes))
            out.append(table("Whole text", "`quarn -z -o -c` and `rg -U --count-matches`: matches may cross lines; "
                             "rows whose pattern cannot match the empty text.",
                             whole_tools, whole_rows, files, policy, args.quick, problems, notes))
        if os.path.isdir(args.tree):
            tree, tree_name = args.tree, f"`{args.tree}`"
        else:
            tree, tree_name = make_tree(scratch, haystack_dir), f"generated ({args.tree} is missing)"
        big = make_big_file(haystack_dir, scratch, (16 << 20) if args.quick else (1 << 30))
        out.append(workload_table(args.quarn, tree, tree_name, big, have, policy, problems, notes))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return finish_report(out, notes, problems, "command-line tool", args.out, "cli_bench")


if __name__ == "__main__":
    sys.exit(main())
