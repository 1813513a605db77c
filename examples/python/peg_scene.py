"""The demo's built-in scene in Python: a ball thrown with an uncertain start over a fixed peg
towards a block of fixed spheres in front of a wall (examples/demo/scenes/peg.json).

Runs the scene under two analytic methods (PENALTY_LINEARIZED and UNSCENTED_PENALTY) and as a
Monte-Carlo ensemble under the same contact law (tolvek.Ensemble: copies of the world, each from
a start drawn from the start covariance, on all cores), and draws the ensemble's cloud of ball
positions, its mean path and 2σ ellipses, and each method's mean path with its 2σ ellipses into
a PNG; with --html, also the interactive 3D picture of tolvek.plot (the cloud moving through
time next to each method's ellipsoids). Prints where the ball ends and how likely it ends in
the scene's target box:

    PYTHONPATH=build/release/python/package /usr/bin/python3 examples/python/peg_scene.py --out peg.png
"""
import argparse
import json
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

import tolvek

Scene = Dict[str, Any]
Sphere = Tuple["npt.NDArray[np.float32]", float]

SCENE = Path(__file__).resolve().parents[1] / "demo" / "scenes" / "peg.json"
METHODS = (tolvek.Method.PENALTY_LINEARIZED, tolvek.Method.UNSCENTED_PENALTY)
ENSEMBLE_LAW = tolvek.Method.PENALTY  # the contact law of both methods


def start_covariance(entry: Dict[str, Any]) -> "npt.NDArray[np.float64]":
    sigma = np.asarray(entry["covariance"]["sigma"], dtype=np.float64)
    return np.diag(sigma * sigma)


def leaf_spheres(geometry: tolvek.Geometry) -> List[Sphere]:
    """The leaf spheres of a geometry's tree in the order the demo adds them."""
    nodes = geometry.nodes
    leaves: List[Sphere] = []
    pending = [0]
    while pending:
        node = nodes[pending.pop()]
        if np.all(node["children"] < 0):
            leaves.append((node["center"], float(node["radius"])))
        pending.extend(int(c) for c in node["children"] if c >= 0)
    return leaves


def build_world(scene: Scene, method: tolvek.Method) -> Tuple[tolvek.World, List[Sphere]]:
    """The scene's world: the moving ball first, then the fixed spheres, then the planes."""
    world = tolvek.World(method=method, gravity_active=any(scene["gravity"]),
                         gravity=scene["gravity"], damping=scene["damping"])
    ball = scene["particles"][0]
    world.add_particle(ball["radius"], inverse_mass=1.0 / ball["mass"], position=ball["position"],
                       velocity=ball["velocity"], covariance=start_covariance(ball))
    spheres: List[Sphere] = []  # (center, radius) of every fixed sphere, for the picture
    for fixed in scene["fixedParticles"]:
        if "geometry" in fixed:
            shape = fixed["geometry"]
            geometry = tolvek.Geometry.box(shape["halfExtents"], shape["cellsPerLongestSide"])
            offset = np.float32(fixed["position"])
            gap = np.float32(fixed.get("gap", 0.0))
            members = [(center + offset, float(radius - gap)) for center, radius in leaf_spheres(geometry)]
        else:
            members = [(np.asarray(fixed["position"], np.float32), float(fixed["radius"]))]
        for center, radius in members:
            world.add_particle(radius, inverse_mass=0.0, position=center)
            spheres.append((center, radius))
    for plane in scene["planes"]:
        normal = np.asarray(plane["normal"], dtype=np.float64)
        world.add_plane(plane["point"], normal / np.linalg.norm(normal))
    return world, spheres


