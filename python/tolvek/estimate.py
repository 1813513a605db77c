"""Estimates with error bars: where uncertain bodies end up, with what covariance, and how
likely they end in a region, each with its standard error and 95 % confidence interval, from
an ensemble of plain runs drawn quasi-randomly (scrambled Sobol' points) or independently,
with the saltation-corrected linearisation of the run as a control variate.

    >>> import tolvek, tolvek.estimate as te
    >>> estimator = te.Estimator(world, steps=200, dt=0.01, method=tolvek.Method.IMPULSE,
    ...                          bodies=[world.particles[0]], targets=[tolvek.Box((4.4, 0, -0.5), (4.65, 0.3, 0.5))])
    >>> result = estimator.run_until(probability_half_width=0.01, member_budget=8192)
    >>> p = result.probability[0, 0]              # a Figure: value, standard_error, confidence_interval
    >>> p.confidence_interval.low, p.confidence_interval.high, result.members, result.held_by

The linearisation runs once, when the Estimator is made, where it pays for itself: it costs
about 40 plain runs of a scene of particles and 7 of one rigid body
(linearisation_cost_in_runs), so by default (linearisation="when_it_pays") it is made only
where that is at most a quarter of `members`; an estimate without it says why in
``control_note``. Member k's linear prediction
g_k = M ξ_k (M the end-state map, ξ_k the member's start deviation) has exactly known moments;
each figure is the members' estimate less a fitted multiple of the prediction's error against
its known value (fitted on the same members), so a poor linearisation costs variance, never
bias. ``explained`` (ρ²) tells how much of the plain estimator's variance the prediction took
away: where it is near 1, the linearisation alone (``linear_mean``, ``linear_covariance``,
``linear_probability``) can be trusted.

Determinism: an estimate depends on the world, the keywords and the blocks it holds, bit for
bit, on any thread count, for any split of the blocks (run_blocks, EstimatePartial.merge,
finalize), and on a Dask cluster (run_dask, run_until_dask). The stopping rule decides on
estimates only, so it uses the same members everywhere.
"""
import hashlib
import math
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, SupportsFloat, SupportsIndex, Tuple

import numpy as np

from ._core import EstimatePartial, Method, World, _EstimateCore, _EstimatorCore, _linearisation_cost_in_runs
from ._ensemble import Body, Box, Progress, Sphere, Target, _count, _plain, body_pair, contact_law
from ._records import BodyKind

__all__ = ["ConfidenceInterval", "Estimate", "EstimatePartial", "Estimator", "Figure", "FigureArray", "estimate",
           "linearisation_cost_in_runs", "run_dask", "run_until_dask"]

_SAMPLINGS = ("sobol", "independent")
_LINEARISATIONS = ("when_it_pays", "always", "never")


class ConfidenceInterval(NamedTuple):
    """The ends of a confidence interval (as scipy.stats' results carry them)."""

    low: Any
    high: Any


class Figure(NamedTuple):
    """One estimated figure: its value, standard error and 95 % confidence interval, and ρ², the
    share of the plain estimator's variance that the linear prediction explained."""

    value: float
    standard_error: float
    confidence_interval: ConfidenceInterval
    explained: float
    confidence_level: float = 0.95


class FigureArray:
    """Figures of one kind as arrays of one shape: value, standard_error, confidence_interval
    (low, high), explained; ``figures[i, j]`` is one Figure."""

    __slots__ = ("value", "standard_error", "confidence_interval", "explained", "confidence_level")

    def __init__(self, arrays: Dict[str, Any]) -> None:
        self.value = arrays["value"]
        self.standard_error = arrays["standard_error"]
        self.confidence_interval = ConfidenceInterval(arrays["low"], arrays["high"])
        self.explained = arrays["explained"]
        self.confidence_level = 0.95

    @property
    def shape(self) -> Tuple[int, ...]:
        return tuple(self.value.shape)

    def __getitem__(self, index: Any) -> Figure:
        return Figure(float(self.value[index]), float(self.standard_error[index]),
                      ConfidenceInterval(float(self.confidence_interval.low[index]),
                                         float(self.confidence_interval.high[index])),
                      float(self.explained[index]))

    def half_width(self) -> Any:
        return 0.5 * (self.confidence_interval.high - self.confidence_interval.low)

    def __repr__(self) -> str:
        return f"<tolvek.estimate.FigureArray of shape {self.shape}>"


