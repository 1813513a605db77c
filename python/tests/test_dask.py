"""An ensemble on a Dask cluster of two worker processes equals the local run bit for bit.

Runs in the sanitised build too: the worker processes inherit the preloaded sanitizer runtime
from the environment, as the test's interpreter does (half a minute there on a busy machine)."""
import os
import pickle
import time

import numpy as np
import pytest

import tolvek
from scenes import reference_world
from test_ensemble import ENSEMBLE, assert_same_results

distributed = pytest.importorskip("distributed")
import tolvek.dask  # noqa: E402
from dask.base import tokenize  # noqa: E402


@pytest.fixture(scope="module")
def cluster():
    """Two worker processes with one thread each, on the loopback interface, no dashboard.
    (They are spawned: they import tolvek through PYTHONPATH, which ctest sets.)"""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None) as cluster:
        yield cluster


@pytest.fixture(scope="module")
def ensemble():
    return tolvek.Ensemble(reference_world(tolvek.Method.PENALTY), **ENSEMBLE)


def test_a_cluster_gives_the_local_results(cluster, ensemble, capsys):
    start = time.perf_counter()
    local = ensemble.run(threads=1)
    local_time = time.perf_counter() - start
    with distributed.Client(cluster) as client:
        start = time.perf_counter()
        calls = []
        remote = tolvek.dask.run(ensemble, client, tasks=5, progress=lambda done, total: calls.append(done))
        remote_time = time.perf_counter() - start
        assert_same_results(remote, local)
        assert calls[-1] == ensemble.members
        # Task keys are a function of the ensemble: a pickled copy has the same token.
        assert tokenize(pickle.loads(pickle.dumps(ensemble))) == tokenize(ensemble)
        assert tokenize(tolvek.Ensemble(ensemble.world, **dict(ENSEMBLE, seed=8))) != tokenize(ensemble)
    # Other splits of the blocks and merge trees (a group of one left over on the way up),
    # through the scheduler's address alone.
    for tasks, split_every in ((np.int64(3), np.uint8(2)), (9, 8)):  # numpy integers too
        assert_same_results(tolvek.dask.run(ensemble, cluster.scheduler_address, tasks=tasks,
                                            split_every=split_every), local)
    with capsys.disabled():
        print(f"\n[dask] {ensemble.members} members: local (1 thread) {local_time * 1e3:.0f} ms, "
              f"two-worker LocalCluster {remote_time * 1e3:.0f} ms, load {os.getloadavg()[0]:.1f}")


def test_ranges_cover_the_blocks():
    for blocks, tasks in ((19, 5), (3, 8), (1, 1), (64, 64)):
        ranges = tolvek.dask.block_ranges(blocks, tasks)
        assert ranges[0][0] == 0 and ranges[-1][1] == blocks
        assert all(a[1] == b[0] and a[0] < a[1] for a, b in zip(ranges, ranges[1:]))
        assert len(ranges) == min(blocks, tasks)


@pytest.mark.parametrize("keywords,message", [(dict(tasks=0), "tasks"), (dict(split_every=1), "split_every")])
def test_bad_options_raise(cluster, ensemble, keywords, message):
    with distributed.Client(cluster) as client, pytest.raises(ValueError, match=message):
        tolvek.dask.run(ensemble, client, **keywords)