def run_method(scene: Scene, method: tolvek.Method, every: int) -> Tuple[Any, Any, float]:
    """The ball's mean position and position covariance every `every` steps, and the
    probability that it ends in the scene's target box by the method's query."""
    world, _ = build_world(scene, method)
    ball = world.particles[0]
    means, covariances = [ball.position.copy()], [ball.covariance[:3, :3].copy()]
    for _ in range(scene["steps"] // every):
        world.step(scene["dt"], n=every)
        means.append(ball.position.copy())
        covariances.append(ball.covariance[:3, :3].copy())
    hit = ball.collision_probability_box(scene["target"]["min"], scene["target"]["max"])
    return np.array(means), np.array(covariances), hit


def run_ensemble(scene: Scene, members: int, every: int,
                 seed: int) -> Tuple["npt.NDArray[np.float32]", tolvek.EnsembleResult, tolvek.Ensemble]:
    """The ensemble's ball positions every `every` steps, shape (checkpoints, members, 3), and
    its result (the ball's mean and covariance at the same checkpoints, the target's share).

    Member k's start depends on (seed, k) alone, so ensembles of the same seed and different
    lengths follow the same members: the end states of the ensemble of s steps are the
    members' positions after step s."""
    world, _ = build_world(scene, ENSEMBLE_LAW)
    request: Dict[str, Any] = dict(members=members, dt=scene["dt"], method=ENSEMBLE_LAW, seed=seed,
                                   keep_end_states=True)
    checkpoints = range(0, scene["steps"] + 1, every)
    clouds = []
    for steps in checkpoints:
        states = tolvek.Ensemble(world, steps=steps, **request).run().end_states
        assert states is not None
        clouds.append(states["position"][:, 0])
    target = tolvek.Box(scene["target"]["min"], scene["target"]["max"])
    ensemble = tolvek.Ensemble(world, steps=checkpoints[-1], trajectory_every=every,
                               trajectory_bodies=[world.particles[0]], targets=[target], **request)
    return np.stack(clouds), ensemble.run(), ensemble


def ellipse(mean: Any, covariance: Any, axes: Sequence[int], scale: float = 2.0,
            points: int = 64) -> "npt.NDArray[np.float64]":
    """The `scale`-σ ellipse of the position block's `axes` plane."""
    block = covariance[np.ix_(axes, axes)]
    values, vectors = np.linalg.eigh(block)
    angles = np.linspace(0.0, 2.0 * np.pi, points)
    circle = np.stack([np.cos(angles), np.sin(angles)])
    outline: "npt.NDArray[np.float64]" = mean[axes, None] + vectors @ (
        scale * np.sqrt(np.maximum(values, 0.0))[:, None] * circle)
    return outline


def draw(scene: Scene, spheres: List[Sphere], cloud: Any, ensemble: Any, paths: Dict[Any, Any], out: Path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    axes = [0, 1]  # the scene's view "xy"
    figure, plot = plt.subplots(figsize=(10, 5))
    for center, radius in spheres:
        plot.add_patch(plt.Circle(center[axes], radius, color="0.6"))
    plot.axhline(0.0, color="0.3")
    plot.axvline(scene["planes"][1]["point"][0], color="0.3")
    plot.scatter(cloud[..., 0].ravel(), cloud[..., 1].ravel(), s=1, color="tab:gray", alpha=0.15,
                 label=f"Monte Carlo ({cloud.shape[1]} runs, {ENSEMBLE_LAW.name.lower()})")
    paths = dict(paths)
    paths["Monte Carlo"] = ensemble
    for (method, (means, covariances, *_)), colour in zip(paths.items(), ["tab:blue", "tab:red", "black"]):
        name = getattr(method, "name", method).lower()
        plot.plot(means[:, 0], means[:, 1], color=colour, label=f"{name}: mean, 2σ")
        for mean, covariance in zip(means, covariances):
            x, y = ellipse(mean, covariance, axes)
            plot.plot(x, y, color=colour, linewidth=0.8)
    plot.set_aspect("equal")
    plot.set_xlabel("x (m)")
    plot.set_ylabel("y (m)")
    plot.legend(loc="lower left", fontsize="small")
    figure.tight_layout()
    figure.savefig(out, dpi=120)
    plt.close(figure)


def main(argv: Optional[List[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scene", type=Path, default=SCENE)
    parser.add_argument("--members", type=int, default=2000, help="Monte-Carlo runs")
    parser.add_argument("--steps", type=int, help="steps (default: the scene's)")
    parser.add_argument("--every", type=int, default=20, help="steps between ellipses")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", type=Path, default=Path("peg_scene.png"))
    parser.add_argument("--html", type=Path, help="also write the interactive 3D picture here")
    args = parser.parse_args(argv)
    scene = json.loads(args.scene.read_text())
    if args.steps:
        scene["steps"] = args.steps
    _, spheres = build_world(scene, ENSEMBLE_LAW)
    paths = {method: run_method(scene, method, args.every) for method in METHODS}
    cloud, result, ensemble = run_ensemble(scene, args.members, args.every, args.seed)
    trajectory = result.trajectory
    ensemble_path = (trajectory.mean_position[:, 0], trajectory.position_covariance()[:, 0])
    draw(scene, spheres, cloud, ensemble_path, paths, args.out)

    for method, (means, covariances, hit) in paths.items():
        print(f"{method.name:<20} end {means[-1][:2].round(3)}  σ {np.sqrt(np.diag(covariances[-1]))[:2].round(3)}"
              f"  P(target) {hit:.3f}")
    sigma = np.sqrt(np.diag(result.bodies.covariance[0]))[:2]
    lower, upper = result.overlap_interval[0, 0]
    print(f"{'Monte Carlo':<20} end {result.bodies.mean_position[0][:2].round(3)}  σ {sigma.round(3)}"
          f"  P(target) {result.overlap_share[0, 0]:.3f} (95 % {lower:.3f} to {upper:.3f})")
    print(f"wrote {args.out}")
    if args.html:
        import tolvek.plot

        world = ensemble.world
        tolvek.plot.write_html(args.html, ensemble, body=world.particles[0], every=args.every, methods=METHODS,
                               title="The demo's peg scene: Monte Carlo and two methods",
                               target=tolvek.Box(scene["target"]["min"], scene["target"]["max"]))
        print(f"wrote {args.html}")


if __name__ == "__main__":
    main()
