"""Measures what the Python face promises about cost, for the record rather
than as a test (no timing is asserted anywhere):

  memory   findall over a 10 MB text with 1,000,000 matches: the peak
           resident size above the text, per match; and sub over the same
           text, with its time next to the time for half the text.
  threads  four threads running findall on one Regex over long texts,
           against one thread making the same four calls in a row.

Run with the installed module: python python/tests/measure.py [memory|threads]
Each measurement runs in a fresh interpreter so peaks do not mix.
"""

from __future__ import annotations

import subprocess
import sys
import textwrap

MEMORY = textwrap.dedent(
    """
    import resource, time, quarn
    def rss(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    unit = "{unit}"
    text = unit * {repeat}
    base = rss()
    t0 = time.perf_counter()
    found = quarn.findall({pattern!r}, text)
    t1 = time.perf_counter()
    peak = rss()
    assert len(found) == {repeat}, len(found)
    print("findall", {pattern!r}, f"{{len(text.encode())/1e6:.1f}} MB text, {{len(found)}} matches, "
          f"{{t1 - t0:.2f}} s, peak above the text {{(peak - base)/1e6:.1f}} MB "
          f"({{(peak - base)/len(found):.0f}} bytes per match)")
    del found
    half = text[: len(text) // 2]
    t0 = time.perf_counter(); quarn.sub({pattern!r}, r"<\\0>", half); t1 = time.perf_counter()
    out = quarn.sub({pattern!r}, r"<\\0>", text); t2 = time.perf_counter()
    print(f"sub: half text {{t1 - t0:.2f}} s, whole text {{t2 - t1:.2f}} s, "
          f"ratio {{(t2 - t1)/(t1 - t0):.2f}}, output {{len(out)/1e6:.1f}} M chars")
    """
)

THREADS = textwrap.dedent(
    """
    import threading, time, quarn
    regex = quarn.compile({pattern!r})
    texts = [("{filler}" * {repeat}) + "needle{{}}".format(i) for i in range(4)]
    def run(t): return len(regex.findall(t))
    for t in texts: run(t)  # warm up
    t0 = time.perf_counter()
    serial = [run(t) for t in texts]
    t1 = time.perf_counter()
    results = [0] * 4
    def work(i): results[i] = run(texts[i])
    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for th in threads: th.start()
    for th in threads: th.join()
    t2 = time.perf_counter()
    assert results == serial
    print("threads", {pattern!r}, f"{{len(texts[0])/1e6:.1f}} MB x 4, {{serial[0]}} matches each; "
          f"one thread {{t1 - t0:.2f}} s, four threads {{t2 - t1:.2f}} s, "
          f"speed-up {{(t1 - t0)/(t2 - t1):.2f}}")
    """
)


def run(script: str) -> None:
    subprocess.run([sys.executable, "-c", script], check=True)


def main() -> None:
    which = sys.argv[1:] or ["memory", "threads"]
    if "memory" in which:
        run(MEMORY.format(unit="abcdefghi ", repeat=1_000_000, pattern="[a-i]+"))
        run(MEMORY.format(unit="abcdefghi ", repeat=1_000_000, pattern="(a)b"))
        run(MEMORY.format(unit="abcdéfgh ", repeat=1_000_000, pattern="é"))
    if "threads" in which:
        # Few matches: the search dominates and runs detached.
        run(THREADS.format(pattern=r"([a-j])\1", filler="abcdefghij", repeat=200_000))
        run(THREADS.format(pattern="[a-j]{3}x", filler="abcdefghij", repeat=1_000_000))
        # Many matches: building Match objects needs the interpreter.
        run(THREADS.format(pattern="[a-c]+", filler="abcdefghij", repeat=200_000))


if __name__ == "__main__":
    main()