class Estimate:
    """What an estimator found (Estimator.run, finalize, run_until; run_dask, run_until_dask).

    members, replicates  members used; quasi-random: the replicates the error bars come from
    controlled           whether the control variate took part (control_note says why not)
    bodies               the estimated bodies, as (tolvek.BodyKind, index) pairs
    mean                 FigureArray (bodies, 6): end position (m) and velocity (m/s)
    covariance           FigureArray (bodies, 6, 6): of (position, velocity)
    probability          FigureArray (targets, bodies): P(body ends overlapping target)
    linear_mean, linear_covariance, linear_probability   what the linearisation alone says
    precision_met, held_by  run_until: whether every asked half-width was met, else the figure
                         that held the rule up
    method               how it was estimated
    """

    def __init__(self, core: _EstimateCore, method: str) -> None:
        arrays = core.arrays()
        self._core = core
        self.members = int(arrays["members"])
        self.replicates = int(arrays["replicates"])
        self.controlled = bool(arrays["controlled"])
        self.control_note = arrays["control_note"]
        self.precision_met = bool(arrays["precision_met"])
        self.held_by = arrays["held_by"]
        self.bodies: List[Tuple[BodyKind, int]] = [(BodyKind(int(k)), int(i))
                                                   for k, i in zip(arrays["body_kind"], arrays["body_index"])]
        self.mean = FigureArray(arrays["mean"])
        self.covariance = FigureArray(arrays["covariance"])
        self.probability = FigureArray(arrays["probability"])
        self.linear_mean = arrays["linear_mean"]
        self.linear_covariance = arrays["linear_covariance"]
        self.linear_probability = arrays["linear_probability"]
        self.method = method

    def __repr__(self) -> str:
        return (f"<tolvek.estimate.Estimate: {self.members} members, {len(self.bodies)} bodies, "
                f"{self.probability.shape[0]} targets, {self.method}>")


Precision = Tuple[float, float, float, int]


def _precision(mean_half_width: SupportsFloat, probability_half_width: SupportsFloat,
               covariance_relative_half_width: SupportsFloat, member_budget: Optional[SupportsIndex]) -> Precision:
    widths: List[float] = []
    for name, value in (("mean_half_width", mean_half_width), ("probability_half_width", probability_half_width),
                        ("covariance_relative_half_width", covariance_relative_half_width)):
        value = float(value)
        if not (np.isfinite(value) and value >= 0):
            raise ValueError(f"{name} must be finite and not negative, got {value!r}")
        widths.append(value)
    budget = 0 if member_budget is None else _count("member_budget", member_budget, 1, 2**52)
    return (widths[0], widths[1], widths[2], budget)


def linearisation_cost_in_runs(world: World, bodies: Optional[Iterable[Body]] = None) -> float:
    """What the linearisation of `world` costs in plain runs of it, by the library's model of
    counts (about 40 for a scene of particles, 7 for one rigid body), for the estimated `bodies`
    (None: every body whose start has spread). ValueError for a body the world does not have."""
    if not isinstance(world, World):
        raise TypeError(f"world must be a tolvek.World, got {type(world).__name__}")
    pairs = [] if bodies is None else [body_pair(b) for b in bodies]
    return float(_linearisation_cost_in_runs(world, [(int(kind), index) for kind, index in pairs]))


