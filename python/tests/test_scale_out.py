"""A compiled pattern shipped to other processes: multiprocessing workers and
a Dask distributed cluster on the loopback interface, started and stopped
here, each searching a corpus in chunks with exactly the single-process
result (the example in python/examples/parallel_search.py)."""

from __future__ import annotations

import pathlib
import pickle
import sys

import pytest

import quarn
import quarn_re

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
import parallel_search  # noqa: E402

PATTERN = r"(?<word>[A-Z]\w+)(<:s)|(é+)(\d)?"
RECORDS = [f"Holmes{i} met Watsons at é{i % 10} éé, Lestrades" for i in range(3000)] + ["", "ééé9 x"]


def reference() -> list[parallel_search.Found]:
    found = parallel_search.search_serial(quarn.compile(PATTERN), RECORDS)
    assert len(found) > 6000  # every record matches, most of them several times
    return found


def test_multiprocessing_workers_get_the_single_process_result() -> None:
    got = parallel_search.search_multiprocessing(quarn.compile(PATTERN), RECORDS, processes=2, size=500)
    assert got == reference()


def find_with_pattern(pattern: quarn_re.Pattern, records: list[str]) -> list[list[tuple[int, int]]]:
    return [[m.span() for m in pattern.finditer(r)] for r in records]


def test_quarn_re_patterns_travel_to_workers_too() -> None:
    import multiprocessing

    pattern = quarn_re.compile(PATTERN)
    with multiprocessing.Pool(2) as pool:
        parts = pool.starmap(find_with_pattern, [(pattern, RECORDS[i : i + 1000]) for i in range(0, len(RECORDS), 1000)])
    assert [s for part in parts for s in part] == find_with_pattern(pattern, RECORDS)
    assert pickle.loads(pickle.dumps(pattern)) is pattern  # the cache answers in this process


def test_dask_local_cluster_gets_the_single_process_result() -> None:
    distributed = pytest.importorskip("distributed")
    import cloudpickle

    # The workers import quarn from the environment, not this test's modules.
    cloudpickle.register_pickle_by_value(parallel_search)
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, worker_dashboard_address=None, silence_logs=40,
    ) as cluster, distributed.Client(cluster, timeout=60) as client:
        got = parallel_search.search_dask(client, quarn.compile(PATTERN), RECORDS, size=500, timeout=60)
    assert got == reference()
