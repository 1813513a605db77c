"""tolvek.estimate: the same bits for any threads, split and pickling; the stopping rule; and on
a Dask LocalCluster of two worker processes, the local bits, also when a worker is killed while
the run is under way, and the stopping rule's members and bits."""
import os
import pickle
import signal
import threading
import time
from typing import Any, Dict

import numpy as np
import pytest

import tolvek
import tolvek.estimate as te

KEYWORDS: Dict[str, Any] = dict(steps=60, dt=0.01, method=tolvek.Method.IMPULSE, seed=4, block_size=8, members=8 * 16,
                                 linearisation="always", targets=[tolvek.Box((-0.3, 0.0, -1.0), (-0.1, 1.0, 1.0))])


def pair_world() -> tolvek.World:
    """Two uncertain balls that meet off-centre in the air, then a floor."""
    world = tolvek.World(method=tolvek.Method.IMPULSE, gravity_active=True)
    spread = np.diag([4e-4, 4e-4, 4e-4, 2.5e-3, 2.5e-3, 2.5e-3])
    world.add_particle(0.1, inverse_mass=1.0, position=(-0.6, 1.0, 0.0), velocity=(2.0, 1.0, 0.0), covariance=spread)
    world.add_particle(0.1, inverse_mass=1.0, position=(0.6, 1.1, 0.03), velocity=(-2.0, 1.0, 0.0), covariance=spread)
    world.add_plane((0, 0, 0), (0, 1, 0))
    return world


def assert_same(a, b):
    assert a.members == b.members and a.bodies == b.bodies and a.held_by == b.held_by
    for x, y in ((a.mean, b.mean), (a.covariance, b.covariance), (a.probability, b.probability)):
        for name in ("value", "standard_error", "explained"):
            np.testing.assert_array_equal(getattr(x, name), getattr(y, name))
        np.testing.assert_array_equal(x.confidence_interval.low, y.confidence_interval.low)
        np.testing.assert_array_equal(x.confidence_interval.high, y.confidence_interval.high)


@pytest.fixture(scope="module")
def estimator():
    return te.Estimator(pair_world(), **KEYWORDS)


def test_estimates_repeat_bit_for_bit(estimator):
    one = estimator.run(threads=1)
    assert one.controlled and one.members == 128 and one.replicates == 16
    assert one.bodies == [(tolvek.BodyKind.PARTICLE, 0), (tolvek.BodyKind.PARTICLE, 1)]
    assert_same(one, estimator.run(threads=3))
    parts = [estimator.run_blocks(a, b, threads=1) for a, b in ((0, 5), (5, 11), (11, 16))]
    merged = te.EstimatePartial.merge(*(pickle.loads(pickle.dumps(p)) for p in reversed(parts)))
    assert_same(one, estimator.finalize(merged))
    assert_same(one, pickle.loads(pickle.dumps(estimator)).run(threads=2))
    p = one.probability[0, 0]
    assert p.confidence_interval.low <= p.value <= p.confidence_interval.high
    assert 0.0 <= p.confidence_interval.low and p.confidence_interval.high <= 1.0
    assert one.mean.shape == (2, 6) and one.covariance.shape == (2, 6, 6)
    assert estimator.end_state_map(1).shape == (6, 12)
    with pytest.raises(ValueError):
        estimator.finalize(parts[1])


def test_stopping_rule_meets_its_width_and_names_what_holds_it(estimator):
    done = estimator.run_until(probability_half_width=0.12, mean_half_width=0.02, threads=1)
    assert done.precision_met and done.held_by == ""
    assert done.probability.half_width().max() <= 0.12
    assert_same(done, estimator.run_until(probability_half_width=0.12, mean_half_width=0.02, threads=2))
    short = estimator.run_until(probability_half_width=0.001, member_budget=32, threads=1)
    assert not short.precision_met and short.members == 32
    assert short.held_by.startswith("probability of target 0")
    with pytest.raises(ValueError, match="asks for no figure"):
        estimator.run_until()
    with pytest.raises(ValueError, match="sampling"):
        te.Estimator(pair_world(), **dict(KEYWORDS, sampling="halton"))
    with pytest.raises(ValueError, match="block_?[sS]ize"):
        te.Estimator(pair_world(), **dict(KEYWORDS, block_size=12, members=48))


def test_the_linearisation_is_made_where_it_pays():
    # Two uncertain balls: the model puts the linearisation at 40 plain runs, so on its own
    # the estimator makes it for 160 members and up, and says why it did not below.
    world = pair_world()
    assert te.linearisation_cost_in_runs(world) == 40.0
    assert te.linearisation_cost_in_runs(world, [(tolvek.BodyKind.PARTICLE, 1)]) == 40.0
    with pytest.raises(ValueError, match="bodies"):
        te.linearisation_cost_in_runs(world, [(tolvek.BodyKind.PARTICLE, 2)])
    for members, made in ((8 * 19, False), (8 * 20, True)):
        estimator = te.Estimator(world, **dict(KEYWORDS, members=members, linearisation="when_it_pays"))
        assert estimator.linearised == made
        assert ("not made" in estimator.description) != made
        estimate = estimator.finalize(estimator.run_blocks(0, 2, threads=1))
        assert estimate.controlled == made
        assert ("quarter" in estimate.control_note) != made
    assert not te.Estimator(world, **dict(KEYWORDS, linearisation="never")).linearised
    with pytest.raises(ValueError, match="linearisation"):
        te.Estimator(world, **dict(KEYWORDS, linearisation="sometimes"))


distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None) as cluster:
        yield cluster


def test_dask_gives_the_local_bits_after_losing_a_worker(cluster):
    # Tasks long enough that a worker can be killed while it runs one: 64 blocks of 8 members
    # of 1,500 steps, in 32 tasks. The killer waits until the scheduler shows the victim busy.
    estimator = te.Estimator(pair_world(), **dict(KEYWORDS, steps=1500, members=8 * 64))
    local = estimator.run(threads=1)
    with distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        victim_address, victim = sorted(pids.items())[0]
        killed = threading.Event()

        def kill_while_busy():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if client.processing(workers=[victim_address]).get(victim_address):
                    os.kill(victim, signal.SIGKILL)
                    killed.set()
                    return
                time.sleep(0.005)

        killer = threading.Thread(target=kill_while_busy)
        killer.start()
        remote = te.run_dask(estimator, client, tasks=32)
        killer.join()
        assert killed.is_set(), "the victim never ran a task"
        assert_same(remote, local)
        client.wait_for_workers(2, timeout=60)
        assert victim not in client.run(os.getpid).values(), "the killed worker was replaced"

        precision: Dict[str, Any] = dict(probability_half_width=0.12, mean_half_width=0.02)
        small = te.Estimator(pair_world(), **KEYWORDS)
        assert_same(te.run_until_dask(small, client, tasks=3, **precision), small.run_until(threads=1, **precision))
