"""Ensembles on a Dask cluster (dask.distributed), bit for bit the local results.

    >>> from dask.distributed import Client, LocalCluster
    >>> import tolvek, tolvek.dask
    >>> ensemble = tolvek.Ensemble(world, members=100_000, steps=200, dt=0.01, seed=7)
    >>> with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
    ...     result = tolvek.dask.run(ensemble, client)     # == ensemble.run(), bit for bit

How: the ensemble (its world and keywords) is scattered to every worker once; its blocks are
split into contiguous ranges, one task per range, each running its range on the worker
(Ensemble.run_blocks) and returning the partial statistics as bytes; the partials are merged
in a tree fixed by range index (`split_every` at a time) on the cluster, and the root is
finalised here. Partial results merge along the ensemble's own tree over block indices, so the
result does not depend on the number of ranges, the workers, or the order tasks finish in.

Task keys are deterministic (from the world's bytes and the ensemble's keywords): submitting
the same ensemble twice while its futures are alive reuses them. Workers must be able to
import tolvek (installed, or on their PYTHONPATH).

This module imports dask.distributed; ``import tolvek`` does not import it.
"""
from typing import Any, List, Optional, SupportsIndex, Tuple, Union

from distributed import Client, as_completed, default_client

from ._core import EnsemblePartial
from ._ensemble import Ensemble, EnsembleResult, Progress, _count

__all__ = ["block_ranges", "run", "run_partial"]


def block_ranges(block_count: SupportsIndex, tasks: SupportsIndex) -> List[Tuple[int, int]]:
    """`tasks` contiguous ranges (first, end) that cover blocks [0, block_count), as equal as
    they can be (fewer when there are fewer blocks); the split never changes the results."""
    blocks = _count("block_count", block_count, 0, 2**63)
    count = max(1, min(_count("tasks", tasks, 1, 2**63), blocks))
    base, extra = divmod(blocks, count)
    ranges, first = [], 0
    for k in range(count):
        end = first + base + (1 if k < extra else 0)
        ranges.append((first, end))
        first = end
    return ranges


def _run_range(ensemble: Ensemble, first: int, end: int, threads: int) -> bytes:
    return ensemble.run_blocks(first, end, threads=threads).to_bytes()


def _merge(*parts: bytes) -> bytes:
    return EnsemblePartial.merge(*(EnsemblePartial.from_bytes(p) for p in parts)).to_bytes()


def _client(client: Union[Client, str, None]) -> Tuple[Client, bool]:
    """(client, whether this module made it and closes it)."""
    if client is None:
        return default_client(), False
    if isinstance(client, str):
        return Client(client), True
    if isinstance(client, Client):
        return client, False
    raise TypeError(f"client must be a dask.distributed.Client, a scheduler address or None, got {client!r}")


def run_partial(ensemble: Ensemble, client: Union[Client, str, None] = None, *, tasks: Optional[SupportsIndex] = None,
                split_every: SupportsIndex = 8, threads_per_task: SupportsIndex = 1,
                progress: Optional[Progress] = None) -> EnsemblePartial:
    """The EnsemblePartial of all blocks of `ensemble`, computed on a Dask cluster.

    client           a dask.distributed.Client, a scheduler address ("tcp://host:8786"), or
                     None for the default client (the one made last in this process)
    tasks            ranges of blocks to run as tasks; None: four per worker thread. Never
                     changes the results.
    split_every      partials merged per merge task (at least 2)
    (Integers may be numpy scalars.)
    threads_per_task threads each task runs its range on (the C++ runner's threads; 1 fits
                     workers with one thread per core)
    progress         progress(done, total) with members finished so far, called here as
                     ranges finish
    """
    if not isinstance(ensemble, Ensemble):
        raise TypeError(f"run_partial() needs a tolvek.Ensemble, got {type(ensemble).__name__}")
    group = _count("split_every", split_every, 2, 2**31)
    threads = _count("threads_per_task", threads_per_task, 0, 2**16)
    from dask.base import tokenize

    client, owned = _client(client)
    try:
        count = 4 * max(1, sum(client.nthreads().values())) if tasks is None else _count("tasks", tasks, 1, 2**31)
        token = tokenize(ensemble)
        ranges = block_ranges(ensemble.block_count, count)
        [shared] = client.scatter([ensemble], broadcast=True, hash=False)
        ranged = [client.submit(_run_range, shared, first, end, threads, pure=False,
                                key=f"tolvek-ensemble-blocks-{token}-{first}-{end}")
                  for first, end in ranges]
        # A merge's key names the blocks it holds: whatever the grouping, those give one result.
        level, spans = ranged, ranges
        while len(level) > 1:
            groups = range(0, len(level), group)
            spans = [(spans[i][0], spans[min(i + group, len(spans)) - 1][1]) for i in groups]
            level = [level[i] if i + 1 == len(level) else  # a group of one passes as it is
                     client.submit(_merge, *level[i:i + group], pure=False,
                                   key=f"tolvek-ensemble-merge-{token}-{first}-{end}")
                     for i, (first, end) in zip(groups, spans)]
        if progress is not None:
            block_size = ensemble.request["block_size"]
            members = {f.key: min(end * block_size, ensemble.members) - first * block_size
                       for f, (first, end) in zip(ranged, ranges)}
            done = 0
            for finished in as_completed(ranged):
                done += members[finished.key]
                progress(done, ensemble.members)
        partial: EnsemblePartial = EnsemblePartial.from_bytes(level[0].result())
        del shared
        return partial
    finally:
        if owned:
            client.close()


def run(ensemble: Ensemble, client: Union[Client, str, None] = None, **options: Any) -> EnsembleResult:
    """The EnsembleResult of `ensemble` computed on a Dask cluster: run_partial(ensemble,
    client, **options) finalised here. Bit for bit ensemble.run()."""
    return ensemble.finalize(run_partial(ensemble, client, **options))
