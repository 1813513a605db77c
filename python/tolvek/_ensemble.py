"""Monte-Carlo ensembles of a world: tolvek.Ensemble, its targets and its results."""
import hashlib
import numbers
from typing import NamedTuple, Optional

import numpy as np

from ._core import EnsemblePartial, Method, World, _EnsembleCore

_CONTACT_LAWS = (Method.PENALTY, Method.IMPULSE)
_BODY_KINDS = ("particle", "rigid_body")

end_state_dtype = np.dtype([("position", "<f4", 3), ("velocity", "<f4", 3),
                            ("orientation", "<f4", 4), ("angular_velocity", "<f4", 3)])
"""One body's end state in one member (Ensemble.keep_end_states): world frame, orientation
as quaternion (x, y, z, w); particles carry the identity orientation and zero angular velocity."""


class Box(NamedTuple):
    """A target box of an ensemble, world frame (m). A particle overlaps it when its centre lies
    in the box grown by its radius on every side; a rigid body when one of its leaf spheres
    does (the event of the collision_probability_box queries)."""

    low: tuple
    high: tuple


class Sphere(NamedTuple):
    """A target sphere of an ensemble, world frame (m). A particle overlaps it when its centre
    lies within the sum of the radii of the centre; a rigid body when one of its leaf spheres
    does (the event of the collision_probability_sphere queries)."""

    centre: tuple
    radius: float


