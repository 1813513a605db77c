"""Copies and pickled worlds step exactly as the original."""
import copy
import os
import pickle
import subprocess

import numpy as np
import pytest

import tolvek
from scenes import TIME_STEP, reference_world, tangled_world

METHODS = list(tolvek.Method.__members__.values())


def round_trip(world, how):
    if how == "pickle":
        return pickle.loads(pickle.dumps(world))
    if how == "pickle twice":
        return pickle.loads(pickle.dumps(pickle.loads(pickle.dumps(world))))
    if how == "copy of a pickle":  # outlives the unpickled world it was copied from
        return pickle.loads(pickle.dumps(world)).copy()
    if how == "bytes":
        return tolvek.World.from_bytes(world.to_bytes())
    if how == "copy":
        return copy.copy(world)
    if how == "deepcopy":
        return copy.deepcopy(world)
    return world.copy()


HOWS = ["pickle", "pickle twice", "copy of a pickle", "bytes", "copy", "deepcopy", "World.copy"]


@pytest.mark.parametrize("build", [reference_world, tangled_world], ids=["reference", "tangled"])
@pytest.mark.parametrize("method", METHODS, ids=str)
def test_copies_step_as_the_original(build, method):
    world = build(method)
    world.step(TIME_STEP, n=25)
    copies = [round_trip(world, how) for how in HOWS]
    expected = world.to_bytes()
    for how, twin in zip(HOWS, copies):
        assert twin.to_bytes() == expected, how
    world.step(TIME_STEP, n=35)
    for how, twin in zip(HOWS, copies):
        twin.step(TIME_STEP, n=35)
        assert twin.to_bytes() == world.to_bytes(), how
        assert len(twin.particle_contacts) == len(world.particle_contacts)


@pytest.mark.parametrize("how", HOWS)
def test_a_covariance_changed_between_global_steps_survives_the_copy(how):
    """The linearised global step notices a particle covariance that the host changed since
    its last step (and drops that particle's cross terms): the copy notices it too."""
    world = reference_world(tolvek.Method.LINEARIZED_GLOBAL)
    world.step(TIME_STEP, n=20)
    world.particles[1].covariance = 1e-3 * np.eye(6)
    twin = round_trip(world, how)
    world.step(TIME_STEP, n=5)
    twin.step(TIME_STEP, n=5)
    assert twin.to_bytes() == world.to_bytes()


@pytest.mark.parametrize("how", HOWS)
def test_copies_hand_out_freed_ids_as_the_original(how):
    world = tangled_world(tolvek.Method.PENALTY)
    world.remove_particle(0)
    twin = round_trip(world, how)
    for w in (world, twin):
        w.add_particle(0.1, position=(20.0, 0.5, 0.0))
        w.add_rigid_body(tolvek.Geometry.sphere(0.1), tolvek.InertiaModel.BOUNDING_BOX,
                         position=(22.0, 0.5, 0.0))
        w.add_particle(0.1, position=(24.0, 0.5, 0.0))
    assert [p.collision_id for p in twin.particles] == [p.collision_id for p in world.particles]
    assert [b.collision_id for b in twin.rigid_bodies] == [b.collision_id for b in world.rigid_bodies]
    world.step(TIME_STEP, n=10)
    twin.step(TIME_STEP, n=10)
    assert twin.to_bytes() == world.to_bytes(), how


def test_tangled_scene_exercises_the_pipeline_set_up():
    """The tangled scene only tests the copy of the collision set-up if it has contacts
    whose order depends on collision ids: several in one step, of both kinds."""
    world = tangled_world(tolvek.Method.IMPULSE)
    counts = []
    for _ in range(60):
        world.step(TIME_STEP)
        counts.append((len(world.particle_contacts), len(world.rigid_body_contacts)))
    assert max(c[0] for c in counts) >= 2 and max(c[1] for c in counts) >= 2
    ids = [p.collision_id for p in world.particles]
    assert ids != sorted(ids)


