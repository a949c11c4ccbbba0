#!/usr/bin/env python3
"""The Python face against Python's peers: quarn's module against re, the
regex module (its default rules and, with POSIX, leftmost-longest) and
google-re2 (RE2's own binding, both modes), on the benchmark suite, through
each module's ordinary str interface. Writes Markdown to standard output
(or --out), progress to standard error; exits 1 on a wrong count.

An engine whose module cannot be imported is skipped and the tables say so.
quarn's module offers only findall for all matches, so its count is the
length of that list and a timeout cannot show how far it got; quarn_re (the
standard library's interface over the same engine) and the peers count over
finditer, publishing progress once per batch of matches. The short-text
table also times module-level search calls, which compile through each
module's cache.
\\d \\w \\s \\b are ASCII in every engine (re.ASCII for re and regex).
"""

from __future__ import annotations

import argparse
import importlib
import itertools
import sys
from dataclasses import dataclass
from typing import Any, Callable

import benchlib
from benchlib import Benchmark, Footnotes, Policy, Timing, describe, finish_report, format_bytes, format_number

BATCH = 256


@dataclass
class PyEngine:
    name: str
    rule: str  # longest or first
    module: str
    compile: Callable[[Any, Benchmark], Any]
    count: Callable[[Any, str, bool], tuple[int, int]]
    search: Callable[[Any, str], bool]


def group1_bytes(m: Any) -> int:
    g = m.group(1)
    return len(g.encode()) if g is not None else 0


def count_finditer(compiled: Any, text: str, spans: bool) -> tuple[int, int]:
    """Counts over finditer, publishing the end of the last match of each
    batch (a str index; the fraction is taken over the text's length)."""
    count = g1sum = 0
    matches = compiled.finditer(text)
    while batch := list(itertools.islice(matches, BATCH)):
        count += len(batch)
        if spans:
            g1sum += sum(group1_bytes(m) for m in batch)
        benchlib.PROGRESS.value = batch[-1].end()
    return count, g1sum


def count_quarn(compiled: Any, text: str, spans: bool) -> tuple[int, int]:
    matches = compiled.findall(text)
    return len(matches), sum(group1_bytes(m) for m in matches) if spans else 0


def re2_options(module: Any, longest: bool) -> Any:
    options = module.Options()
    options.longest_match = longest
    options.max_mem = 256 << 20  # as quarn-bench's RE2: the largest patterns keep their DFA
    return options


ENGINES = [
    PyEngine("quarn", "longest", "quarn",
             lambda m, b: m.Regex(b.pattern_quarn), count_quarn,
             lambda c, t: c.search(t) is not None),
    PyEngine("quarn_re", "longest", "quarn_re",
             lambda m, b: m.compile(b.pattern_quarn), count_finditer,
             lambda c, t: c.search(t) is not None),
    PyEngine("re", "first", "re",
             lambda m, b: m.compile(b.pattern_std, m.ASCII), count_finditer,
             lambda c, t: c.search(t) is not None),
    PyEngine("regex", "first", "regex",
             lambda m, b: m.compile(b.pattern_std, m.ASCII), count_finditer,
             lambda c, t: c.search(t) is not None),
    PyEngine("regex-posix", "longest", "regex",
             lambda m, b: m.compile(b.pattern_std, m.ASCII | m.POSIX), count_finditer,
             lambda c, t: c.search(t) is not None),
    PyEngine("google-re2", "first", "re2",
             lambda m, b: m.compile(b.pattern_std, re2_options(m, False)), count_finditer,
             lambda c, t: c.search(t) is not None),
    PyEngine("google-re2-longest", "longest", "re2",
             lambda m, b: m.compile(b.pattern_std, re2_options(m, True)), count_finditer,
             lambda c, t: c.search(t) is not None),
]

# Module-level search, the pattern found in the module's cache on every call;
# only in the short-text table.
MODULE_ENGINES = [
    PyEngine("quarn_re.search", "longest", "quarn_re",
             lambda m, b: (m, b.pattern_quarn), count_finditer,
             lambda c, t: c[0].search(c[1], t) is not None),
    PyEngine("re.search", "first", "re",
             lambda m, b: (m, b.pattern_std), count_finditer,
             lambda c, t: c[0].search(c[1], t, c[0].ASCII) is not None),
]
OURS = ("quarn", "quarn_re")