class Estimator:
    """The estimator of one world: its linearisation, made here, and the ensemble whose members
    it runs on demand.

    Keywords (all but `world` by keyword):
        steps, dt, method, seed   as tolvek.Ensemble (method: PENALTY or IMPULSE; None: the
                         plain method whose contacts the world's method resolves)
        bodies           the bodies whose figures are estimated, as body objects or
                         (tolvek.BodyKind, index) pairs; None for every body whose start has spread
        targets          tolvek.Box and tolvek.Sphere regions (the overlap rule of tolvek.Ensemble)
        sampling         "sobol": randomised quasi-Monte-Carlo, each block a replicate of
                         block_size scrambled Sobol' points (a power of two); "independent":
                         pseudo-random draws
        control_variate  use the linear prediction as a control variate
        linearisation    when the linearisation (which the control variate and order_axes
                         use) is made: "when_it_pays" (its modelled cost,
                         linearisation_cost_in_runs, at most a quarter of `members`),
                         "always" or "never"
        order_axes       sobol: put the start's directions that move the end positions most on
                         the first Sobol' axes
        block_size       members per block (the unit of scheduling, of the stopping rule and of
                         Dask tasks); sobol: the replicate size
        members          the most members any call runs, a whole number of at least 2 blocks
        region_sigmas    k of the saltation linearisation

    An Estimator pickles as its world and keywords; ValueError for arguments out of range.
    """

    def __init__(self, world: World, *, steps: SupportsIndex = 100, dt: SupportsFloat = 0.01,
                 method: Optional[Method] = None, seed: SupportsIndex = 1, bodies: Optional[Iterable[Body]] = None,
                 targets: Iterable[Target] = (), sampling: str = "sobol", control_variate: bool = True,
                 order_axes: bool = True, linearisation: str = "when_it_pays", block_size: SupportsIndex = 16,
                 members: SupportsIndex = 1024,
                 region_sigmas: SupportsFloat = 3.0) -> None:
        if not isinstance(world, World):
            raise TypeError(f"world must be a tolvek.World, got {type(world).__name__}")
        if method is None:
            method = contact_law(world.method)
        if not isinstance(method, Method) or method not in (Method.PENALTY, Method.IMPULSE):
            raise ValueError(f"method must be Method.PENALTY or Method.IMPULSE, got {method!r}")
        if linearisation not in _LINEARISATIONS:
            raise ValueError(f"linearisation must be one of {_LINEARISATIONS}, got {linearisation!r}")
        if sampling not in _SAMPLINGS:
            raise ValueError(f"sampling must be one of {_SAMPLINGS}, got {sampling!r}")
        step = float(dt)
        if not (math.isfinite(step) and step > 0):
            raise ValueError(f"dt must be finite and positive, got {dt!r}")
        checked = []
        for target in targets:
            if not isinstance(target, (Box, Sphere)):
                raise TypeError(f"a target must be a tolvek.Box or tolvek.Sphere, got {target!r}")
            checked.append(target)
        self._request: Dict[str, Any] = dict(
            steps=_count("steps", steps, 0, 2**32 - 1), dt=step, method=method,
            seed=_count("seed", seed, 0, 2**64 - 1),
            bodies=None if bodies is None else tuple(body_pair(b) for b in bodies),
            targets=tuple(checked), sampling=sampling, control_variate=bool(control_variate),
            order_axes=bool(order_axes), linearisation=linearisation, block_size=_count("block_size", block_size, 1, 2**32),
            members=_count("members", members, 1, 2**52), region_sigmas=float(region_sigmas))
        r = self._request
        self._world = world.copy()
        self._core = _EstimatorCore(
            self._world, steps=r["steps"], dt=r["dt"], contact_law=r["method"], seed=r["seed"],
            bodies=[(int(kind), index) for kind, index in r["bodies"] or ()],
            targets=[("box", t.low, t.high) if isinstance(t, Box) else ("sphere", t.center, t.radius)
                     for t in checked],
            quasi_random=r["sampling"] == "sobol", control_variate=r["control_variate"],
            order_axes=r["order_axes"], linearisation=_LINEARISATIONS.index(r["linearisation"]),
            block_size=r["block_size"], members=r["members"],
            region_sigmas=r["region_sigmas"])
        self._token: Optional[str] = None

    @property
    def request(self) -> Dict[str, Any]:
        return dict(self._request)

    @property
    def linearised(self) -> bool:
        """Whether the linearisation was made (see `linearisation`)."""
        return bool(self._core.linearised)

    @property
    def block_count(self) -> int:
        return int(self._core.block_count)

    @property
    def bodies(self) -> List[Tuple[BodyKind, int]]:
        return [(BodyKind(int(kind)), int(index)) for kind, index in self._core.bodies]

    @property
    def description(self) -> str:
        """How it estimates."""
        r = self._request
        control = ""
        if r["control_variate"]:
            control = (" with the linear control variate" if self.linearised else
                       " (the linearisation, and so the control variate, not made: see Estimate.control_note)")
        return f"{'quasi-random (scrambled Sobol)' if r['sampling'] == 'sobol' else 'independent'} draws{control}"

    def end_state_map(self, body: SupportsIndex) -> Any:
        """The end-state map of estimated body `body` (index into Estimate.bodies), in the
        ensemble's conventions: rows end position, velocity (rigid bodies: then the body-frame
        orientation error and angular velocity), columns the start deviation, 6 per drawn block."""
        return self._core.end_state_map(_count("body", body, 0, 2**32))

    def run(self, *, threads: Optional[SupportsIndex] = None, progress: Optional[Progress] = None) -> Estimate:
        """Runs every block and returns the Estimate (threads None or 0: every core)."""
        return self.finalize(self.run_blocks(0, self.block_count, threads=threads, progress=progress))

    def run_blocks(self, first: SupportsIndex, end: SupportsIndex, *, threads: Optional[SupportsIndex] = None,
                   progress: Optional[Progress] = None) -> EstimatePartial:
        """The EstimatePartial of blocks [first, end)."""
        count = 0 if threads is None else _count("threads", threads, 0, 2**16)
        return self._core.run_blocks(_count("first", first, 0, self.block_count),
                                     _count("end", end, 0, self.block_count), count, progress)

    def finalize(self, partial: EstimatePartial) -> Estimate:
        """The Estimate of a partial that holds blocks [0, b), b ≥ 2."""
        if not isinstance(partial, EstimatePartial):
            raise TypeError(f"finalize() needs a tolvek.estimate.EstimatePartial, got {type(partial).__name__}")
        return Estimate(self._core.finalize(partial), self.description)

    def run_until(self, *, mean_half_width: SupportsFloat = 0.0, probability_half_width: SupportsFloat = 0.0,
                  covariance_relative_half_width: SupportsFloat = 0.0, member_budget: Optional[SupportsIndex] = None,
                  threads: Optional[SupportsIndex] = None, progress: Optional[Progress] = None) -> Estimate:
        """Adds blocks until every asked 95 % half-width is met (mean: m, every coordinate of every
        end position; probability; covariance: relative, Frobenius) or `member_budget` members
        (None: the estimator's members) are spent; Estimate.members says how many it took and
        held_by which figure held it up."""
        precision = _precision(mean_half_width, probability_half_width, covariance_relative_half_width,
                               member_budget)
        count = 0 if threads is None else _count("threads", threads, 0, 2**16)
        return Estimate(self._core.run_until(precision, count, progress), self.description)

    def __reduce__(self) -> Tuple[Any, Tuple[World, Dict[str, Any]]]:
        return (_rebuild, (self._world, self._request))

    def __dask_tokenize__(self) -> Tuple[str, str]:
        if self._token is None:
            digest = hashlib.sha256(self._world.to_bytes())
            digest.update(repr(sorted((k, _plain(v)) for k, v in self._request.items())).encode())
            self._token = digest.hexdigest()
        return ("tolvek.estimate.Estimator", self._token)

    def __repr__(self) -> str:
        r = self._request
        return (f"<tolvek.estimate.Estimator: up to {r['members']} members × {r['steps']} steps, {self.description}, "
                f"{self.block_count} blocks of {r['block_size']}>")


