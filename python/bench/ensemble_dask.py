"""A 10,000-member ensemble run locally against on a two-worker Dask LocalCluster.

The scene: two spheres of radius 0.5 over a ground plane with gravity, sphere A at rest at
(0, 0.5, 0), sphere B at (-2, 0.5, 0.25) moving at (3, 0, 0), x and z of both starts spread by
N(0, 0.02²); 100 steps of 0.01 s, PENALTY. Prints the median wall time of `repeats` runs of
each: locally on one thread and on every core, and on a LocalCluster of two worker processes
with one thread each (started once, not timed; its start-up is printed apart), and checks that
every run gives the same bits. Run from the build tree:

    PYTHONPATH=build/release/python/package /usr/bin/python3 python/bench/ensemble_dask.py
"""
import argparse
import os
import statistics
import time

import numpy as np

import tolvek


def two_spheres():
    world = tolvek.World(method=tolvek.Method.PENALTY, gravity_active=True)
    spread = np.diag([0.02**2, 0.0, 0.02**2, 0.0, 0.0, 0.0])
    world.add_particle(0.5, position=(0.0, 0.5, 0.0), covariance=spread)
    world.add_particle(0.5, position=(-2.0, 0.5, 0.25), velocity=(3.0, 0.0, 0.0), covariance=spread)
    world.add_plane((0, 0, 0), (0, 1, 0))
    return world


def timed(run, repeats):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--members", type=int, default=10_000)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    from distributed import Client, LocalCluster

    import tolvek.dask

    ensemble = tolvek.Ensemble(two_spheres(), members=args.members, steps=args.steps, dt=0.01, seed=1)
    print(f"{args.members} members × {args.steps} steps, two spheres; {os.cpu_count()} cores, "
          f"load before {os.getloadavg()[0]:.2f}")
    rows = [("local, 1 thread", *timed(lambda: ensemble.run(threads=1), args.repeats)),
            ("local, all cores", *timed(lambda: ensemble.run(), args.repeats))]
    start = time.perf_counter()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client:
        started = time.perf_counter() - start
        tolvek.dask.run(ensemble, client)  # the workers import tolvek and receive the world
        rows.append(("LocalCluster, 2 workers", *timed(lambda: tolvek.dask.run(ensemble, client), args.repeats)))
    reference = rows[0][2]
    for name, seconds, result in rows:
        same = all(getattr(result.bodies, f).tobytes() == getattr(reference.bodies, f).tobytes()
                   for f in ("mean_position", "covariance"))
        print(f"{name:<26} {seconds * 1e3:8.1f} ms  ({rows[0][1] / seconds:4.2f}× one thread)"
              f"{'' if same else '  DIFFERENT RESULTS'}")
    print(f"(cluster start-up {started:.2f} s, not counted; load after {os.getloadavg()[0]:.2f})")


if __name__ == "__main__":
    main()
