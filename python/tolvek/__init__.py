"""TolvekPhysics from Python: worlds of particles, rigid bodies and planes whose bodies carry
covariances of their state, stepped by the C++ library with bit-for-bit the same results.

Start with ``help(tolvek.World)``. The package holds:

- World: the simulated world; its bodies as objects (``world.particles[i]``,
  ``world.rigid_bodies[i]``, ``world.planes[i]``) and every record's field at once as a numpy
  view (``world.particles.covariance``, shape (n, 6, 6));
- Particle, RigidBody, Plane: the bodies of a world, and their lists ParticleList,
  RigidBodyList, PlaneList; BodyKind names a body's kind (a body is its object or a
  ``(kind, index)`` pair);
- Geometry: collision geometries (``Geometry.box``, ``Geometry.sphere``, ``Geometry.from_obj``,
  ``Geometry.from_sphere_packing``);
- Method, InertiaModel, Algorithm, DetectionLevel: enumerations; UTParam: the unscented
  transform's parameters; contact_law(): the plain method a method resolves contacts with;
- Ensemble: Monte-Carlo ensembles of a world run by the C++ runner on all cores (``help(tolvek.Ensemble)``),
  with targets Box and Sphere, results EnsembleResult (numpy arrays) and EnsemblePartial (the
  mergeable statistics of some blocks, which travel between processes); run_ensemble() in one call;
- SaltationPropagator, MixturePropagator: the contact-aware propagators (one Gaussian per body
  through the saltation-corrected linearisation; Gaussian mixtures split at contacts), with
  BodyStatus, a tracked body's diverged mark;
- tolvek.dask (imported on its own): ensembles on a Dask cluster, bit for bit the local results;
- tolvek.estimate (imported on its own): estimates with error bars (quasi-random ensembles, the
  linearisation as a control variate, stopping at a requested precision), also on Dask;
- tolvek.plot (imported on its own): a run as an interactive 3D picture in one HTML file;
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
    MixturePropagator,
    Particle,
    ParticleList,
    Plane,
    PlaneList,
    RigidBody,
    RigidBodyList,
    SaltationPropagator,
    UTParam,
    World,
    contact_dtype,
    covariance_of_spread,
    spread_of_covariance,
)
from ._ensemble import (Body, BodyStatistics, Box, Ensemble, EnsembleResult, Sphere, Target, body_pair,
                        contact_law, end_state_dtype, run_ensemble)
from ._records import BodyKind, BodyStatus, StateFault

__all__ = [
    "Algorithm",
    "Body",
    "BodyKind",
    "BodyStatistics",
    "BodyStatus",
    "Box",
    "CollisionError",
    "DetectionLevel",
    "Ensemble",
    "EnsemblePartial",
    "EnsembleResult",
    "Geometry",
    "InertiaModel",
    "Method",
    "MixturePropagator",
    "Particle",
    "ParticleList",
    "Plane",
    "PlaneList",
    "RigidBody",
    "RigidBodyList",
    "SaltationPropagator",
    "Sphere",
    "StateFault",
    "Target",
    "UTParam",
    "World",
    "body_pair",
    "contact_dtype",
    "contact_law",
    "covariance_of_spread",
    "end_state_dtype",
    "run_ensemble",
    "spread_of_covariance",
]