def test_copy_is_independent():
    world = reference_world(tolvek.Method.PENALTY)
    twin = world.copy()
    twin.particles[0].position = (9, 9, 9)
    twin.rigid_bodies[0].covariance[0, 0] = 1.0
    assert world.particles[0].position[0] == 0.0
    assert world.rigid_bodies[0].covariance[0, 0] == 1e-4
    assert twin.rigid_bodies[0].geometry is world.rigid_bodies[0].geometry


def test_geometries_travel_with_the_world():
    world = reference_world(tolvek.Method.IMPULSE)
    shared = world.rigid_bodies[0].geometry
    world.add_rigid_body(shared, tolvek.InertiaModel.TRIANGLE_MESH, position=(6.0, 0.5, 0.0))
    twin = pickle.loads(pickle.dumps(world))
    geometries = [body.geometry for body in twin.rigid_bodies]
    assert geometries[0] is geometries[2]  # one geometry, sent once
    assert np.array_equal(geometries[0].nodes, shared.nodes)
    assert geometries[1].name == "sphere"


def test_settings_survive_pickling():
    world = tolvek.World(method=tolvek.Method.UNSCENTED_IMPULSE, gravity_active=True, damping=0.25,
                         gravity=(1.0, -2.0, 3.0))
    world.ut_param = tolvek.UTParam(alpha=0.5, kappa=1.0)
    world._linearized_print = True
    world.collision_states = np.arange(8, dtype=np.float32).reshape(2, 4)
    twin = pickle.loads(pickle.dumps(world))
    assert (twin.method, twin.gravity_active, twin.damping, twin.ut_param, twin._linearized_print) == (
        world.method, True, np.float32(0.25), world.ut_param, True)
    assert np.array_equal(twin.gravity, world.gravity)
    assert np.array_equal(twin.collision_states, world.collision_states)


@pytest.mark.parametrize("damage", ["truncated", "magic", "version", "trailing"])
def test_bad_bytes_raise_value_error(damage):
    data = bytearray(reference_world(tolvek.Method.PENALTY).to_bytes())
    if damage == "truncated":
        data = data[: len(data) // 2]
    elif damage == "magic":
        data[0:4] = b"XXXX"
    elif damage == "version":
        data[4] += 1
    else:
        data += b"\0"
    with pytest.raises(ValueError, match="world bytes"):
        tolvek.World.from_bytes(bytes(data))


@pytest.mark.parametrize("method", METHODS, ids=str)
def test_pickles_load_in_cpp_and_step_as_in_python(method, tmp_path):
    """The bytes of a pickle are the C++ library's world format: the library alone loads
    them, and its steps match the package's bit for bit."""
    program = os.environ.get("TVK_REFERENCE_PROGRAM", "")
    if not program:
        pytest.skip("TVK_REFERENCE_PROGRAM is not set (ctest sets it)")
    world = tangled_world(method)
    world.step(TIME_STEP, n=10)
    (tmp_path / "world.tvkw").write_bytes(pickle.loads(pickle.dumps(world)).to_bytes())
    subprocess.run([program, "--step", str(tmp_path / "world.tvkw"), "30", str(float(TIME_STEP)),
                    str(tmp_path / "stepped.tvkw")], check=True)
    world.step(TIME_STEP, n=30)
    assert (tmp_path / "stepped.tvkw").read_bytes() == world.to_bytes()


def test_earlier_package_pickles_are_refused_clearly():
    earlier = b"TVKW" + (3).to_bytes(4, "little") + (0x01020304).to_bytes(4, "little") + bytes(40)
    with pytest.raises(ValueError, match="earlier format 3"):
        tolvek.World.from_bytes(earlier)
    with pytest.raises(ValueError, match="earlier format 3"):
        tolvek.Geometry.from_bytes(b"TVKG" + earlier[4:])
