"""Overhead of a Python World.step() call against the C++ loop of the same steps.

Runs a world of one free particle and the tests' small scene (3 particles, 2 rigid bodies,
a floor) and prints, per scene and method, the median time per step of `world.step(dt)` called from a Python loop and of
`world.step(dt, n)` (one call, the steps looped in C++), and their difference: what one
Python call adds. Run from the build tree:

    PYTHONPATH=build/release/python/package /usr/bin/python3 python/bench/step_overhead.py
"""
import argparse
import statistics
import sys
import time
from pathlib import Path

import tolvek

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from scenes import TIME_STEP, reference_world  # noqa: E402


def one_particle(method):
    world = tolvek.World(method=method, gravity_active=True)
    world.add_particle(0.2, position=(0, 100, 0), velocity=(1, 0, 0))
    return world


def per_step(world, steps, batched):
    start = time.perf_counter()
    if batched:
        world.step(TIME_STEP, n=steps)
    else:
        step = world.step
        for _ in range(steps):
            step(TIME_STEP)
    return (time.perf_counter() - start) / steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    cases = [("one particle", one_particle, tolvek.Method.PENALTY),
             ("test scene", reference_world, tolvek.Method.PENALTY),
             ("test scene", reference_world, tolvek.Method.IMPULSE_LINEARIZED)]
    print(f"{'scene':<14} {'method':<20} {'Python loop (us/step)':>22} {'C++ loop (us/step)':>19} "
          f"{'overhead (us/call)':>19}")
    for scene, build, method in cases:
        steps = args.steps
        loop, batch = [], []
        for _ in range(args.repeats):
            # The same states each time: fresh copies of a world past its first step.
            world = build(method)
            world.step(TIME_STEP)
            a, b = world.copy(), world.copy()
            loop.append(per_step(a, steps, batched=False))
            batch.append(per_step(b, steps, batched=True))
            assert a.to_bytes() == b.to_bytes()
        python, native = statistics.median(loop) * 1e6, statistics.median(batch) * 1e6
        print(f"{scene:<14} {method.name:<20} {python:>22.2f} {native:>19.2f} {python - native:>19.2f}")


if __name__ == "__main__":
    main()
