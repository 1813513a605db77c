"""Every bad argument raises its Python exception, with the library's message where it has one."""
import numpy as np
import pytest

import tolvek


def world_with_bodies():
    world = tolvek.World()
    world.add_particle(0.2)
    world.add_rigid_body(tolvek.Geometry.sphere(0.3), tolvek.InertiaModel.BOUNDING_BOX)
    world.add_plane((0, 0, 0), (0, 1, 0))
    return world


def unscented(world, **changes):
    world.method = tolvek.Method.UNSCENTED_IMPULSE
    for name, value in changes.items():
        setattr(world, name, value)
    return world


def not_psd(world):
    world.rigid_bodies[0].state_covariance = -np.eye(12)
    return world


CASES = [
    # (what, call, exception, message)
    ("particle index", lambda w: w.particles[1], IndexError, "particle index 1"),
    ("negative index", lambda w: w.rigid_bodies[-2], IndexError, "rigid body index -2"),
    ("plane index", lambda w: w.planes[3], IndexError, "plane index 3"),
    ("remove particle", lambda w: w.remove_particle(5), IndexError, "particle"),
    ("remove body", lambda w: w.remove_rigid_body(1), IndexError, "rigid body"),
    ("remove plane", lambda w: w.remove_plane(-2), IndexError, "plane"),
    ("del from list", lambda w: w.particles.__delitem__(2), IndexError, "particle"),
    ("watch pair", lambda w: w.watch_pair(0, 4), IndexError, "rigid body index 4"),
    ("step count", lambda w: w.step(0.01, n=-1), ValueError, "n must be >= 0"),
    ("dimension", lambda w: unscented(w, ut_param=tolvek.UTParam(dimension=11)).step(0.01),
     ValueError, "dimension"),
    ("covariance", lambda w: unscented(not_psd(w)).step(0.01), RuntimeError, "not positive definite"),
    ("vector shape", lambda w: setattr(w.particles[0], "velocity", (1, 2)), ValueError, ""),
    ("matrix shape", lambda w: setattr(w.particles[0], "covariance", np.eye(5)), ValueError, ""),
    ("plane point", lambda w: w.add_plane((0, 1), (0, 1, 0)), ValueError, "point must be three"),
    ("keyword", lambda w: w.add_particle(0.1, colour="red"), TypeError, "colour"),
    ("keyword value", lambda w: w.add_particle(0.1, position="here"), ValueError, ""),
    ("method type", lambda w: setattr(w, "method", 3), TypeError, ""),
    ("geometry type", lambda w: w.add_rigid_body(None, tolvek.InertiaModel.BOUNDING_BOX), TypeError, ""),
    ("global covariance", lambda w: setattr(w, "global_covariance", np.zeros((6, 5))), ValueError, "square"),
    ("collision states", lambda w: setattr(w, "collision_states", np.zeros((2, 3))), ValueError, "(n, 4)"),
]


@pytest.mark.parametrize("what,call,exception,message", CASES, ids=[c[0] for c in CASES])
def test_bad_arguments_raise(what, call, exception, message):
    world = world_with_bodies()
    with pytest.raises(exception, match=message.replace("(", r"\(").replace(")", r"\)")):
        call(world)


STEP_CASES = [
    # (what, change of the world, call, message): the library's own argument checks.
    ("radius zero", None, lambda w: w.add_particle(0.0), "radius r = 0"),
    ("radius NaN", None, lambda w: w.add_particle(float("nan")), "radius r = nan"),
    ("dt negative", None, lambda w: w.step(-0.01), "dt = -0.01"),
    ("dt infinite", None, lambda w: w.step(float("inf")), "dt = inf"),
    ("damping", lambda w: setattr(w, "damping", 1.5), lambda w: w.step(0.01), "damping = 1.5"),
    ("gravity", lambda w: setattr(w, "gravity", (0.0, float("nan"), 0.0)), lambda w: w.step(0.01),
     "gravity = "),
    ("sigma", lambda w: setattr(w.particles[0], "position_uncertainty", -1.0),
     lambda w: w.particles[0].collision_probability_box((0, 0, 0), (1, 1, 1)), "positionUncertainty = -1"),
    ("box corner", None, lambda w: w.particles[0].collision_probability_box((0, float("nan"), 0), (1, 1, 1)),
     "boxMin"),
    ("sphere radius", None, lambda w: w.rigid_bodies[0].collision_probability_sphere((0, 0, 0), -0.5),
     "sphereRadius = -0.5"),
    ("UT lambda", lambda w: unscented(w, ut_param=tolvek.UTParam(lambda_=-13.0)), lambda w: w.step(0.01),
     "UTParam::lambda = -13"),
    ("UT weight", lambda w: unscented(w, ut_param=tolvek.UTParam(weight=float("nan"))), lambda w: w.step(0.01),
     "UTParam::weight = nan"),
]


@pytest.mark.parametrize("what,change,call,message", STEP_CASES, ids=[c[0] for c in STEP_CASES])
def test_the_library_refuses_bad_numbers_and_changes_nothing(what, change, call, message):
    world = world_with_bodies()
    world.add_particle(0.1, inverse_mass=1.0, position=(0.0, 0.05, 0.0), velocity=(1.0, 0.0, 0.0))
    if change is not None:
        change(world)
    before = world.to_bytes()
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        call(world)
    assert world.to_bytes() == before


def test_a_failed_keyword_adds_no_body():
    world = world_with_bodies()
    with pytest.raises(ValueError):
        world.add_particle(0.1, position=(1, 2, 3), velocity="fast")
    assert len(world.particles) == 1


def test_a_failed_unscented_step_changes_no_body():
    world = unscented(world_with_bodies())
    world.rigid_bodies[0].state_covariance = -np.eye(12)
    before = world.to_bytes()
    with pytest.raises(RuntimeError, match="rigid body 0"):
        world.step(0.01)
    assert world.to_bytes() == before


GEOMETRY_CASES = [
    ("missing OBJ", lambda: tolvek.Geometry.from_obj("/nonexistent/mesh.obj", 8), tolvek.CollisionError,
     "/nonexistent/mesh.obj"),
    ("missing packing", lambda: tolvek.Geometry.from_sphere_packing("/nonexistent/p.sph"),
     tolvek.CollisionError, "/nonexistent/p.sph"),
    ("cells", lambda: tolvek.Geometry.box((1, 1, 1), 0), tolvek.CollisionError, ""),
    ("radius", lambda: tolvek.Geometry.sphere(-1.0), tolvek.CollisionError, ""),
    ("points shape", lambda: tolvek.Geometry(np.zeros((4, 2)), [], [[0, 0, 0, 1]]), ValueError, r"\(n, 3\)"),
    ("no spheres", lambda: tolvek.Geometry(np.zeros((4, 3)), [], np.zeros((0, 4))), ValueError, "spheres"),
    ("vertex", lambda: tolvek.Geometry(np.zeros((3, 3)), [[0, 1, 3]], [[0, 0, 0, 1]]), ValueError, "vertex 3"),
    ("sphere", lambda: tolvek.Geometry(np.zeros((3, 3)), [], [[0, 0, np.nan, 1]]), tolvek.CollisionError, "sphere 0"),
    ("bytes", lambda: tolvek.Geometry.from_bytes(b"TVKG"), ValueError, "geometry bytes"),
]


@pytest.mark.parametrize("what,call,exception,message", GEOMETRY_CASES, ids=[c[0] for c in GEOMETRY_CASES])
def test_bad_geometries_raise(what, call, exception, message):
    with pytest.raises(exception, match=message):
        call()
    assert issubclass(tolvek.CollisionError, RuntimeError)
