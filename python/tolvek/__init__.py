"""TolvekPhysics from Python: worlds of particles, rigid bodies and planes whose bodies carry
covariances of their state, stepped by the C++ library with bit-for-bit the same results.

Start with ``help(tolvek.World)``. The package holds:

- World: the simulated world; bodies as objects (``world.particles[i]``, ``world.bodies[i]``)
  and as structured numpy views of all records (``world.particle_array``);
- Particle, RigidBody, Plane: the bodies of a world;
- Geometry: collision geometries (``Geometry.box``, ``Geometry.sphere``, ``Geometry.from_obj``,
  ``Geometry.from_sphere_packing``);
- Method, InertiaModel, Algorithm, DetectionLevel: enumerations; UTParam: the unscented
  transform's parameters;
- CollisionError: errors of the collision library (a RuntimeError).
"""
from ._core import (
    Algorithm,
    CollisionError,
    DetectionLevel,
    Geometry,
    InertiaModel,
    Method,
    Particle,
    ParticleList,
    Plane,
    PlaneList,
    RigidBody,
    RigidBodyList,
    UTParam,
    World,
    contact_dtype,
    particle_dtype,
    rigid_body_dtype,
    worlds_step_concurrently,
)
from ._records import RecordArray

__all__ = [
    "Algorithm",
    "CollisionError",
    "DetectionLevel",
    "Geometry",
    "InertiaModel",
    "Method",
    "Particle",
    "ParticleList",
    "Plane",
    "PlaneList",
    "RecordArray",
    "RigidBody",
    "RigidBodyList",
    "UTParam",
    "World",
    "contact_dtype",
    "particle_dtype",
    "rigid_body_dtype",
    "worlds_step_concurrently",
]
