"""tolvek.Ensemble gives the C++ runner's results bit for bit, for any split of its blocks."""
import pickle
from typing import Any, Dict

import numpy as np
import pytest

import tolvek
from conftest import loops_beside, same_bits
from scenes import BODY_BALL, PARTICLE_BOX, STEP_COUNT, TIME_STEP, diagonal, reference_world

# The request of the reference program's ensemble (reference/ReferenceScene.cpp).
ENSEMBLE: Dict[str, Any] = dict(members=300, steps=STEP_COUNT, dt=TIME_STEP, method=tolvek.Method.PENALTY, seed=7,
                block_size=16, trajectory_every=20, keep_end_states=True,
                targets=[tolvek.Box(*PARTICLE_BOX), tolvek.Sphere(*BODY_BALL)])
STATISTICS = ("mean_position", "mean_velocity", "covariance", "mean_orientation", "mean_angular_velocity",
              "angular_covariance")


@pytest.fixture(scope="module")
def ensemble():
    return tolvek.Ensemble(reference_world(tolvek.Method.PENALTY), **ENSEMBLE)


@pytest.fixture(scope="module")
def result(ensemble):
    return ensemble.run(threads=2)


def assert_same_results(a, b):
    assert a.members == b.members
    for statistics in ("bodies", "trajectory"):
        for field in ("kind", "index") + STATISTICS:
            assert same_bits(getattr(getattr(a, statistics), field), getattr(getattr(b, statistics), field)), field
    for field in ("trajectory_steps", "overlap_hits", "overlap_share", "overlap_interval", "end_states"):
        assert same_bits(getattr(a, field), getattr(b, field)), field


def test_the_ensemble_is_that_of_the_cpp_library(ensemble, result, reference_ensemble):
    partial = ensemble.run_blocks(0, ensemble.block_count, threads=1)
    assert partial.to_bytes() == reference_ensemble["partial"]
    assert result.members == reference_ensemble["members"] == 300

    def column_major(matrices):
        return matrices.reshape(-1, 6, 6).swapaxes(-1, -2)

    for statistics, reference in ((result.bodies, reference_ensemble["bodies"]),
                                  (result.trajectory, reference_ensemble["trajectory"])):
        for field in STATISTICS:
            values = getattr(statistics, field)
            if "covariance" in field:
                ours, theirs = values.reshape(-1, 6, 6), column_major(reference[field])
            else:
                ours, theirs = values.reshape(len(reference), -1), reference[field]
            assert same_bits(ours, theirs), field
    overlaps = reference_ensemble["overlaps"]
    assert same_bits(result.overlap_hits.ravel(), overlaps["hits"])
    assert same_bits(result.overlap_share.ravel(), overlaps["share"])
    assert same_bits(result.overlap_interval.reshape(-1, 2), np.stack([overlaps["lower"], overlaps["upper"]], -1))
    assert same_bits(result.end_states.view(np.float32).ravel(), reference_ensemble["end_states"])


def test_the_arrays_describe_the_members(result):
    """The statistics are those of the end states that come with them (a float64 recomputation
    of mean and covariance), bodies in the documented order, intervals around the shares."""
    assert list(result.bodies.kind) == [tolvek.BodyKind.PARTICLE] * 3 + [tolvek.BodyKind.RIGID_BODY] * 2
    assert list(result.bodies.index) == [0, 1, 2, 0, 1]
    assert list(result.trajectory_steps) == [0, 20, 40, 60]
    assert result.trajectory.mean_position.shape == (4, 5, 3)
    states = result.end_states
    assert states.shape == (300, 5) and states.dtype == tolvek.end_state_dtype
    motion = np.concatenate([states["position"], states["velocity"]], axis=-1).astype(np.float64)
    for body in range(5):
        assert np.allclose(result.bodies.mean_position[body], motion[:, body, :3].mean(axis=0), rtol=1e-12, atol=1e-12)
        assert np.allclose(result.bodies.covariance[body], np.cov(motion[:, body].T), rtol=1e-9, atol=1e-15)
    # The fixed particle does not move: no spread at all.
    assert not result.bodies.covariance[2].any()
    lower, upper = result.overlap_interval[..., 0], result.overlap_interval[..., 1]
    assert np.all(lower <= result.overlap_share) and np.all(result.overlap_share <= upper)
    assert 0 < result.overlap_hits.sum() < result.overlap_hits.size * 300


SPLITS = [[(0, 3), (3, 19)], [(0, 1), (1, 7), (7, 8), (8, 19)]]


@pytest.mark.parametrize("split", SPLITS, ids=["two ranges", "four ranges"])
def test_merged_ranges_equal_one_run(ensemble, result, split):
    assert ensemble.block_count == 19
    partials = [ensemble.run_blocks(first, end, threads=1) for first, end in split]
    # Sent through pickle, and merged in reverse order: neither changes a bit.
    partials = [pickle.loads(pickle.dumps(p)) for p in reversed(partials)]
    merged = tolvek.EnsemblePartial.merge(*partials)
    assert (merged.blocks, merged.members) == (19, 300)
    assert_same_results(ensemble.finalize(merged), result)


def test_a_pickled_ensemble_runs_alike(ensemble, result):
    copy = pickle.loads(pickle.dumps(ensemble))
    assert copy.request == ensemble.request
    assert_same_results(copy.run(threads=1), result)


