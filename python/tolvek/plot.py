"""A run of a world as one interactive 3D picture: a self-contained HTML file.

    >>> import tolvek, tolvek.plot
    >>> ensemble = tolvek.Ensemble(world, members=500, steps=200, dt=0.01, method=tolvek.Method.PENALTY)
    >>> tolvek.plot.write_html("run.html", ensemble, body=world.particles[0], every=20,
    ...                        methods=[tolvek.Method.PENALTY_LINEARIZED, tolvek.Method.UNSCENTED_PENALTY])

The picture shows the obstacles (the other bodies: spheres of particles, the leaf spheres of
rigid bodies, and the planes), the ensemble's members as a cloud per checkpoint with a time
slider, the ensemble's mean path, and each method's 2σ ellipsoids of the body's position (a
mixture draws one ellipsoid per component, the heavier the more opaque). The file embeds
plotly.js (Debian's python3-plotly) and opens in a browser without a network.

The picture is defined once, by the loader picture/picture.js of this package, which draws a
run document (a JSON object, see run_document()); the demo's ``--html`` writes the same
document from C++ into the same page (picture/picture.html).

This module imports plotly; ``import tolvek`` does not import it.
"""
import json
import re
from pathlib import Path
from typing import Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, SupportsFloat, SupportsIndex, Union

import numpy as np
import numpy.typing as npt

from ._core import Method, Particle, RigidBody, World, covariance_of_spread, spread_of_covariance
from ._ensemble import Body, Box, Ensemble, body_pair
from ._records import BodyKind

__all__ = ["Component", "method_track", "render_html", "run_document", "write_html"]

_PICTURE = Path(__file__).resolve().parent / "picture"
_SPREAD_METHODS = (Method.PENALTY_SPREAD, Method.IMPULSE_SPREAD)
_UNSCENTED_METHODS = (Method.UNSCENTED_PENALTY, Method.UNSCENTED_IMPULSE)


class Component(NamedTuple):
    """One Gaussian of a method's estimate of a body's position at a checkpoint: its weight
    in the mixture (1 for a single Gaussian), mean (3,) (m) and covariance (3, 3) (m²)."""

    weight: SupportsFloat
    mean: npt.ArrayLike
    covariance: npt.ArrayLike


Track = Sequence[Sequence[Component]]
"""A method's components at every checkpoint."""


def _obstacles(world: World, follow: Any) -> Dict[str, Any]:
    """The spheres and planes of every body but the followed one, as the run document has them."""
    kind, index = follow
    spheres: List[List[float]] = []
    for particle in world.particles:
        if (kind, index) != (BodyKind.PARTICLE, particle.index):
            spheres.append([*map(float, particle.position), float(particle.radius)])
    for body in world.rigid_bodies:
        if (kind, index) != (BodyKind.RIGID_BODY, body.index):
            spheres.extend(_leaf_spheres(body))
    planes = [{"point": plane.point.tolist(), "normal": plane.normal.tolist()} for plane in world.planes]
    return {"spheres": spheres, "planes": planes}


def _leaf_spheres(body: RigidBody) -> List[List[float]]:
    """A rigid body's leaf spheres in the world frame (its pose and scale applied)."""
    x, y, z, w = (float(v) for v in body.orientation)
    rotation = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])
    leaves = body.geometry.spheres.astype(np.float64)
    scale = float(body.scale)
    centers = (scale * leaves[:, :3]) @ rotation.T + np.asarray(body.position, dtype=np.float64)
    return [[*c, scale * r] for c, r in zip(centers.tolist(), leaves[:, 3].tolist())]


def _position_covariance(world: World, kind: BodyKind, index: int) -> "npt.NDArray[np.float64]":
    """The followed body's position covariance (3, 3) as `world.method` keeps it."""
    body: Union[Particle, RigidBody] = (world.particles[index] if kind == BodyKind.PARTICLE
                                        else world.rigid_bodies[index])
    if world.method in _SPREAD_METHODS:
        return np.asarray(covariance_of_spread(body.covariance)[:3, :3])
    if kind == BodyKind.RIGID_BODY and world.method in _UNSCENTED_METHODS:
        return np.array(world.rigid_bodies[index].state_covariance[6:9, 6:9])
    return np.array(body.covariance[:3, :3])


def method_track(world: World, method: Method, body: Body, *, steps: SupportsIndex, dt: SupportsFloat,
                 every: SupportsIndex) -> List[List[Component]]:
    """Runs a copy of `world` under `method` for `steps` steps of `dt` and returns the body's
    mean position and position covariance at step 0 and after every `every`-th step, one
    Component each. The copy starts from the bodies' covariances as the ensemble does (a
    spread method gets their spread form)."""
    kind, index = body_pair(body)
    copy = world.copy()
    copy.method = method
    if method in _SPREAD_METHODS:
        for particle in copy.particles:
            particle.covariance = spread_of_covariance(particle.covariance)
        for body in copy.rigid_bodies:
            body.covariance = spread_of_covariance(body.covariance)
            body.angular_covariance = spread_of_covariance(body.angular_covariance)
    target: Union[Particle, RigidBody] = copy.particles[index] if kind == BodyKind.PARTICLE else copy.rigid_bodies[index]
    track = []
    for step in range(0, int(steps) + 1, int(every)):
        if step > 0:
            copy.step(dt, n=every)
        track.append([Component(1.0, np.array(target.position, dtype=np.float64),
                                _position_covariance(copy, kind, index))])
    return track