SHORT_PATTERNS = [
    ("literal", "Holmes", "Holmes"),
    ("literal-casei", "(?i)holmes", "(?i:holmes)"),
    ("suffix-ing", "[a-z]+ing", "[a-z]+ing"),
    ("two-words", r"\w+\s+\w+", r"\w+\s+\w+"),
    ("capital-start", "^[A-Z][a-z]+", "^[A-Z][a-z]+"),
    ("no-match", "[0-9]{4}-[0-9]{2}", r"[0-9]{4}-[0-9]{2}"),
]


def short_texts(source: bytes, size: int = 20, wanted: int = 1000) -> list[str]:
    """The texts of quarn-bench's short-text table: the first 20 bytes of
    lines of sherlock.txt that are printable ASCII that far."""
    texts = []
    for line in source.split(b"\n"):
        if len(texts) == wanted:
            break
        if len(line) < size + 1:  # + 1: the CR of a CRLF line end
            continue
        head = line[:size]
        if all(32 <= c <= 126 for c in head):
            texts.append(head.decode())
    return texts


SCALE_PATTERN = r"(\w+)\s+\1"  # backreferences: one exact attempt per start, costly enough to share
SCALE_HAYSTACK = "en-sampled.txt"
SCALE_CHUNK = 2000  # records per task


def find_in_records(regex: Any, first: int, records: list[str]) -> list[tuple[int, int, int]]:
    return [(first + i, m.start, m.end) for i, r in enumerate(records) for m in regex.findall(r)]


def scale_table(module: Any, haystack: str, problems: list[str]) -> list[str]:
    """MB/s of a pool of worker processes searching the haystack's lines in
    chunks, the pattern pickled with every chunk, pool start-up included;
    every pool's result is checked against the single-process one."""
    import multiprocessing
    import os
    import time

    with open(haystack, encoding="utf-8") as f:
        records = f.read().splitlines()
    size = sum(len(r.encode()) + 1 for r in records)
    regex = module.compile(SCALE_PATTERN)
    tasks = [(regex, i, records[i : i + SCALE_CHUNK]) for i in range(0, len(records), SCALE_CHUNK)]

    def best_of(run: Callable[[], Any], reps: int = 3) -> tuple[float, Any]:
        times, result = [], None
        for _ in range(reps):
            t0 = time.perf_counter()
            result = run()
            times.append(time.perf_counter() - t0)
        return min(times), result

    serial, reference = best_of(lambda: [x for t in tasks for x in find_in_records(*t)])
    rows = [["none (this process)", format_number(size / serial / 1e6), "1.00"]]
    for n in (1, 2, 4, 8):
        if n > (os.cpu_count() or 1):
            break

        def pooled(n: int = n) -> list[tuple[int, int, int]]:
            with multiprocessing.Pool(n) as pool:
                return [x for part in pool.starmap(find_in_records, tasks) for x in part]

        took, got = best_of(pooled)
        if got != reference:
            problems.append(f"worker processes: {n} workers disagreed with the single-process result")
        rows.append([str(n), format_number(size / took / 1e6), format_number(serial / took)])
    return ["## Python face: worker processes\n",
            f"MB/s of `{SCALE_PATTERN}` over the {len(records)} lines of {os.path.basename(haystack)} "
            f"({format_bytes(size)}), searched by a `multiprocessing` pool in chunks of {SCALE_CHUNK} lines with "
            "the compiled `quarn.Regex` pickled into every task; pool start-up included, best of 3; every "
            "result checked against the single-process one.\n",
            benchlib.render_table(["worker processes", "MB/s", "speed-up"], rows)]


