"""Settings and queries against closed forms."""
import math

import numpy as np
import pytest

import tolvek


def test_unscented_parameters_derive_as_the_library_does():
    default = tolvek.World().ut_param
    assert tolvek.UTParam() == default
    p = tolvek.UTParam(alpha=0.5, beta=2.0, kappa=1.0)
    assert p.lambda_ == 0.5 ** 2 * (12 + 1.0) - 12
    assert p.gamma == math.sqrt(12 + p.lambda_)
    assert p.weight == 1.0 / (2.0 * (12 + p.lambda_))
    assert p.weight_mean0 + 24 * p.weight == pytest.approx(1.0)
    assert tolvek.UTParam(alpha=0.5, kappa=1.0, gamma=2.0).gamma == 2.0


def test_free_flight_follows_the_closed_form():
    """Without damping and contacts, semi-implicit Euler: v_n = v0 + n g dt,
    x_n = x0 + n dt v0 + n (n + 1) / 2 g dt²."""
    world = tolvek.World(gravity_active=True, damping=0.0)
    ball = world.add_particle(0.1, position=(0, 10, 0), velocity=(1, 2, 0))
    n, dt = 50, 0.01
    world.step(dt, n=n)
    g = -9.81
    assert ball.velocity == pytest.approx([1, 2 + n * g * dt, 0], abs=1e-4)
    assert ball.position == pytest.approx([n * dt, 10 + n * dt * 2 + n * (n + 1) / 2 * g * dt * dt, 0], abs=1e-4)


@pytest.mark.parametrize("center,expected", [((0, 0, 0), 1.0), ((0.5, 0.0, 0.0), 0.5), ((2, 0, 0), 0.0)])
def test_box_probability_of_a_particle(center, expected):
    """σ = 0.1 against a box whose grown face (by the radius 0.2) passes through x = 0.5:
    1 deep inside, ½ on the face, 0 far outside."""
    world = tolvek.World()
    particle = world.add_particle(0.2, position=center, position_uncertainty=0.1 if expected == 0.5 else 0.0)
    p = particle.collision_probability_box((-10, -10, -10), (0.3, 10, 10))
    assert p == pytest.approx(expected, abs=1e-6)


def test_kinds_of_step_and_settings_are_properties():
    world = tolvek.World()
    for method in tolvek.Method.__members__.values():
        world.method = method
        assert world.method == method
    world.damping = 0.5
    world.gravity_active = True
    world.gravity[0] = 1.0
    assert (world.damping, world.gravity_active, world.gravity[0]) == (0.5, True, 1.0)
    assert "World" in str(tolvek.World.__doc__) and "view" in str(tolvek.ParticleList.covariance.__doc__)


def test_deactivated_bodies_do_not_collide():
    world = tolvek.World(method=tolvek.Method.IMPULSE)
    geometry = tolvek.Geometry.sphere(0.5)
    a = world.add_rigid_body(geometry, tolvek.InertiaModel.BOUNDING_BOX, position=(0, 0, 0))
    world.add_rigid_body(geometry, tolvek.InertiaModel.BOUNDING_BOX, position=(0.8, 0, 0))
    a.collision_active = False
    world.step(0.01)
    assert len(world.rigid_body_contacts) == 0 and not a.collision_active
    a.collision_active = True
    world.step(0.01)
    assert len(world.rigid_body_contacts) > 0


def test_validate_names_the_first_body_gone_wrong():
    world = tolvek.World()
    for _ in range(2):
        world.add_particle(0.1)
    world.add_rigid_body(tolvek.Geometry.sphere(0.2), tolvek.InertiaModel.BOUNDING_BOX)
    assert world.validate() is None
    skew = np.eye(6)
    skew[0, 3] = 0.5
    world.rigid_bodies[0].angular_covariance = skew
    fault = world.validate()
    assert fault is not None and fault[:3] == (tolvek.BodyKind.RIGID_BODY, 0, "angularCovariance")
    world.particles[1].velocity = (0.0, float("nan"), 0.0)
    fault = world.validate()
    assert isinstance(fault, tolvek.StateFault) and fault[:3] == (tolvek.BodyKind.PARTICLE, 1, "velocity")
    assert "nan" in fault.message


def test_spread_and_covariance_convert_both_ways():
    """covariance_of_spread(S) = S S for symmetric S; spread_of_covariance gives the symmetric
    positive semi-definite root back, also of a singular covariance."""
    rng = np.random.default_rng(3)
    a = rng.normal(size=(6, 4))
    spread = a @ a.T  # symmetric PSD, rank 4
    covariance = tolvek.covariance_of_spread(spread)
    assert np.allclose(covariance, spread @ spread, rtol=1e-12, atol=1e-12)
    assert np.allclose(tolvek.spread_of_covariance(covariance), spread, atol=1e-9)
    with pytest.raises(ValueError, match="6 × 6"):
        tolvek.spread_of_covariance(np.eye(5))