def test_seeds_give_other_members(ensemble, result):
    other = tolvek.Ensemble(ensemble.world, **dict(ENSEMBLE, seed=8)).run(threads=2).end_states
    assert other is not None and not np.array_equal(other["position"], result.end_states["position"])


def test_progress_reports_blocks_and_can_abandon_the_run(ensemble):
    calls = []
    ensemble.run_blocks(2, 9, threads=2, progress=lambda done, total: calls.append((done, total)))
    assert calls[-1] == (7 * 16, 7 * 16)
    assert [c[0] for c in calls] == sorted(c[0] for c in calls)

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop

    with pytest.raises(Stop):
        ensemble.run(threads=2, progress=stop)


def test_another_thread_runs_while_an_ensemble_runs(ensemble):
    bigger = tolvek.Ensemble(ensemble.world, **dict(ENSEMBLE, members=2000))
    assert loops_beside(lambda: bigger.run(threads=1)) > 1000


def not_psd(world):
    world.particles[0].covariance = diagonal(1, 1, 1, 1, 1, -1)
    return world


def world_of_one():
    world = tolvek.World()
    world.add_particle(0.2)
    return world


BAD = [
    # (what, world, keywords, exception, message)
    ("members", world_of_one, dict(members=0), ValueError, "members"),
    ("members type", world_of_one, dict(members=2.5), TypeError, "members"),
    ("steps", world_of_one, dict(steps=-1), ValueError, "steps"),
    ("dt", world_of_one, dict(dt=0.0), ValueError, "dt"),
    ("dt NaN", world_of_one, dict(dt=float("nan")), ValueError, "dt"),
    ("contact law", world_of_one, dict(method=tolvek.Method.IMPULSE_LINEARIZED), ValueError, "method"),
    ("block size", world_of_one, dict(block_size=0), ValueError, "block_size"),
    ("seed", world_of_one, dict(seed=-1), ValueError, "seed"),
    ("target type", world_of_one, dict(targets=[(0, 0, 0)]), TypeError, "target"),
    ("trajectory body", world_of_one, dict(trajectory_bodies=[(tolvek.BodyKind.PARTICLE, 3)]), ValueError, "particle 3"),
    ("body kind", world_of_one, dict(trajectory_bodies=[("plane", 0)]), ValueError, "a body is"),
    ("old body name", world_of_one, dict(trajectory_bodies=[("particle", 0)]), ValueError,
     r"\(tolvek.BodyKind.PARTICLE, i\)"),
    ("covariance", lambda: not_psd(world_of_one()), {}, ValueError, "covariance"),
]


@pytest.mark.parametrize("what,world,keywords,exception,message", BAD, ids=[c[0] for c in BAD])
def test_bad_requests_raise(what, world, keywords, exception, message):
    with pytest.raises(exception, match=message):
        tolvek.Ensemble(world(), **keywords)


def test_targets_are_checked_hashable_values():
    with pytest.raises(ValueError, match="Box.low"):
        tolvek.Box((0, 0, np.nan), (1, 1, 1))
    with pytest.raises(ValueError, match="Sphere.radius"):
        tolvek.Sphere((0, 0, 0), -1.0)
    box = tolvek.Box(np.zeros(3, np.float32), np.ones(3, np.int64))
    assert box == tolvek.Box((0, 0, 0), (1, 1, 1)) and hash(box) == hash(tolvek.Box((0, 0, 0), (1, 1, 1)))
    assert {tolvek.Sphere([0, 0, 0], 1), tolvek.Sphere((0, 0, 0), 1.0)} == {tolvek.Sphere((0, 0, 0), 1)}
    assert pickle.loads(pickle.dumps(box)) == box


def test_bad_ranges_and_partials_raise(ensemble):
    with pytest.raises(ValueError, match="end"):
        ensemble.run_blocks(0, 20)
    with pytest.raises(ValueError, match="not a range"):
        ensemble.run_blocks(5, 2)
    with pytest.raises(ValueError):
        tolvek.EnsemblePartial.from_bytes(b"not a partial")
    a = ensemble.run_blocks(0, 2, threads=1)
    with pytest.raises(ValueError):
        tolvek.EnsemblePartial.merge(a, ensemble.run_blocks(1, 3, threads=1))  # block 1 twice
    with pytest.raises(ValueError):
        ensemble.finalize(a)  # blocks missing
    other = tolvek.Ensemble(world_of_one(), members=32, block_size=16)
    with pytest.raises(ValueError):
        other.finalize(tolvek.EnsemblePartial.merge(a, ensemble.run_blocks(2, 19, threads=1)))


def test_the_stepper_is_reported():
    particles = tolvek.World(method=tolvek.Method.PENALTY, gravity_active=True)
    particles.add_particle(0.2, inverse_mass=1.0, position=(0.0, 0.5, 0.0), velocity=(2.0, 0.0, 0.0),
                           covariance=diagonal(1e-4, 1e-4, 1e-4, 0.0, 0.0, 0.0))
    particles.add_particle(0.3, inverse_mass=0.0, position=(1.0, 0.5, 0.0))
    particles.add_plane((0, 0, 0), (0, 1, 0))
    batched = tolvek.Ensemble(particles, members=10, steps=20)
    assert batched.stepper == "batched"
    assert batched.plain_stepper_reason == ""
    # Two rigid bodies that can touch each other: their contacts are the plain step's alone.
    plain = tolvek.Ensemble(reference_world(tolvek.Method.PENALTY), members=10, steps=20)
    assert plain.stepper == "plain"
    assert "rigid" in plain.plain_stepper_reason