def load_modules(quarn_path: str | None) -> dict[str, Any]:
    if quarn_path:
        sys.path.insert(0, quarn_path)
    modules = {}
    for name in sorted({e.module for e in ENGINES + MODULE_ENGINES}):
        try:
            modules[name] = importlib.import_module(name)
        except ImportError as e:
            print(f"python_bench: skipping {name}: {e}", file=sys.stderr)
    return modules


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--suite", required=True)
    parser.add_argument("--haystacks")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--cap", type=float)
    parser.add_argument("--only", help="comma-separated benchmark names")
    parser.add_argument("--quarn-path", help="directory that holds the quarn package (a build's python/)")
    parser.add_argument("--out")
    args = parser.parse_args()

    haystack_dir = args.haystacks or args.suite.rsplit("/", 1)[0] + "/haystacks"
    suite = benchlib.load_suite(args.suite, args.only.split(",") if args.only else None)
    policy = Policy(**vars(benchlib.QUICK if args.quick else benchlib.FULL))
    if args.cap:
        policy.cap = args.cap
    modules = load_modules(args.quarn_path)
    engines = [e for e in ENGINES if e.module in modules]
    skipped = [f"{e.name} (module {e.module})" for e in ENGINES if e.module not in modules]

    notes = Footnotes()
    problems: list[str] = []
    rows = []
    rates: dict[str, list[float]] = {e.name: [] for e in engines}
    ratios: list[float] = []
    haystacks: dict[str, bytes] = {}
    for b in suite:
        if b.haystack not in haystacks:
            with open(f"{haystack_dir}/{b.haystack}", "rb") as f:
                haystacks[b.haystack] = f.read()
        data = haystacks[b.haystack]
        if args.quick:
            data = benchlib.slice_bytes(data, benchlib.QUICK_SLICE)
        text = data.decode()
        row = [b.name, format_bytes(len(data))]
        results: dict[str, Timing] = {}
        # RE2's counts check the others where the suite's do not apply (a slice).
        order = sorted(engines, key=lambda e: not e.name.startswith("google-re2"))
        for e in order:
            module = modules[e.module]
            t = benchlib.run_capped(lambda: e.compile(module, b),
                                    lambda c: e.count(c, text, b.spans), policy, len(text))
            results[e.name] = t
            reference = None
            if not args.quick:
                reference = b.expected(e.rule)
            else:
                ref = results.get("google-re2-longest" if e.rule == "longest" else "google-re2")
                if ref is not None and ref.ok and ref is not t:
                    reference = ref.tally
            t.wrong = t.ok and reference is not None and t.tally != tuple(reference)
            t.reference = reference
            state = f"{format_number(len(data) / t.median / 1e6)} MB/s" if t.ok else f"{t.status} {t.message}"
            print(f"python {b.name} {e.name}: {state}" + (" WRONG COUNT" if t.wrong else ""), file=sys.stderr)
            if t.wrong:
                problems.append(f"{b.name}: python {e.name} counted {describe(t.tally, b.spans)}, "
                                f"expected {describe(tuple(reference), b.spans)}")
            if e.module in OURS and t.status in ("error", "crash"):
                problems.append(f"{b.name}: python {e.name} failed: {t.message}")
        best = None
        for e in engines:
            t = results[e.name]
            if t.wrong:
                row.append(f"**wrong count** {describe(t.tally, b.spans)} "
                           + notes.mark(f"{b.name}: expected {describe(tuple(t.reference), b.spans)}"))
                continue
            rate = len(data) / t.median / 1e6 if t.ok else None
            row.append(benchlib.cell(t, format_number(rate) if rate else "", policy.cap, notes))
            if rate:
                rates[e.name].append(rate)
                if e.module not in OURS:
                    best = max(best or 0.0, rate)
        q = results.get("quarn")
        if q is not None and q.ok and not q.wrong and best:
            ratio = (len(data) / q.median / 1e6) / best
            ratios.append(ratio)
            row.append(format_number(ratio))
        else:
            row.append("–")
        rows.append(row)
    mean_row = ["**geometric mean**", ""]
    for e in engines:
        v = rates[e.name]
        mean_row.append(f"{format_number(benchlib.geometric_mean(v))} ({len(v)})" if v else "–")
    mean_row.append(f"**{format_number(benchlib.geometric_mean(ratios))}**" if ratios else "–")
    rows.append(mean_row)

    out = ["## Python face: quarn's module against Python's peers\n",
           "MB/s of UTF-8 haystack (median of repeated runs, compiling once, then counting every "
           "non-overlapping match through the module's str interface: `findall` for quarn, `finditer` for "
           "the peers); higher is better. quarn, regex-posix and google-re2-longest follow leftmost-longest "
           "rules, re, regex and google-re2 leftmost-first; each is checked against the count of its rule. "
           f"Python {sys.version.split()[0]}"
           + "".join(f", {name} {getattr(modules[name], '__version__', '')}".rstrip()
                     for name in ("regex",) if name in modules) + ".",
           "A quarn timeout cannot show its progress: its one `findall` call returns all matches at once."]
    if skipped:
        out.append(f"Skipped, not importable here: {', '.join(skipped)}.")
    if args.quick:
        out.append("On a slice the suite's counts do not apply: each count is checked against google-re2 of the "
                   "same rule, and is unchecked without it.")
    out.append("")
    header = ["benchmark", "haystack"] + [e.name for e in engines] + ["quarn / best peer"]
    out.append(benchlib.render_table(header, rows))
    if ratios:
        out.append(f"quarn / best Python peer, geometric mean over the {len(ratios)} rows quarn finished: "
                   f"**{format_number(benchlib.geometric_mean(ratios))}**.\n")

    # Rows that read group 1: what reading it costs, quarn's findall and
    # quarn_re's finditer each with and without the reads.
    group_rows = []
    group_engines = [e for e in engines if e.module in OURS]
    for b in suite:
        if not b.spans or not group_engines:
            continue
        data = haystacks[b.haystack]
        if args.quick:
            data = benchlib.slice_bytes(data, benchlib.QUICK_SLICE)
        text = data.decode()
        row = [b.name, format_bytes(len(data))]
        for e in group_engines:
            module = modules[e.module]
            counts = []
            for spans in (False, True):
                t = benchlib.run_capped(lambda e=e, module=module: e.compile(module, b),
                                        lambda c, e=e, spans=spans: e.count(c, text, spans), policy, len(text))
                counts.append(t.tally[0] if t.ok else None)
                row.append(benchlib.cell(t, format_number(len(data) / t.median / 1e6) if t.ok else "",
                                         policy.cap, notes))
            if None not in counts and counts[0] != counts[1]:
                problems.append(f"{b.name}: python {e.name} found {counts[0]} matches without reading group 1, "
                                f"{counts[1]} reading it")
        group_rows.append(row)
        print(f"python groups {b.name} done", file=sys.stderr)
    if group_rows:
        out.append("## Python face: reading groups or not\n")
        out.append("MB/s of the rows above that read group 1, through quarn's `findall` and quarn_re's `finditer`: "
                   "once counting the matches alone, once also reading `group(1)` of each. A match finds its "
                   "groups the first time one is read, so the first column of each pair is a search for bounds "
                   "only.\n")
        header = ["benchmark", "haystack"]
        for e in group_engines:
            header += [f"{e.name} (no group read)", f"{e.name} (group 1 read)"]
        out.append(benchlib.render_table(header, group_rows))

    # Short texts: one search call per 20-byte text.
    sherlock = f"{haystack_dir}/sherlock.txt"
    with open(sherlock, "rb") as f:
        texts = short_texts(f.read())
    short_rows = []
    short_engines = engines + [e for e in MODULE_ENGINES if e.module in modules]
    for name, std, dialect in SHORT_PATTERNS:
        b = Benchmark(name, "", "count", std, dialect, (0, 0), (0, 0), False, "")
        timings = {}
        for e in short_engines:
            module = modules[e.module]
            def once(c: Any, e: PyEngine = e) -> tuple[int, int]:
                return sum(1 for t in texts if e.search(c, t)), 0
            timings[e.name] = benchlib.run_capped(lambda e=e, module=module: e.compile(module, b), once, policy, 0)
        ref = next((timings[n] for n in ("google-re2-longest", "re") if n in timings and timings[n].ok), None)
        row = [name, f"{ref.tally[0]} / {len(texts)}" if ref else "–"]
        for e in short_engines:
            t = timings[e.name]
            if t.ok and ref is not None and t.tally != ref.tally:
                row.append(f"**wrong count** {t.tally[0]}")
                problems.append(f"python short text {name}: {e.name} matched {t.tally[0]} texts, not {ref.tally[0]}")
            else:
                row.append(benchlib.cell(t, format_number(t.median / len(texts) * 1e9), policy.cap, notes))
        short_rows.append(row)
        print(f"python short {name} done", file=sys.stderr)
    out.append("## Python face: short texts\n")
    out.append(f"Nanoseconds per `search` call on {len(texts)} texts of 20 bytes (the starts of lines of "
               "sherlock.txt), the Python loop included; lower is better. The columns named after a module "
               "call a compiled pattern's `search`; `quarn_re.search` and `re.search` are the module-level "
               "functions, which find the pattern in the module's cache on every call.\n")
    out.append(benchlib.render_table(["pattern", "texts matched"] + [e.name for e in short_engines], short_rows))
    if not args.quick and "quarn" in modules:
        out.extend(scale_table(modules["quarn"], f"{haystack_dir}/{SCALE_HAYSTACK}", problems))
    return finish_report(out, notes, problems, "Python face", args.out, "python_bench")


if __name__ == "__main__":
    sys.exit(main())