def _count(name, value, low, high):
    """An integer argument in [low, high], else ValueError naming it (TypeError for a non-integer)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {value!r}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be between {low} and {high}, got {value}")
    return int(value)


def _vector(name, value):
    vector = np.asarray(value, dtype=np.float64)
    if vector.shape != (3,) or not np.isfinite(vector).all():
        raise ValueError(f"{name} must be three finite numbers, got {value!r}")
    return tuple(float(v) for v in vector)


def _target(target):
    """The target with its numbers checked and made plain floats."""
    if isinstance(target, Box):
        return Box(_vector("Box.low", target.low), _vector("Box.high", target.high))
    if isinstance(target, Sphere):
        radius = float(target.radius)
        if not np.isfinite(radius) or radius < 0:
            raise ValueError(f"Sphere.radius must be finite and not negative, got {target.radius!r}")
        return Sphere(_vector("Sphere.centre", target.centre), radius)
    raise TypeError(f"a target must be a tolvek.Box or tolvek.Sphere, got {target!r}")


def _body(body):
    """('particle', i) or ('rigid_body', i) from such a pair or a body object of the world."""
    kind = getattr(type(body), "__name__", "")
    if kind in ("Particle", "RigidBody") and hasattr(body, "index"):
        return ("particle" if kind == "Particle" else "rigid_body", int(body.index))
    if isinstance(body, tuple) and len(body) == 2 and body[0] in _BODY_KINDS:
        return (body[0], _count("trajectory body index", body[1], 0, 2**32 - 1))
    raise ValueError(f"a trajectory body must be ('particle', i), ('rigid_body', i) or a body of the world, "
                     f"got {body!r}")


class BodyStatistics:
    """Sample statistics of bodies over the members, as float64 arrays with a leading shape
    `lead` ((bodies,) at the end; (trajectory steps, trajectory bodies) along the way).
    Covariances have divisor members − 1.

    body_kind        lead, int8: 0 particle, 1 rigid body
    body_index       lead, uint32: the body's index among its kind
    mean_position    lead + (3,), m
    mean_velocity    lead + (3,), m/s
    covariance       lead + (6, 6): of (position, velocity), as a body's ``covariance``
    mean_orientation lead + (4,): quaternion (x, y, z, w), identity for particles
    mean_angular_velocity  lead + (3,), rad/s
    angular_covariance     lead + (6, 6): of (orientation error, angular velocity), as a rigid
                     body's ``angular_covariance``; the orientation error is the rotation vector
                     δθ of q = q̄ ⊗ exp(δθ / 2) in the body frame of the mean orientation q̄.
    """

    __slots__ = ("body_kind", "body_index", "mean_position", "mean_velocity", "covariance",
                 "mean_orientation", "mean_angular_velocity", "angular_covariance")

    def __init__(self, arrays):
        for name in self.__slots__:
            setattr(self, name, arrays[name])

    def position_covariance(self):
        """The position blocks, lead + (3, 3) (a view)."""
        return self.covariance[..., :3, :3]

    def __repr__(self):
        return f"<tolvek.BodyStatistics of shape {self.body_kind.shape}>"


class EnsembleResult:
    """What an ensemble computed (Ensemble.run, Ensemble.finalize, tolvek.dask.run).

    members          the number of members
    bodies           BodyStatistics of every body at the end, particles in index order, then
                     rigid bodies: ``result.bodies.mean_position[k]`` is body k's
    trajectory_steps steps after which trajectory statistics were taken: 0, k, 2k, ...
    trajectory       BodyStatistics of shape (len(trajectory_steps), trajectory bodies)
    overlap_hits     (targets, bodies) uint64: members whose body ended overlapping the target
    overlap_share    (targets, bodies) float64: overlap_hits / members
    overlap_interval (targets, bodies, 2) float64: the 95 % Wilson score interval (lower,
                     upper) of each overlap probability
    end_states       with keep_end_states: a (members, bodies) array of dtype
                     tolvek.end_state_dtype (position, velocity, orientation, angular_velocity,
                     float32), else None
    """

    __slots__ = ("members", "bodies", "trajectory_steps", "trajectory", "overlap_hits",
                 "overlap_share", "overlap_interval", "end_states")

    def __init__(self, arrays):
        self.members = int(arrays["members"])
        self.bodies = BodyStatistics(arrays["bodies"])
        self.trajectory_steps = arrays["trajectory_steps"]
        self.trajectory = BodyStatistics(arrays["trajectory"])
        self.overlap_hits = arrays["overlap_hits"]
        self.overlap_share = arrays["overlap_share"]
        self.overlap_interval = arrays["overlap_interval"]
        floats = arrays["end_states"]
        self.end_states = None if floats is None else floats.view(end_state_dtype)[..., 0]

    def __repr__(self):
        return (f"<tolvek.EnsembleResult: {self.members} members, {len(self.bodies.body_kind)} bodies, "
                f"{self.overlap_share.shape[0]} targets>")


class Ensemble:
    """A Monte-Carlo ensemble of a world: `members` copies of it, each started from a state
    drawn from the bodies' covariances, stepped `steps` times by `dt` with the plain step of
    `contact_law`, and summarised into means, covariances and the shares of members that end
    overlapping target regions.

        >>> ensemble = tolvek.Ensemble(world, members=10_000, steps=200, dt=0.01,
        ...                            targets=[tolvek.Box((4.4, 0, -0.5), (4.65, 0.3, 0.5))])
        >>> result = ensemble.run()                  # all cores; the GIL is released
        >>> result.bodies.mean_position[0]           # where particle 0 ends, on average
        >>> result.bodies.covariance[0]              # the (6, 6) covariance of its state
        >>> result.overlap_interval[0, 0]            # 95 % interval of P(it ends in the box)

    The world is copied (it may change afterwards): its records give each body's mean start
    state; ``covariance`` and, for rigid bodies, ``angular_covariance`` the start distribution
    N(mean, covariance), independently per body (singular covariances work; orientations are
    perturbed through the body-frame rotation vector).

    Keywords (all but `world` by keyword):
        members          number of members, at least 1
        steps            steps per member (0: the start distribution itself)
        dt               step length (s), finite and positive
        contact_law      tolvek.Method.PENALTY or tolvek.Method.IMPULSE
        seed             root of every member's random numbers (0 ≤ seed < 2**64)
        block_size       members per block, the unit of scheduling and of the merge tree; part
                         of the request because it fixes the order of the sums
        targets          tolvek.Box and tolvek.Sphere regions; overlaps are counted at the end
        trajectory_every statistics also at step 0 and after every k-th step (0: none)
        trajectory_bodies the bodies of those statistics, as ('particle', i), ('rigid_body', i)
                         or body objects; None for every body
        keep_end_states  keep every member's end state (EnsembleResult.end_states)

    Determinism. Results depend on the world and these keywords alone, bit for bit: the same for
    any number of threads, for any split of the blocks into ranges whose partial results are
    merged (run_blocks, EnsemblePartial.merge, finalize), on a Dask cluster (tolvek.dask.run),
    and equal to the C++ library's tvk::Ensemble. Member k's random numbers depend on (seed, k).

    An Ensemble pickles as its world and keywords (so it can be sent to worker processes);
    ValueError for arguments out of range, with the library's message where it checks them.
    """

    def __init__(self, world, *, members=1000, steps=100, dt=0.01, contact_law=Method.PENALTY,
                 seed=1, block_size=64, targets=(), trajectory_every=0, trajectory_bodies=None,
                 keep_end_states=False):
        if not isinstance(world, World):
            raise TypeError(f"world must be a tolvek.World, got {type(world).__name__}")
        if not isinstance(contact_law, Method) or contact_law not in _CONTACT_LAWS:
            raise ValueError(f"contact_law must be Method.PENALTY or Method.IMPULSE, got {contact_law!r}")
        dt = float(dt)
        if not (np.isfinite(dt) and dt > 0):
            raise ValueError(f"dt must be finite and positive, got {dt!r}")
        self._request = dict(
            members=_count("members", members, 1, 2**52),
            steps=_count("steps", steps, 0, 2**32 - 1),
            dt=dt,
            contact_law=contact_law,
            seed=_count("seed", seed, 0, 2**64 - 1),
            block_size=_count("block_size", block_size, 1, 2**32 - 1),
            targets=tuple(_target(t) for t in targets),
            trajectory_every=_count("trajectory_every", trajectory_every, 0, 2**32 - 1),
            trajectory_bodies=None if trajectory_bodies is None else tuple(_body(b) for b in trajectory_bodies),
            keep_end_states=bool(keep_end_states),
        )
        request = dict(self._request)
        request["targets"] = [("box" if isinstance(t, Box) else "sphere",) + tuple(t) for t in request["targets"]]
        request["trajectory_bodies"] = list(request["trajectory_bodies"] or ())
        self._world = world.copy()
        self._core = _EnsembleCore(self._world, **request)
        self._token = None

    # --- What it is ---------------------------------------------------------------------------

    @property
    def world(self):
        """A copy of the template world (changing it changes nothing here)."""
        return self._world.copy()

    @property
    def request(self):
        """The keywords of the ensemble, as a dict."""
        return dict(self._request)

    @property
    def members(self):
        return self._request["members"]

    @property
    def block_count(self):
        """⌈members / block_size⌉: the blocks run_blocks() takes ranges of."""
        return self._core.block_count

    @property
    def stepper(self):
        """'batched' where the world lets the members of a block be stepped in lock-step, one
        per lane of a SIMD batch, else 'plain' (member by member; see plain_stepper_reason).
        Both give the same bits; while the debug store records contacts, runs are plain."""
        return self._core.stepper

    @property
    def plain_stepper_reason(self):
        """Why the members are stepped one by one where stepper is 'plain'; '' where batched."""
        return self._core.plain_stepper_reason

    # --- Running ------------------------------------------------------------------------------

    def run(self, *, threads=None, progress=None):
        """Runs every member and returns the EnsembleResult.

        threads   worker threads (None or 0: every core); never changes the results
        progress  progress(done, total), called on this thread after each finished block with
                  the members finished so far; an exception it raises abandons the run.
        The GIL is released while C++ runs (taken back only for `progress` and Ctrl-C)."""
        return self.finalize(self.run_blocks(0, self.block_count, threads=threads, progress=progress))

    def run_blocks(self, first, end, *, threads=None, progress=None):
        """Draws, steps and summarises the members of blocks [first, end) and returns their
        EnsemblePartial, to be merged with the partials of the other blocks and finalised."""
        threads = 0 if threads is None else _count("threads", threads, 0, 2**16)
        first = _count("first", first, 0, self.block_count)
        end = _count("end", end, 0, self.block_count)
        return self._core.run_blocks(first, end, threads, progress)

    def finalize(self, partial):
        """The EnsembleResult of an EnsemblePartial that holds every block of this ensemble
        (ValueError for one of another ensemble or with blocks missing)."""
        if not isinstance(partial, EnsemblePartial):
            raise TypeError(f"finalize() needs a tolvek.EnsemblePartial, got {type(partial).__name__}")
        return EnsembleResult(self._core.finalize(partial))

    # --- Pickling and Dask --------------------------------------------------------------------

    def __reduce__(self):
        return (_rebuild, (self._world, self._request))

    def __dask_tokenize__(self):
        """A token from the world's bytes and the keywords: equal ensembles get equal task keys."""
        if self._token is None:
            digest = hashlib.sha256(self._world.to_bytes())
            digest.update(repr(sorted((k, _plain(v)) for k, v in self._request.items())).encode())
            self._token = digest.hexdigest()
        return ("tolvek.Ensemble", self._token)

    def __repr__(self):
        r = self._request
        return (f"<tolvek.Ensemble: {r['members']} members × {r['steps']} steps of dt {r['dt']}, "
                f"{r['contact_law'].name}, seed {r['seed']}, {self.block_count} blocks>")


def _plain(value):
    if isinstance(value, Method):
        return int(value)
    if isinstance(value, tuple):
        return tuple(_plain(v) for v in value)
    return value


def _rebuild(world, request):
    return Ensemble(world, **request)


def run_ensemble(world, *, threads=None, progress=None, **request):
    """Ensemble(world, **request).run(threads=threads, progress=progress) in one call."""
    return Ensemble(world, **request).run(threads=threads, progress=progress)


__all__ = ["Box", "BodyStatistics", "Ensemble", "EnsembleResult", "Sphere", "end_state_dtype",
           "run_ensemble"]