def run_document(ensemble: Ensemble, *, body: Body, every: SupportsIndex, methods: Iterable[Method] = (),
                 tracks: Optional[Mapping[str, Track]] = None, title: str = "",
                 target: Optional[Box] = None) -> Dict[str, Any]:
    """The run document the picture draws, as a dict ready for JSON: the ensemble's cloud of
    `body` at step 0 and after every `every`-th step of `ensemble` (its members run again to
    each checkpoint: member k's start depends on the seed and k alone), its mean path, the
    tracks of `methods` (method_track() from the ensemble's world) and of `tracks` (name ->
    components per checkpoint, for any other estimate, e.g. a mixture), and the obstacles."""
    kind, index = body_pair(body)
    interval = int(every)
    request = ensemble.request
    steps = int(request["steps"])
    if interval < 1 or steps % interval != 0:
        raise ValueError(f"every must be a positive divisor of the ensemble's steps ({steps}), got {every}")
    world = ensemble.world
    slot = index if kind == BodyKind.PARTICLE else len(world.particles) + index
    checkpoints = list(range(0, steps + 1, interval))
    plain = dict(request, targets=(), trajectory_every=0, trajectory_bodies=None, keep_end_states=True)
    cloud = []
    for step in checkpoints:
        states = Ensemble(world, **dict(plain, steps=step)).run().end_states
        assert states is not None
        cloud.append(states["position"][:, slot].astype(np.float64))
    named: Dict[str, Track] = {m.name: method_track(world, m, (kind, index), steps=steps, dt=request["dt"],
                                                    every=interval) for m in methods}
    named.update(tracks or {})
    for name, track in named.items():
        if len(track) != len(checkpoints):
            raise ValueError(f"track {name!r} has {len(track)} checkpoints, the run {len(checkpoints)}")
    gravity = np.asarray(world.gravity, dtype=np.float64)
    up = -gravity / np.linalg.norm(gravity) if world.gravity_active and np.any(gravity) else np.array([0.0, 1.0, 0.0])
    document: Dict[str, Any] = {
        "title": title,
        "up": up.tolist(),
        **_obstacles(world, (kind, index)),
        "times": [step * float(request["dt"]) for step in checkpoints],
        "cloud": [np.round(points, 5).tolist() for points in cloud],
        "mean": [points.mean(axis=0).tolist() for points in cloud],
        "methods": [{"name": name, "components": [[_component(c) for c in components] for components in track]}
                    for name, track in named.items()],
    }
    if target is not None:
        document["target"] = {"min": list(map(float, target.low)), "max": list(map(float, target.high))}
    return document


def _component(component: Component) -> Dict[str, Any]:
    mean = np.asarray(component.mean, dtype=np.float64).reshape(3)
    covariance = np.asarray(component.covariance, dtype=np.float64).reshape(3, 3)
    if not (np.isfinite(mean).all() and np.isfinite(covariance).all()):
        raise ValueError("a component's mean and covariance must be finite")
    return {"weight": float(component.weight), "mean": mean.tolist(), "covariance": covariance.tolist()}


def render_html(document: Mapping[str, Any], path: Union[str, Path]) -> Path:
    """Writes the page of a run document (see the loader picture/picture.js for its fields)
    to `path`, plotly.js embedded; returns the path."""
    from plotly.offline import get_plotlyjs

    # Inside <script>, "</" would end the element: JSON may spell it "<\/".
    parts = {"PLOTLY": get_plotlyjs(), "LOADER": (_PICTURE / "picture.js").read_text(encoding="utf-8"),
             "RUN": json.dumps(document, separators=(",", ":"), allow_nan=False).replace("</", "<\\/")}
    template = (_PICTURE / "picture.html").read_text(encoding="utf-8")
    page = re.sub(r"@(PLOTLY|LOADER|RUN)@", lambda match: parts[match.group(1)], template)
    path = Path(path)
    path.write_text(page, encoding="utf-8")
    return path


def write_html(path: Union[str, Path], ensemble: Ensemble, *, body: Body, every: SupportsIndex,
               methods: Iterable[Method] = (), tracks: Optional[Mapping[str, Track]] = None,
               title: str = "", target: Optional[Box] = None) -> Path:
    """run_document() of the arguments rendered to one self-contained HTML file at `path`
    (render_html()); returns the path. `target`: a tolvek.Box to draw as the run's question."""
    document = run_document(ensemble, body=body, every=every, methods=methods, tracks=tracks, title=title,
                            target=target)
    return render_html(document, path)
