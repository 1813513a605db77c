import os
import subprocess
import threading

import numpy as np
import pytest


@pytest.fixture(scope="session")
def reference_runs(tmp_path_factory):
    """The end states of the reference scene under every method, run by the C++ library
    alone (reference/ReferenceScene.cpp): {method number: (particles, bodies, probabilities)}."""
    program = os.environ.get("TVK_REFERENCE_PROGRAM", "")
    if not program:
        pytest.skip("TVK_REFERENCE_PROGRAM is not set (ctest sets it)")
    output = tmp_path_factory.mktemp("reference") / "runs.bin"
    subprocess.run([program, str(output)], check=True)
    data = output.read_bytes()
    particle = np.dtype([("position", "<f4", 3), ("velocity", "<f4", 3), ("covariance", "<f8", 36)])
    body = np.dtype([("position", "<f4", 3), ("velocity", "<f4", 3), ("orientation", "<f4", 4),
                     ("angular_velocity", "<f4", 3), ("covariance", "<f8", 36),
                     ("angular_covariance", "<f8", 36), ("state_covariance", "<f8", 144)])
    runs = {}
    offset = 0
    while offset < len(data):
        method, particle_count, body_count = np.frombuffer(data, "<u4", 3, offset)
        offset += 12
        particles = np.frombuffer(data, particle, particle_count, offset)
        offset += particles.nbytes
        bodies = np.frombuffer(data, body, body_count, offset)
        offset += bodies.nbytes
        probabilities = np.frombuffer(data, "<f4", 4, offset)
        offset += 16
        runs[int(method)] = (particles, bodies, probabilities)
    return runs


def loops_beside(work):
    """How often this thread goes round an empty loop while another thread runs `work`.
    Holding the GIL for the whole of `work` would leave it a few switch intervals."""
    started = threading.Event()

    def run():
        started.set()
        work()

    worker = threading.Thread(target=run)
    worker.start()
    started.wait()
    loops = 0
    while worker.is_alive():
        loops += 1
    worker.join()
    return loops


def same_bits(a, b):
    """Equal to the bit (so -0.0 differs from 0.0 and NaN equals NaN of the same pattern)."""
    a = np.ascontiguousarray(a)
    b = np.ascontiguousarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.fixture(scope="session")
def reference_ensemble(tmp_path_factory):
    """The ensemble of the reference scene run by the C++ library alone (ENSEMBLE in
    test_ensemble.py): {"partial": bytes, "members", "bodies", "trajectory": lists of
    statistics dicts, "overlaps": (hits, share, lower, upper) rows, "end_states": floats}."""
    program = os.environ.get("TVK_REFERENCE_PROGRAM", "")
    if not program:
        pytest.skip("TVK_REFERENCE_PROGRAM is not set (ctest sets it)")
    folder = tmp_path_factory.mktemp("reference-ensemble")
    subprocess.run([program, str(folder / "runs.bin"), str(folder / "ensemble.bin")], check=True)
    data = (folder / "ensemble.bin").read_bytes()
    statistics = np.dtype([("mean_position", "<f8", 3), ("mean_velocity", "<f8", 3),
                           ("covariance", "<f8", 36), ("mean_orientation", "<f8", 4),
                           ("mean_angular_velocity", "<f8", 3), ("angular_covariance", "<f8", 36)])
    offset = 0

    def take(dtype, count=1):
        nonlocal offset
        values = np.frombuffer(data, dtype, count, offset)
        offset += values.nbytes
        return values

    size = int(take("<u8")[0])
    partial = data[offset:offset + size]
    offset += size
    members = int(take("<u8")[0])
    # The body count is that of the reference scene.
    bodies = take(statistics, 5)
    trajectory = take(statistics, int(take("<u4")[0]))
    overlaps = take(np.dtype([("hits", "<u8"), ("share", "<f8"), ("lower", "<f8"), ("upper", "<f8")]),
                    int(take("<u4")[0]))
    end_states = take("<f4", int(take("<u8")[0]))
    assert offset == len(data)
    return dict(partial=partial, members=members, bodies=bodies, trajectory=trajectory,
                overlaps=overlaps, end_states=end_states)
