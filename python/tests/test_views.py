"""numpy views write through to the world, keep it alive, and detach instead of dangling."""
import gc
import io

import numpy as np
import pytest

import tolvek


def small_world():
    world = tolvek.World(gravity_active=True)
    world.add_particle(0.2, position=(0, 1, 0), velocity=(1, 0, 0))
    world.add_particle(0.3, position=(2, 1, 0))
    world.add_rigid_body(tolvek.Geometry.box((0.2, 0.2, 0.2), 2), tolvek.InertiaModel.TRIANGLE_MESH,
                         position=(5, 1, 0))
    world.add_plane((0, 0, 0), (0, 1, 0))
    return world


def test_body_views_write_through_and_follow_steps():
    world = small_world()
    ball = world.particles[0]
    position = ball.position
    position[1] = 3.0
    assert world.particles.position[0, 1] == np.float32(3.0)
    world.step(0.01)
    assert position[1] == world.particles[0].position[1] == world.particles.position[0, 1] != np.float32(3.0)
    assert position.dtype == np.float32 and ball.covariance.dtype == np.float64
    assert not position.flags.owndata and position.flags.writeable


@pytest.mark.parametrize("field,shape", [("covariance", (6, 6)), ("angular_covariance", (6, 6)),
                                         ("state_covariance", (12, 12)),
                                         ("inverse_inertia_body", (3, 3))])
def test_matrix_views_are_plain_arrays_the_right_way_round(field, shape):
    """A matrix written through the list's view reads back the same through every body and
    through plain copies of the view (np.copy, np.save); only the raw memory shows the
    library's column-major order."""
    world = small_world()
    world.add_rigid_body(world.rigid_bodies[0].geometry, tolvek.InertiaModel.BOUNDING_BOX)
    matrix = np.arange(np.prod(shape), dtype=np.float64).reshape(shape)  # not symmetric
    setattr(world.rigid_bodies, field, matrix)  # both bodies
    view = getattr(world.rigid_bodies, field)
    assert type(view) is np.ndarray and view.shape == (2,) + shape
    for body in world.rigid_bodies:
        assert type(getattr(body, field)) is np.ndarray
        assert np.array_equal(getattr(body, field), matrix)
    buffer = io.BytesIO()
    np.save(buffer, view)
    buffer.seek(0)
    assert np.array_equal(np.load(buffer), view) and np.array_equal(np.copy(view), view)
    assert getattr(world.rigid_bodies[0], field).flags.f_contiguous  # the library's order
    getattr(world.rigid_bodies[1], field)[0, 1] = -1.0
    assert view[1, 0, 1] == -1.0 and view[0, 0, 1] == 1.0


def test_assigning_an_attribute_writes_into_the_world():
    world = small_world()
    ball = world.particles[0]
    ball.velocity = (0.5, 0.25, 0)
    ball.covariance = 0.01  # broadcast, as view[...] = value
    world.gravity = (0, -1, 0)
    world.particles.radius = (0.5, 0.75)
    world.planes.normal = (0, 0, 1)
    assert np.array_equal(world.particles.velocity[0], [0.5, 0.25, 0])
    assert np.all(world.particles.covariance[0] == 0.01)
    assert [p.radius for p in world.particles] == [0.5, 0.75]
    assert np.array_equal(world.planes[0].normal, [0, 0, 1])
    assert world.gravity[1] == -1
    with pytest.raises(ValueError):
        ball.position = (1, 2)


def test_a_view_keeps_its_world_alive():
    world = small_world()
    covariance = world.particles[1].covariance
    records = world.rigid_bodies.position
    normal = world.planes[0].normal
    gravity = world.gravity
    world.particles[1].covariance[2, 2] = 7.0
    del world
    gc.collect()
    assert covariance[2, 2] == 7.0
    covariance[0, 0] = 1.0  # still the world's memory
    assert records[0, 0] == 5.0 and gravity[1] == np.float32(-9.81) and normal[1] == 1.0


KINDS = {
    "particles": (lambda w: w.particles, lambda w: w.add_particle(0.1), lambda w: w.remove_particle(0)),
    "rigid bodies": (lambda w: w.rigid_bodies,
                     lambda w: w.add_rigid_body(tolvek.Geometry.sphere(0.1), tolvek.InertiaModel.BOUNDING_BOX),
                     lambda w: w.remove_rigid_body(0)),
    "planes": (lambda w: w.planes, lambda w: w.add_plane((0, 5, 0), (1, 0, 0)), lambda w: w.remove_plane(0)),
}


@pytest.mark.parametrize("change", ["add", "remove"])
@pytest.mark.parametrize("kind", KINDS)
def test_adding_or_removing_detaches_old_views(kind, change):
    world = small_world()
    items, add, remove = KINDS[kind]
    add(world)  # two of each kind
    old_one = getattr(items(world)[0], "point" if kind == "planes" else "position")
    old_all = getattr(items(world), "point" if kind == "planes" else "position")
    before = old_all.copy()
    if change == "add":
        for _ in range(50):  # the storage would move more than once
            add(world)
    else:
        remove(world)  # the last one moves into slot 0
    old_one[0] = 42.0  # safe, but no longer reaches the world
    old_all[:, 2] = 9.0
    now = getattr(items(world), "point" if kind == "planes" else "position")
    assert now[0, 0] != 42.0 and not np.any(now[:, 2] == 9.0)
    before[0, 0], before[:, 2] = 42.0, 9.0  # both old views show the same detached records
    assert np.array_equal(old_all, before)
    now[0, 0] = 42.0  # a new view does
    assert getattr(items(world)[0], "point" if kind == "planes" else "position")[0] == 42.0


def test_body_objects_name_slots():
    world = small_world()
    first, last = world.particles[0], world.particles[1]
    world.remove_particle(0)  # the last particle moves into slot 0
    assert first.radius == np.float32(0.3) and first == world.particles[0]
    with pytest.raises(IndexError):
        last.position  # slot 1 no longer exists
    with pytest.raises(IndexError):
        world.particles[1]


def test_geometry_is_kept_alive_and_read_only():
    world = tolvek.World()
    body = world.add_rigid_body(tolvek.Geometry.box((0.3, 0.2, 0.1), 3), tolvek.InertiaModel.TRIANGLE_MESH)
    points = body.geometry.points
    gc.collect()
    assert points.shape == (8, 3) and not points.flags.writeable
    assert np.array_equal(body.geometry.bbox[1], np.array([0.3, 0.2, 0.1], np.float32))
    world.step(0.01, n=3)
    with pytest.raises(ValueError):
        points[0, 0] = 1.0


def test_contacts_are_copies_of_the_latest_step():
    world = tolvek.World()
    world.add_particle(0.5, position=(0, 0, 0))
    world.add_particle(0.25, position=(0.6, 0, 0))
    world.step(0.01)
    contacts = world.particle_contacts
    assert contacts.dtype == tolvek.contact_dtype and len(contacts) == 1
    contact = contacts[0]
    assert (contact["body_a"], contact["body_b"]) == (0, 1)
    assert np.isclose(contact["depth"], 0.75 - 0.6, atol=1e-6)
    assert np.allclose(contact["normal"], [1, 0, 0])
    world.particles[1].position = (5, 0, 0)
    world.step(0.01)
    assert len(world.particle_contacts) == 0 and len(contacts) == 1
