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
- Ensemble: Monte-Carlo ensembles of a world run by the C++ runner on all cores (``help(tolvek.Ensemble)``),
  with targets Box and Sphere, results EnsembleResult (numpy arrays) and EnsemblePartial (the
  mergeable statistics of some blocks, which travel between processes); run_ensemble() in one call;
- tolvek.dask (imported on its own): ensembles on a Dask cluster, bit for bit the local results;
- tolvek.estimate (imported on its own): estimates with error bars (quasi-random ensembles, the
  linearisation as a control variate, stopping at a requested precision), also on Dask;
- covariance_of_spread, spread_of_covariance: between the spread methods' matrices and covariances;
- CollisionError: errors of the collision library (a RuntimeError).
"""
from ._core import (
    Algorithm,
    CollisionError,
    DetectionLevel,
    EnsemblePartial,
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
    covariance_of_spread,
    particle_dtype,
    rigid_body_dtype,
    spread_of_covariance,
    worlds_step_concurrently,
)
from ._ensemble import (BodyStatistics, Box, Ensemble, EnsembleResult, Sphere, end_state_dtype,
                        run_ensemble)
from ._records import RecordArray, StateFault

__all__ = [
    "Algorithm",
    "BodyStatistics",
    "Box",
    "CollisionError",
    "DetectionLevel",
    "Ensemble",
    "EnsemblePartial",
    "EnsembleResult",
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
    "Sphere",
    "StateFault",
    "UTParam",
    "World",
    "contact_dtype",
    "covariance_of_spread",
    "end_state_dtype",
    "particle_dtype",
    "rigid_body_dtype",
    "run_ensemble",
    "spread_of_covariance",
    "worlds_step_concurrently",
]
