"""Monte-Carlo ensembles of a world: tolvek.Ensemble, its targets and its results."""
import hashlib
import math
import numbers
import operator
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, Optional, SupportsFloat, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._core import EnsemblePartial, Method, Particle, RigidBody, World, _EnsembleCore
from ._records import BodyKind

Body = Union[Particle, RigidBody, Tuple[BodyKind, SupportsIndex]]
"""A body: its object, or a (tolvek.BodyKind, index) pair."""
Progress = Callable[[int, int], object]
"""progress(done, total): members finished so far, of all members of the call."""

# The plain step whose contacts each method resolves: the contact law of an ensemble of a
# world with that method.
_CONTACT_LAW = {
    Method.PENALTY: Method.PENALTY,
    Method.PENALTY_SPREAD: Method.PENALTY,
    Method.PENALTY_LINEARIZED: Method.PENALTY,
    Method.PENALTY_SAMPLED: Method.PENALTY,
    Method.UNSCENTED_PENALTY: Method.PENALTY,
    Method.LINEARIZED_GLOBAL: Method.PENALTY,
    Method.IMPULSE: Method.IMPULSE,
    Method.IMPULSE_SPREAD: Method.IMPULSE,
    Method.IMPULSE_LINEARIZED: Method.IMPULSE,
    Method.UNSCENTED_IMPULSE: Method.IMPULSE,
}

end_state_dtype = np.dtype([("position", "<f4", 3), ("velocity", "<f4", 3),
                            ("orientation", "<f4", 4), ("angular_velocity", "<f4", 3)])
"""One body's end state in one member (Ensemble.keep_end_states): world frame, orientation
as quaternion (x, y, z, w); particles carry the identity orientation and zero angular velocity."""


def contact_law(method: Method) -> Method:
    """The plain method (PENALTY or IMPULSE) whose contacts `method` resolves."""
    return _CONTACT_LAW[method]


def _vector(name: str, value: Any) -> Tuple[float, float, float]:
    vector = np.asarray(value, dtype=np.float64)
    if vector.shape != (3,) or not np.isfinite(vector).all():
        raise ValueError(f"{name} must be three finite numbers, got {value!r}")
    return (float(vector[0]), float(vector[1]), float(vector[2]))


@dataclass(frozen=True)
class Box:
    """A target box of an ensemble, world frame (m): a hashable value of plain floats. A
    particle overlaps it when its center lies in the box grown by its radius on every side;
    a rigid body when one of its leaf spheres does (the event of the
    collision_probability_box queries)."""

    low: Tuple[float, float, float]
    high: Tuple[float, float, float]

    def __init__(self, low: npt.ArrayLike, high: npt.ArrayLike) -> None:
        object.__setattr__(self, "low", _vector("Box.low", low))
        object.__setattr__(self, "high", _vector("Box.high", high))


@dataclass(frozen=True)
class Sphere:
    """A target sphere of an ensemble, world frame (m): a hashable value of plain floats. A
    particle overlaps it when its center lies within the sum of the radii of the center; a
    rigid body when one of its leaf spheres does (the event of the
    collision_probability_sphere queries)."""

    center: Tuple[float, float, float]
    radius: float

    def __init__(self, center: npt.ArrayLike, radius: SupportsFloat) -> None:
        object.__setattr__(self, "center", _vector("Sphere.center", center))
        value = float(radius)
        if not math.isfinite(value) or value < 0:
            raise ValueError(f"Sphere.radius must be finite and not negative, got {radius!r}")
        object.__setattr__(self, "radius", value)


Target = Union[Box, Sphere]


