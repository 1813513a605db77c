"""Scenes the tests share. reference_world() is the scene of reference/ReferenceScene.cpp."""
import numpy as np

import tolvek

TIME_STEP = np.float32(0.005)
STEP_COUNT = 60

# The probability queries of the reference run: (low, high) boxes and (center, radius) balls.
PARTICLE_BOX = ((0.35, 0.0, -0.5), (1.0, 1.0, 0.5))
PARTICLE_BALL = ((0.15, 0.47, 0.0), 0.05)
BODY_BOX = ((2.8, 0.0, -0.5), (3.4, 0.6, 0.5))
BODY_BALL = ((3.3, 0.4, 0.0), 0.3)


def diagonal(*values):
    return np.diag(np.array(values, dtype=np.float64))


def reference_world(method):
    """Three particles (one fixed), a floor, a box and a ball, gravity on."""
    world = tolvek.World(method=method, gravity_active=True)
    world.add_particle(0.2, inverse_mass=1.0, position=(0.0, 0.5, 0.0), velocity=(2.0, 0.3, 0.0),
                       covariance=diagonal(4e-4, 4e-4, 1e-4, 2.5e-3, 2.5e-3, 1e-3),
                       position_uncertainty=0.05)
    world.add_particle(0.25, inverse_mass=1.0, position=(0.8, 0.55, 0.05), velocity=(-1.0, 0.0, 0.0),
                       covariance=diagonal(9e-4, 1e-4, 1e-4, 1e-3, 1e-3, 1e-3))
    world.add_particle(0.3, inverse_mass=0.0, position=(1.5, 0.35, 0.0))
    world.add_plane((0, 0, 0), (0, 1, 0))
    box = tolvek.Geometry.box((0.2, 0.2, 0.2), 4)
    ball = tolvek.Geometry.sphere(0.25, 6)
    world.add_rigid_body(box, tolvek.InertiaModel.TRIANGLE_MESH, inverse_mass=0.5,
                         position=(3.0, 0.45, 0.0), velocity=(1.0, 0.0, 0.0),
                         angular_velocity=(0.0, 0.0, 0.5),
                         covariance=diagonal(1e-4, 1e-4, 1e-4, 1e-3, 1e-3, 1e-3),
                         angular_covariance=diagonal(1e-3, 1e-3, 1e-3, 1e-2, 1e-2, 1e-2),
                         state_covariance=1e-4 * np.eye(12), position_uncertainty=0.03)
    world.add_rigid_body(ball, tolvek.InertiaModel.TRIANGLE_MESH, inverse_mass=0.5,
                         position=(3.6, 0.5, 0.02), velocity=(-1.0, 0.0, 0.0),
                         covariance=diagonal(2e-4, 2e-4, 2e-4, 2e-3, 2e-3, 2e-3),
                         state_covariance=2e-4 * np.eye(12))
    return world


def tangled_world(method):
    """The reference scene after changes that make collision ids differ from body indices
    and reuse the ids of removed bodies: a body added without collision and registered
    later, removals, a pair switched off, a body switched off."""
    world = reference_world(method)
    world.add_rigid_body(tolvek.Geometry.sphere(0.2), tolvek.InertiaModel.BOUNDING_BOX,
                         collidable=False, position=(3.3, 0.6, 0.0))  # touches the box and the ball
    # Two particles that touch particle 0 from the start; the one added later moves into
    # the slot freed below the other, so index order and collision-id order differ.
    world.add_particle(0.1, position=(9.0, 0.5, 0.0))
    world.add_particle(0.15, inverse_mass=1.0, position=(-0.3, 0.5, 0.0), velocity=(0.5, 0.0, 0.0))
    world.add_particle(0.15, inverse_mass=1.0, position=(0.3, 0.52, 0.0), velocity=(-0.5, 0.0, 0.0))
    world.remove_particle(3)
    world.register_new()
    world.add_rigid_body(tolvek.Geometry.box((0.1, 0.1, 0.1), 2), tolvek.InertiaModel.TRIANGLE_MESH,
                         register_pairs=False, position=(2.75, 0.45, 0.0))  # overlaps the box
    world.watch_pair(0, 3)
    world.watch_pair(0, 1, enabled=False)
    world.watch_pair(1, 0)
    world.watch_pair(1, 2, enabled=False)
    world.rigid_bodies[2].collision_active = False
    world.rigid_bodies[2].collision_active = True
    world.add_rigid_body(tolvek.Geometry.sphere(0.1), tolvek.InertiaModel.BOUNDING_BOX,
                         position=(5.0, 0.5, 0.0))
    world.rigid_bodies[4].collision_active = False
    world.add_rigid_body(tolvek.Geometry.sphere(0.12), tolvek.InertiaModel.BOUNDING_BOX,
                         position=(7.0, 0.5, 0.0))
    world.remove_rigid_body(4)
    return world
