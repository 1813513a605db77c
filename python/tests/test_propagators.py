"""tolvek.SaltationPropagator and tolvek.MixturePropagator give bit for bit what the C++
propagators give on the reference scene, step without the GIL, and refuse what they cannot
use."""
import os
import subprocess
import threading

import numpy as np
import pytest

import tolvek
from conftest import same_bits
from scenes import BODY_BOX, PARTICLE_BOX, STEP_COUNT, TIME_STEP, reference_world

PARTICLE_COMPONENT = np.dtype([("weight", "<f8"), ("position", "<f4", 3), ("velocity", "<f4", 3),
                               ("covariance", "<f8", 36)])
RIGID_COMPONENT = np.dtype([("weight", "<f8"), ("position", "<f4", 3), ("velocity", "<f4", 3),
                            ("orientation", "<f4", 4), ("angular_velocity", "<f4", 3), ("covariance", "<f8", 144)])


def column_major(matrices, n):
    return np.asarray(matrices).reshape(-1, n, n).swapaxes(-1, -2)


@pytest.fixture(scope="module")
def reference_propagators(tmp_path_factory):
    """Per law (IMPULSE, PENALTY) what ReferenceScene.cpp --propagators wrote."""
    program = os.environ.get("TVK_REFERENCE_PROGRAM", "")
    if not program:
        pytest.skip("TVK_REFERENCE_PROGRAM is not set (ctest sets it)")
    output = tmp_path_factory.mktemp("propagators") / "propagators.bin"
    subprocess.run([program, "--propagators", str(output)], check=True)
    data = output.read_bytes()
    offset = 0

    def take(dtype, count=1):
        nonlocal offset
        values = np.frombuffer(data, dtype, count, offset)
        offset += values.nbytes
        return values

    runs = {}
    for law in (tolvek.Method.IMPULSE, tolvek.Method.PENALTY):
        run = {"saltation_particle": column_major(take("<f8", 36), 6)[0],
               "saltation_body": column_major(take("<f8", 144), 12)[0],
               "saltation_steps": take("<u8", 2)}
        run["particle_components"] = take(PARTICLE_COMPONENT, int(take("<u4")[0]))
        run["body_components"] = take(RIGID_COMPONENT, int(take("<u4")[0]))
        run["mixture_steps"] = take("<u8", 2)
        run["probabilities"] = take("<f8", 2)
        runs[law] = run
    assert offset == len(data)
    return runs


@pytest.mark.parametrize("law", [tolvek.Method.IMPULSE, tolvek.Method.PENALTY], ids=str)
def test_propagators_match_the_cpp_library(law, reference_propagators):
    expected = reference_propagators[law]

    world = reference_world(law)
    salted = tolvek.SaltationPropagator(world)
    salted.track(world.particles[0])
    salted.track((tolvek.BodyKind.RIGID_BODY, 0))
    salted.step(TIME_STEP, n=STEP_COUNT)
    assert same_bits(salted.covariance(world.particles[0]), expected["saltation_particle"])
    assert same_bits(world.particles[0].covariance, expected["saltation_particle"])
    assert same_bits(salted.covariance(world.rigid_bodies[0]), expected["saltation_body"])
    assert [salted.status(world.particles[0]).step, salted.status(world.rigid_bodies[0]).step] == \
        list(expected["saltation_steps"])

    world = reference_world(law)
    mixture = tolvek.MixturePropagator(world)
    mixture.track(world.particles[0])
    mixture.track(world.rigid_bodies[0])
    mixture.step(TIME_STEP, n=STEP_COUNT)
    particle = mixture.components(world.particles[0])
    reference = expected["particle_components"]
    assert same_bits(particle["weight"], reference["weight"])
    for field in ("position", "velocity"):
        assert same_bits(particle[field], reference[field]), field
    assert same_bits(particle["covariance"], column_major(reference["covariance"], 6))
    body = mixture.components(world.rigid_bodies[0])
    reference = expected["body_components"]
    assert same_bits(body["weight"], reference["weight"])
    for field in ("position", "velocity", "orientation", "angular_velocity"):
        assert same_bits(body[field], reference[field]), field
    assert same_bits(body["covariance"], column_major(reference["covariance"], 12))
    assert [mixture.status(world.particles[0]).step, mixture.status(world.rigid_bodies[0]).step] == \
        list(expected["mixture_steps"])
    probabilities = np.array([mixture.probability(world.particles[0], tolvek.Box(*PARTICLE_BOX)),
                              mixture.probability(world.rigid_bodies[0], tolvek.Box(*BODY_BOX))])
    assert same_bits(probabilities, expected["probabilities"])

    # The record holds the mixture's moments.
    moments = mixture.moments(world.particles[0])
    assert same_bits(world.particles[0].covariance, moments["covariance"])
    assert moments["weight"] == pytest.approx(1.0, abs=1e-12)
    status = mixture.status(world.particles[0])
    assert isinstance(status, tolvek.BodyStatus) and not status.diverged and status.reason == ""


def test_propagators_refuse_what_they_cannot_use():
    world = reference_world(tolvek.Method.IMPULSE)
    other = reference_world(tolvek.Method.IMPULSE)
    mixture = tolvek.MixturePropagator(world)
    with pytest.raises(ValueError, match="componentBudget"):
        tolvek.MixturePropagator(world, component_budget=1)
    with pytest.raises(ValueError, match="regionSigmas"):
        tolvek.SaltationPropagator(world, region_sigmas=-1.0)
    with pytest.raises(ValueError, match="splitShareLimit"):
        tolvek.SaltationPropagator(world, split_share_limit=0.0)
    with pytest.raises(ValueError, match="another world"):
        mixture.track(other.particles[0])
    with pytest.raises(ValueError, match="particle 7"):
        mixture.track((tolvek.BodyKind.PARTICLE, 7))
    with pytest.raises(ValueError, match="not tracked"):
        mixture.components(world.particles[1])
    with pytest.raises(ValueError, match="a body is"):
        mixture.track(("particle", 0))  # type: ignore[arg-type]
    mixture.track(world.particles[0])
    with pytest.raises(ValueError, match="target"):
        mixture.probability(world.particles[0], (0, 0, 0))
    world.method = tolvek.Method.IMPULSE_LINEARIZED
    before = world.particles.position.copy()
    with pytest.raises(ValueError, match="resolveMethod"):
        mixture.step(0.01)
    assert same_bits(world.particles.position, before)
    # The propagator keeps its world alive.
    del world
    assert mixture.world.particles[0].radius == pytest.approx(0.2)


def test_propagators_step_without_the_gil():
    """Two propagators on two worlds step on two threads at once and give the bits of one
    after the other."""
    def run(out, key):
        world = reference_world(tolvek.Method.PENALTY)
        mixture = tolvek.MixturePropagator(world)
        mixture.track(world.particles[0])
        mixture.step(TIME_STEP, n=STEP_COUNT)
        out[key] = mixture.components(world.particles[0])["covariance"]

    alone: dict = {}
    run(alone, 0)
    together: dict = {}
    threads = [threading.Thread(target=run, args=(together, k)) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert same_bits(together[0], alone[0]) and same_bits(together[1], alone[0])