def _rebuild(world: World, request: Dict[str, Any]) -> Estimator:
    return Estimator(world, **request)


def estimate(world: World, *, threads: Optional[SupportsIndex] = None, **keywords: Any) -> Estimate:
    """Estimator(world, **keywords).run(threads=threads) in one call."""
    return Estimator(world, **keywords).run(threads=threads)


# --- Dask ---------------------------------------------------------------------------------------

# Estimators rebuilt on a worker, by token: the linearisation runs once per worker process.
_worker_estimators: Dict[Any, Estimator] = {}


def _run_range(estimator: Estimator, first: int, end: int) -> bytes:
    token = estimator.__dask_tokenize__()
    local = _worker_estimators.setdefault(token, estimator)
    return bytes(local.run_blocks(first, end, threads=1).to_bytes())


def _partial_of(client: Any, estimator: Estimator, first: int, end: int, tasks: int) -> EstimatePartial:
    """The EstimatePartial of blocks [first, end), one task per contiguous range of blocks."""
    from dask.base import tokenize

    from .dask import block_ranges

    token = tokenize(estimator)
    [shared] = client.scatter([estimator], broadcast=True, hash=False)
    ranges = [(first + a, first + b) for a, b in block_ranges(end - first, tasks)]
    futures = [client.submit(_run_range, shared, a, b, pure=False, key=f"tolvek-estimate-{token}-{a}-{b}")
               for a, b in ranges]
    # Gathered in range order; Dask reruns the tasks of a worker that is lost.
    parts = client.gather(futures)
    del shared
    return EstimatePartial.merge(*(EstimatePartial.from_bytes(p) for p in parts))


