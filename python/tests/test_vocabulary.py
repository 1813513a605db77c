"""One vocabulary: every old spelling of the API is gone with its replacement working beside
it, body kinds are named one way, and numpy scalars are taken wherever Python numbers are."""
import numpy as np
import pytest

import tolvek
from tolvek import BodyKind, Method


def world():
    w = tolvek.World()
    w.add_particle(0.2, position=(0, 1, 0))
    w.add_particle(0.1, position=(3, 1, 0))
    w.add_rigid_body(tolvek.Geometry.sphere(0.3), tolvek.InertiaModel.BOUNDING_BOX, position=(1, 1, 0))
    w.add_plane((0, 0, 0), (0, 1, 0))
    return w


def broken(w):
    w.rigid_bodies[0].velocity = (np.nan, 0, 0)
    return w


def result(w, **keywords):
    return tolvek.Ensemble(w, members=4, steps=2, **keywords).run(threads=1)


RENAMED = [
    # (old spelling, its call, what it raises now, the new spelling, its call)
    ("World.bodies", lambda w: w.bodies, AttributeError,
     "World.rigid_bodies", lambda w: w.rigid_bodies[0].kind == BodyKind.RIGID_BODY),
    ("World.body_array", lambda w: w.body_array, AttributeError,
     "World.rigid_bodies.<field>", lambda w: w.rigid_bodies.covariance.shape == (1, 6, 6)),
    ("World.particle_array", lambda w: w.particle_array, AttributeError,
     "World.particles.<field>", lambda w: w.particles.position.shape == (2, 3)),
    ("tolvek.RecordArray", lambda w: tolvek.RecordArray, AttributeError,  # type: ignore[attr-defined]
     "plain numpy arrays", lambda w: type(w.particles.covariance) is np.ndarray),
    ("tolvek.particle_dtype", lambda w: tolvek.particle_dtype, AttributeError,  # type: ignore[attr-defined]
     "World.particles.<field>", lambda w: w.particles.radius.dtype == np.float32),
    ("tolvek.rigid_body_dtype", lambda w: tolvek.rigid_body_dtype,  # type: ignore[attr-defined]
     AttributeError,
     "World.rigid_bodies.<field>", lambda w: w.rigid_bodies.state_covariance.dtype == np.float64),
    ("Ensemble(contact_law=...)", lambda w: tolvek.Ensemble(w, contact_law=Method.PENALTY),  # type: ignore[call-arg]
     TypeError,
     "Ensemble(method=...)", lambda w: tolvek.Ensemble(w, method=Method.PENALTY).request["method"] == Method.PENALTY),
    ("('particle', i)", lambda w: tolvek.Ensemble(w, trajectory_bodies=[("particle", 0)]),  # type: ignore[list-item]
     ValueError,
     "(BodyKind.PARTICLE, i)", lambda w: tolvek.Ensemble(w, trajectory_bodies=[(BodyKind.PARTICLE, 0)])),
    ("('rigid_body', i)", lambda w: tolvek.Ensemble(w, trajectory_bodies=[("rigid_body", 0)]),  # type: ignore[list-item]
     ValueError,
     "a body object", lambda w: tolvek.Ensemble(w, trajectory_bodies=[w.rigid_bodies[0]])),
    ("StateFault.body", lambda w: broken(w).validate().body, AttributeError,
     "StateFault.kind", lambda w: broken(w).validate()[:2] == (BodyKind.RIGID_BODY, 0)),
    ("BodyStatistics.body_kind", lambda w: result(w).bodies.body_kind, AttributeError,
     "BodyStatistics.kind", lambda w: list(result(w).bodies.kind) == [0, 0, BodyKind.RIGID_BODY]),
    ("BodyStatistics.body_index", lambda w: result(w).bodies.body_index, AttributeError,
     "BodyStatistics.index", lambda w: list(result(w).bodies.index) == [0, 1, 0]),
    ("Sphere.centre", lambda w: tolvek.Sphere((0, 0, 0), 1).centre, AttributeError,  # type: ignore[attr-defined]
     "Sphere.center", lambda w: tolvek.Sphere((0, 0, 0), 1).center == (0.0, 0.0, 0.0)),
    ("collision_probability_sphere(centre=)",
     lambda w: w.particles[0].collision_probability_sphere(centre=(0, 0, 0), radius=1), TypeError,
     "collision_probability_sphere(center=)",
     lambda w: w.particles[0].collision_probability_sphere(center=(0, 1, 0), radius=1) == 1.0),
    ("Geometry.nodes['centre']", lambda w: w.rigid_bodies[0].geometry.nodes["centre"], ValueError,
     "Geometry.nodes['center']", lambda w: w.rigid_bodies[0].geometry.nodes["center"].shape == (1, 3)),
    ("tolvek.worlds_step_concurrently", lambda w: tolvek.worlds_step_concurrently,  # type: ignore[attr-defined]
     AttributeError, "(documented on World)", lambda w: "at the same time" in str(tolvek.World.__doc__)),
    ("World.linearized_print", lambda w: w.linearized_print, AttributeError,
     "World._linearized_print", lambda w: w._linearized_print is False),
]