def _count(name: str, value: Any, low: int, high: int) -> int:
    """An integer argument (Python or numpy) in [low, high], else ValueError naming it
    (TypeError for a non-integer)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {value!r}")
    number = operator.index(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be between {low} and {high}, got {number}")
    return number


def body_pair(body: Body) -> Tuple[BodyKind, int]:
    """The (tolvek.BodyKind, index) pair of a body given as its object or as such a pair
    (ValueError otherwise)."""
    if isinstance(body, (Particle, RigidBody)):
        return (body.kind, body.index)
    if isinstance(body, tuple) and len(body) == 2 and isinstance(body[0], BodyKind):
        return (body[0], _count("body index", body[1], 0, 2**32 - 1))
    if isinstance(body, tuple) and len(body) == 2 and body[0] in ("particle", "rigid_body"):
        raise ValueError(f"a body is named by a (tolvek.BodyKind, index) pair: ({body[0]!r}, i) is "
                         f"(tolvek.BodyKind.{str(body[0]).upper()}, i)")
    raise ValueError(f"a body is a tolvek.Particle, a tolvek.RigidBody or a (tolvek.BodyKind, index) pair, "
                     f"got {body!r}")


class BodyStatistics:
    """Sample statistics of bodies over the members, as float64 arrays with a leading shape
    `lead` ((bodies,) at the end; (trajectory steps, trajectory bodies) along the way).
    Covariances have divisor members − 1.

    kind             lead, int8: the bodies' tolvek.BodyKind values
    index            lead, uint32: the body's index among its kind
    mean_position    lead + (3,), m
    mean_velocity    lead + (3,), m/s
    covariance       lead + (6, 6): of (position, velocity), as a body's ``covariance``
    mean_orientation lead + (4,): quaternion (x, y, z, w), identity for particles
    mean_angular_velocity  lead + (3,), rad/s
    angular_covariance     lead + (6, 6): of (orientation error, angular velocity), as a rigid
                     body's ``angular_covariance``; the orientation error is the rotation vector
                     δθ of q = q̄ ⊗ exp(δθ / 2) in the body frame of the mean orientation q̄.
    """

    __slots__ = ("kind", "index", "mean_position", "mean_velocity", "covariance",
                 "mean_orientation", "mean_angular_velocity", "angular_covariance")

    kind: "npt.NDArray[np.int8]"
    index: "npt.NDArray[np.uint32]"
    mean_position: "npt.NDArray[np.float64]"
    mean_velocity: "npt.NDArray[np.float64]"
    covariance: "npt.NDArray[np.float64]"
    mean_orientation: "npt.NDArray[np.float64]"
    mean_angular_velocity: "npt.NDArray[np.float64]"
    angular_covariance: "npt.NDArray[np.float64]"

    def __init__(self, arrays: Dict[str, Any]) -> None:
        for name in self.__slots__:
            setattr(self, name, arrays[name])

    def position_covariance(self) -> "npt.NDArray[np.float64]":
        """The position blocks, lead + (3, 3) (a view)."""
        return self.covariance[..., :3, :3]

    def __repr__(self) -> str:
        return f"<tolvek.BodyStatistics of shape {self.kind.shape}>"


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

    members: int
    bodies: BodyStatistics
    trajectory_steps: "npt.NDArray[np.uint32]"
    trajectory: BodyStatistics
    overlap_hits: "npt.NDArray[np.uint64]"
    overlap_share: "npt.NDArray[np.float64]"
    overlap_interval: "npt.NDArray[np.float64]"
    end_states: Optional["npt.NDArray[np.void]"]

    def __init__(self, arrays: Dict[str, Any]) -> None:
        self.members = int(arrays["members"])
        self.bodies = BodyStatistics(arrays["bodies"])
        self.trajectory_steps = arrays["trajectory_steps"]
        self.trajectory = BodyStatistics(arrays["trajectory"])
        self.overlap_hits = arrays["overlap_hits"]
        self.overlap_share = arrays["overlap_share"]
        self.overlap_interval = arrays["overlap_interval"]
        floats = arrays["end_states"]
        self.end_states = None if floats is None else floats.view(end_state_dtype)[..., 0]

    def __repr__(self) -> str:
        return (f"<tolvek.EnsembleResult: {self.members} members, {len(self.bodies.kind)} bodies, "
                f"{self.overlap_share.shape[0]} targets>")


class Ensemble:
    """A Monte-Carlo ensemble of a world: `members` copies of it, each started from a state
    drawn from the bodies' covariances, stepped `steps` times by `dt` with the plain step of
    the contact law `method`, and summarised into means, covariances and the shares of
    members that end overlapping target regions.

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
        method           the contact law, tolvek.Method.PENALTY or tolvek.Method.IMPULSE (the
                         keyword of World); None: the one the world's method resolves contacts
                         with (tolvek.contact_law(world.method))
        seed             root of every member's random numbers (0 ≤ seed < 2**64)
        block_size       members per block, the unit of scheduling and of the merge tree; part
                         of the request because it fixes the order of the sums
        targets          tolvek.Box and tolvek.Sphere regions; overlaps are counted at the end
        trajectory_every statistics also at step 0 and after every k-th step (0: none)
        trajectory_bodies the bodies of those statistics, as body objects or (tolvek.BodyKind,
                         index) pairs; None for every body
        keep_end_states  keep every member's end state (EnsembleResult.end_states)
    Integers and floats may be numpy scalars.

    Determinism. Results depend on the world and these keywords alone, bit for bit: the same for
    any number of threads, for any split of the blocks into ranges whose partial results are
    merged (run_blocks, EnsemblePartial.merge, finalize), on a Dask cluster (tolvek.dask.run),
    and equal to the C++ library's tvk::Ensemble. Member k's random numbers depend on (seed, k).

    An Ensemble pickles as its world and keywords (so it can be sent to worker processes);
    ValueError for arguments out of range, with the library's message where it checks them.
    """

    def __init__(self, world: World, *, members: SupportsIndex = 1000, steps: SupportsIndex = 100,
                 dt: SupportsFloat = 0.01, method: Optional[Method] = None, seed: SupportsIndex = 1,
                 block_size: SupportsIndex = 64, targets: Iterable[Target] = (), trajectory_every: SupportsIndex = 0,
                 trajectory_bodies: Optional[Iterable[Body]] = None, keep_end_states: bool = False) -> None:
        if not isinstance(world, World):
            raise TypeError(f"world must be a tolvek.World, got {type(world).__name__}")
        if method is None:
            method = contact_law(world.method)
        if not isinstance(method, Method) or method not in (Method.PENALTY, Method.IMPULSE):
            raise ValueError(f"method must be Method.PENALTY or Method.IMPULSE, got {method!r}")
        step = float(dt)
        if not (math.isfinite(step) and step > 0):
            raise ValueError(f"dt must be finite and positive, got {dt!r}")
        checked = []
        for target in targets:
            if not isinstance(target, (Box, Sphere)):
                raise TypeError(f"a target must be a tolvek.Box or tolvek.Sphere, got {target!r}")
            checked.append(target)
        self._request: Dict[str, Any] = dict(
            members=_count("members", members, 1, 2**52),
            steps=_count("steps", steps, 0, 2**32 - 1),
            dt=step,
            method=method,
            seed=_count("seed", seed, 0, 2**64 - 1),
            block_size=_count("block_size", block_size, 1, 2**32 - 1),
            targets=tuple(checked),
            trajectory_every=_count("trajectory_every", trajectory_every, 0, 2**32 - 1),
            trajectory_bodies=None if trajectory_bodies is None else tuple(body_pair(b) for b in trajectory_bodies),
            keep_end_states=bool(keep_end_states),
        )
        request = dict(self._request)
        request["targets"] = [("box", t.low, t.high) if isinstance(t, Box) else ("sphere", t.center, t.radius)
                              for t in checked]
        request["trajectory_bodies"] = [(int(kind), index) for kind, index in request["trajectory_bodies"] or ()]
        self._world = world.copy()
        self._core = _EnsembleCore(self._world, **request)
        self._token: Optional[str] = None

    # --- What it is ---------------------------------------------------------------------------

    @property
    def world(self) -> World:
        """A copy of the template world (changing it changes nothing here)."""
        return self._world.copy()

    @property
    def request(self) -> Dict[str, Any]:
        """The keywords of the ensemble, as a dict."""
        return dict(self._request)

    @property
    def members(self) -> int:
        """The number of members."""
        return int(self._request["members"])

    @property
    def block_count(self) -> int:
        """⌈members / block_size⌉: the blocks run_blocks() takes ranges of."""
        return int(self._core.block_count)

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

    def run(self, *, threads: Optional[SupportsIndex] = None, progress: Optional[Progress] = None) -> EnsembleResult:
        """Runs every member and returns the EnsembleResult.

        threads   worker threads (None or 0: every core); never changes the results
        progress  progress(done, total), called on this thread after each finished block with
                  the members finished so far; an exception it raises abandons the run.
        The GIL is released while C++ runs (taken back only for `progress` and Ctrl-C)."""
        return self.finalize(self.run_blocks(0, self.block_count, threads=threads, progress=progress))

    def run_blocks(self, first: SupportsIndex, end: SupportsIndex, *, threads: Optional[SupportsIndex] = None,
                   progress: Optional[Progress] = None) -> EnsemblePartial:
        """Draws, steps and summarises the members of blocks [first, end) and returns their
        EnsemblePartial, to be merged with the partials of the other blocks and finalised."""
        partial: EnsemblePartial = self._core.run_blocks(
            _count("first", first, 0, self.block_count), _count("end", end, 0, self.block_count),
            0 if threads is None else _count("threads", threads, 0, 2**16), progress)
        return partial

    def finalize(self, partial: EnsemblePartial) -> EnsembleResult:
        """The EnsembleResult of an EnsemblePartial that holds every block of this ensemble
        (ValueError for one of another ensemble or with blocks missing)."""
        if not isinstance(partial, EnsemblePartial):
            raise TypeError(f"finalize() needs a tolvek.EnsemblePartial, got {type(partial).__name__}")
        return EnsembleResult(self._core.finalize(partial))

    # --- Pickling and Dask --------------------------------------------------------------------

    def __reduce__(self) -> Tuple[Any, Tuple[World, Dict[str, Any]]]:
        return (_rebuild, (self._world, self._request))

    def __dask_tokenize__(self) -> Tuple[str, str]:
        """A token from the world's bytes and the keywords: equal ensembles get equal task keys."""
        if self._token is None:
            digest = hashlib.sha256(self._world.to_bytes())
            digest.update(repr(sorted((k, _plain(v)) for k, v in self._request.items())).encode())
            self._token = digest.hexdigest()
        return ("tolvek.Ensemble", self._token)

    def __repr__(self) -> str:
        r = self._request
        return (f"<tolvek.Ensemble: {r['members']} members × {r['steps']} steps of dt {r['dt']}, "
                f"{r['method'].name}, seed {r['seed']}, {self.block_count} blocks>")


def _plain(value: Any) -> Any:
    if isinstance(value, (Method, BodyKind)):
        return int(value)
    if isinstance(value, (Box, Sphere)):
        return (type(value).__name__,) + tuple(_plain(v) for v in vars(value).values())
    if isinstance(value, tuple):
        return tuple(_plain(v) for v in value)
    return value


def _rebuild(world: World, request: Dict[str, Any]) -> Ensemble:
    return Ensemble(world, **request)


def run_ensemble(world: World, *, threads: Optional[SupportsIndex] = None, progress: Optional[Progress] = None,
                 **request: Any) -> EnsembleResult:
    """Ensemble(world, **request).run(threads=threads, progress=progress) in one call."""
    return Ensemble(world, **request).run(threads=threads, progress=progress)


__all__ = ["Body", "Box", "BodyStatistics", "Ensemble", "EnsembleResult", "Sphere", "Target", "body_pair",
           "contact_law", "end_state_dtype", "run_ensemble"]