def _tasks(client: Any, tasks: Optional[SupportsIndex]) -> int:
    if tasks is None:
        return 4 * max(1, sum(client.nthreads().values()))
    return _count("tasks", tasks, 1, 2**20)


def run_dask(estimator: Estimator, client: Any = None, *, tasks: Optional[SupportsIndex] = None) -> Estimate:
    """estimator.run() on a Dask cluster, the blocks as the unit of its tasks: bit for bit the
    local Estimate. `client` as tolvek.dask.run."""
    from .dask import _client

    client, owned = _client(client)
    try:
        partial = _partial_of(client, estimator, 0, estimator.block_count, _tasks(client, tasks))
        return estimator.finalize(partial)
    finally:
        if owned:
            client.close()


def run_until_dask(estimator: Estimator, client: Any = None, *, tasks: Optional[SupportsIndex] = None,
                   mean_half_width: SupportsFloat = 0.0, probability_half_width: SupportsFloat = 0.0,
                   covariance_relative_half_width: SupportsFloat = 0.0,
                   member_budget: Optional[SupportsIndex] = None) -> Estimate:
    """estimator.run_until(...) on a Dask cluster: the rule takes its decisions here, on the
    same estimates, so it uses the same members and gives the same bits as locally."""
    from .dask import _client

    precision = _precision(mean_half_width, probability_half_width, covariance_relative_half_width, member_budget)
    client, owned = _client(client)
    try:
        count = _tasks(client, tasks)
        blocks = int(estimator._core.first_blocks(precision))
        partial = _partial_of(client, estimator, 0, blocks, count)
        while True:
            core = estimator._core.finalize(partial)
            following = int(estimator._core.next_blocks(core, blocks, precision))
            if following == blocks:
                return Estimate(core, estimator.description)
            partial = EstimatePartial.merge(partial, _partial_of(client, estimator, blocks, following, count))
            blocks = following
    finally:
        if owned:
            client.close()