@pytest.mark.parametrize("old,old_call,raises,new,new_call", RENAMED, ids=[row[0] for row in RENAMED])
def test_the_old_spelling_is_gone_and_the_new_one_works(old, old_call, raises, new, new_call):
    with pytest.raises(raises):
        old_call(world())
    assert new_call(world())


def test_a_body_is_named_by_its_object_or_a_kind_and_index():
    w = world()
    particle, body = w.particles[1], w.rigid_bodies[0]
    assert (particle.kind, particle.index) == (BodyKind.PARTICLE, 1)
    assert tolvek.body_pair(body) == tolvek.body_pair((BodyKind.RIGID_BODY, np.int64(0))) == (BodyKind.RIGID_BODY, 0)
    by_object = tolvek.Ensemble(w, members=8, steps=3, trajectory_every=1, trajectory_bodies=[particle, body])
    by_pair = tolvek.Ensemble(w, members=8, steps=3, trajectory_every=1,
                              trajectory_bodies=[(BodyKind.PARTICLE, 1), (BodyKind.RIGID_BODY, 0)])
    assert by_object.request == by_pair.request
    statistics = by_object.run(threads=1).trajectory
    assert statistics.kind[0].tolist() == [BodyKind.PARTICLE, BodyKind.RIGID_BODY]
    assert statistics.index[0].tolist() == [1, 0]


def test_slot_objects_are_hashable_values_of_their_slot():
    w = world()
    for items in (w.particles, w.rigid_bodies, w.planes):
        first = items[0]
        assert first == items[0] and hash(first) == hash(items[0]) and {first: 1}[items[0]] == 1
        assert first != items[-1] or len(items) == 1
    assert w.planes[0] != world().planes[0]  # another world's slot


def test_the_ensemble_takes_the_contact_law_of_the_world_by_default():
    for method, law in ((Method.UNSCENTED_IMPULSE, Method.IMPULSE), (Method.PENALTY_LINEARIZED, Method.PENALTY),
                        (Method.LINEARIZED_GLOBAL, Method.PENALTY), (Method.IMPULSE_SPREAD, Method.IMPULSE)):
        w = world()
        w.method = method
        assert tolvek.contact_law(method) == law
        assert tolvek.Ensemble(w).request["method"] == law


SCALARS = [
    ("World keywords", lambda w: tolvek.World(damping=np.float32(0.5), gravity_active=np.bool_(True))),
    ("add_particle", lambda w: w.add_particle(np.float32(0.2), inverse_mass=np.float64(2.0))),
    ("step", lambda w: w.step(np.float32(0.01), n=np.int64(2))),
    ("list index", lambda w: w.particles[np.int64(1)].position),
    ("remove", lambda w: w.remove_particle(np.int32(0))),
    ("watch_pair", lambda w: w.watch_pair(np.int64(0), np.uint8(0))),
    ("float attribute", lambda w: setattr(w.particles[0], "radius", np.float64(0.3))),
    ("Geometry.box", lambda w: tolvek.Geometry.box(np.ones(3, np.float32), np.int64(2))),
    ("Geometry.sphere", lambda w: tolvek.Geometry.sphere(np.float32(0.5), np.uint16(4))),
    ("UTParam", lambda w: tolvek.UTParam(alpha=np.float32(0.5), dimension=np.int64(12))),
    ("probability query", lambda w: w.particles[0].collision_probability_sphere(np.zeros(3), np.float32(1.0))),
    ("Sphere", lambda w: tolvek.Sphere(np.zeros(3), np.float32(1.0))),
    ("Ensemble", lambda w: tolvek.Ensemble(w, members=np.int64(8), steps=np.uint32(2), dt=np.float32(0.01),
                                           seed=np.uint64(2**63), block_size=np.int16(4),
                                           trajectory_every=np.int64(1)).run(threads=np.int64(1))),
    ("run_blocks", lambda w: tolvek.Ensemble(w, members=8, block_size=4).run_blocks(np.int64(0), np.uint8(2))),
    ("trajectory body", lambda w: tolvek.Ensemble(w, trajectory_bodies=[(BodyKind.PARTICLE, np.int64(1))])),
]


@pytest.mark.parametrize("what,call", SCALARS, ids=[row[0] for row in SCALARS])
def test_numpy_scalars_are_taken_where_python_numbers_are(what, call):
    call(world())


def test_block_ranges_take_numpy_integers():
    dask = pytest.importorskip("tolvek.dask")
    assert dask.block_ranges(np.int64(5), np.uint8(2)) == [(0, 3), (3, 5)]
    with pytest.raises(TypeError):
        dask.block_ranges(5, 2.0)
