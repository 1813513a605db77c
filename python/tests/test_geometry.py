"""Geometries: pickled and rebuilt from their arrays, they have the same sphere tree."""
import os
import pickle
from pathlib import Path

import numpy as np
import pytest

import tolvek

DATA = Path(os.environ.get("TVK_TEST_DATA_DIR", Path(__file__).parents[2] / "tolvek/tests/data"))


def data_file(*parts):
    path = DATA.joinpath(*parts)
    if not path.exists():
        pytest.skip(f"{path} is missing")
    return str(path)


GEOMETRIES = {
    "box": lambda: tolvek.Geometry.box((0.35, 0.6, 0.15), 4, name="block"),
    "cube": lambda: tolvek.Geometry.box((1, 1, 1), 7),
    "sphere": lambda: tolvek.Geometry.sphere(0.5, 5),
    "obj": lambda: tolvek.Geometry.from_obj(data_file("obj", sorted(os.listdir(DATA / "obj"))[0]), 6),
    "packing": lambda: tolvek.Geometry.from_sphere_packing(
        data_file("sphere_packing", sorted(os.listdir(DATA / "sphere_packing"))[0])),
}


def same_geometry(a, b):
    return (a.name == b.name and np.array_equal(a.points, b.points) and a.primitives == b.primitives
            and all(np.array_equal(x, y) for x, y in zip(a.bbox, b.bbox))
            and a.nodes.tobytes() == b.nodes.tobytes())


@pytest.mark.parametrize("make", GEOMETRIES.values(), ids=GEOMETRIES.keys())
def test_geometry_round_trips(make):
    try:
        geometry = make()
    except tolvek.CollisionError as error:
        pytest.skip(f"test data not loadable: {error}")
    assert same_geometry(pickle.loads(pickle.dumps(geometry)), geometry)
    rebuilt = tolvek.Geometry(geometry.points, geometry.primitives, geometry.spheres, name=geometry.name)
    assert same_geometry(rebuilt, geometry)


def test_spheres_are_the_leaves_of_the_tree():
    geometry = tolvek.Geometry.box((0.35, 0.6, 0.15), 4)
    nodes = geometry.nodes
    leaves = nodes[np.all(nodes["children"] < 0, axis=1)]
    # Cells of 1.2 m / 4 along y: 2 along x, 4 along y, 1 along z, one sphere each.
    assert len(leaves) == len(geometry.spheres) == 2 * 4 * 1
    assert np.array_equal(np.sort(leaves["radius"]), np.sort(geometry.spheres[:, 3]))
    assert np.all(geometry.spheres[:, 3] == np.float32(0.15))
