"""Searching a corpus on several cores, or several machines, with one
compiled pattern.

A compiled `quarn.Regex` (and a `quarn_re.Pattern`) pickles as its pattern
text and is compiled again where it is unpickled, so it can be handed to
`multiprocessing` workers, `concurrent.futures.ProcessPoolExecutor` or Dask
like any other argument. The corpus here is a list of records (lines,
documents) and each record is searched on its own, so cutting the list into
chunks changes nothing: the chunks' results, put back in order, are exactly
the single-process result.

    python parallel_search.py FILE PATTERN [PROCESSES...]

prints the throughput over FILE's lines for each number of worker
processes (default 1, 2 and 4).
"""

from __future__ import annotations

import multiprocessing
import sys
import time
from typing import Any

import quarn

# One match: the record's index, the match's start and end in the record
# (str indices) and its groups.
Found = tuple[int, int, int, list[str | None]]


def find_in_records(regex: quarn.Regex, first: int, records: list[str]) -> list[Found]:
    """Every match in records, which begin at index `first` of the corpus."""
    return [(first + i, m.start, m.end, m.groups) for i, r in enumerate(records) for m in regex.findall(r)]


def chunks(records: list[str], size: int) -> list[tuple[int, list[str]]]:
    """The corpus in pieces of `size` records, each with its first index."""
    return [(i, records[i : i + size]) for i in range(0, len(records), size)]


def search_serial(regex: quarn.Regex, records: list[str]) -> list[Found]:
    return find_in_records(regex, 0, records)


def search_multiprocessing(regex: quarn.Regex, records: list[str], processes: int, size: int = 2000) -> list[Found]:
    """The same result from a pool of worker processes; the regex travels to
    them pickled with every chunk."""
    with multiprocessing.Pool(processes) as pool:
        parts = pool.starmap(find_in_records, [(regex, first, chunk) for first, chunk in chunks(records, size)])
    return [found for part in parts for found in part]


def search_dask(client: Any, regex: quarn.Regex, records: list[str], size: int = 2000,
                timeout: float | None = None) -> list[Found]:
    """The same result from a Dask cluster: the regex is sent to every worker
    once, and each chunk is one task. The workers must be able to import
    find_in_records (or it must be pickled by value, see cloudpickle)."""
    import distributed

    shared = client.scatter(regex, broadcast=True)
    futures = [client.submit(find_in_records, shared, first, chunk, pure=False)
               for first, chunk in chunks(records, size)]
    distributed.wait(futures, timeout=timeout)
    parts = client.gather(futures)
    return [found for part in parts for found in part]


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        records = f.read().splitlines()
    regex = quarn.compile(argv[2])
    counts = [int(a) for a in argv[3:]] or [1, 2, 4]
    size = sum(len(r.encode()) + 1 for r in records)
    t0 = time.perf_counter()
    reference = search_serial(regex, records)
    serial = time.perf_counter() - t0
    print(f"{len(records)} records, {size / 1e6:.1f} MB, {len(reference)} matches")
    print("| worker processes | MB/s | speed-up |\n|---:|---:|---:|")
    print(f"| none (this process) | {size / serial / 1e6:.1f} | 1.00 |")
    for n in counts:
        t0 = time.perf_counter()
        got = search_multiprocessing(regex, records, n)
        took = time.perf_counter() - t0
        assert got == reference, "a parallel search disagreed with the serial one"
        print(f"| {n} | {size / took / 1e6:.1f} | {serial / took:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
