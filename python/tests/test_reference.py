"""tolvek gives bit for bit what the C++ library gives, under every method."""
import numpy as np
import pytest

import tolvek
from conftest import same_bits
from scenes import (BODY_BALL, BODY_BOX, PARTICLE_BALL, PARTICLE_BOX, STEP_COUNT, TIME_STEP,
                    reference_world)


def column_major(matrices, n):
    """Reference matrices (flattened column-major) in their mathematical orientation."""
    return matrices.reshape(-1, n, n).swapaxes(-1, -2)


@pytest.mark.parametrize("method", list(tolvek.Method.__members__.values()), ids=str)
def test_steps_match_the_cpp_library(method, reference_runs):
    world = reference_world(method)
    world.step(TIME_STEP, n=STEP_COUNT)
    particles, bodies, probabilities = reference_runs[int(method)]

    for field in ("position", "velocity"):
        assert same_bits(getattr(world.particles, field), particles[field]), field
    assert same_bits(world.particles.covariance, column_major(particles["covariance"], 6))
    for field in ("position", "velocity", "orientation", "angular_velocity"):
        assert same_bits(getattr(world.rigid_bodies, field), bodies[field]), field
    for field, n in (("covariance", 6), ("angular_covariance", 6), ("state_covariance", 12)):
        assert same_bits(getattr(world.rigid_bodies, field), column_major(bodies[field], n)), field

    ball, body = world.particles[0], world.rigid_bodies[0]
    queried = np.array([ball.collision_probability_box(*PARTICLE_BOX),
                        ball.collision_probability_sphere(*PARTICLE_BALL),
                        body.collision_probability_box(*BODY_BOX),
                        body.collision_probability_sphere(*BODY_BALL)], dtype=np.float32)
    assert same_bits(queried, probabilities)
    # The scene means something: the bodies stay finite and the queries are not all trivial.
    assert np.isfinite(world.rigid_bodies.covariance).all()
    assert 0.0 < queried.max() and queried.min() < 1.0
