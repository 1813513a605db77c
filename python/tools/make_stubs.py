"""Writes the type stubs of the compiled module tolvek._core (argument: the .pyi path).

Generated from the module as built: its classes, enums, functions and properties, with the
signatures pybind11 writes into the docstrings, so the stubs show whatever the bindings bind.
Then corrected where the bindings cannot say what they take or give (CORRECTIONS below):
arguments that numpy turns into arrays are `object` to pybind11, a view's dtype is known
only at run time (it is read from a small world), and some results are Python objects the
bindings build (tolvek.BodyKind, tolvek.StateFault).

A view attribute (``particle.position``) reads as an ndarray and takes anything array-like
(``particle.position = (0, 1, 0)`` writes through the view): the stubs type it with the
descriptor _View, which says both.
"""
import inspect
import re
import sys
from pathlib import Path

import numpy as np

import tolvek._core as core

# Arguments that take anything numpy turns into an array, by name.
ARRAY_ARGUMENTS = {"low", "high", "center", "point", "normal", "gravity", "half_extents", "points", "spheres",
                   "spread", "covariance", "value"}
# Arguments that the bindings take as any object and check themselves, by name: a body (its
# object or a (BodyKind, index) pair), a world, a target (tolvek.Box or tolvek.Sphere).
OBJECT_ARGUMENTS = {"body": "Union[Particle, RigidBody, Tuple[BodyKind, SupportsIndex]]", "world": "World",
                    "target": "Any"}
# Numbers are taken as numpy's scalars too (pybind11 converts them).
ARGUMENT_TYPES = {"float": "SupportsFloat", "int": "SupportsIndex", "bool": "Union[bool, numpy.bool_]"}
# (class or "", name) -> the type of a result or property the bindings build in Python or
# type as `object`.
RESULTS = {
    ("World", "validate"): "Optional[StateFault]",
    ("Particle", "world"): "World",
    ("RigidBody", "world"): "World",
    ("Plane", "world"): "World",
    ("Particle", "kind"): "BodyKind",
    ("RigidBody", "kind"): "BodyKind",
    ("Particle", "collision_id"): "Optional[int]",
    ("RigidBody", "collision_id"): "Optional[int]",
    ("ParticleList", "__iter__"): "Iterator[Particle]",
    ("RigidBodyList", "__iter__"): "Iterator[RigidBody]",
    ("PlaneList", "__iter__"): "Iterator[Plane]",
    ("Geometry", "bbox"): "Tuple[npt.NDArray[numpy.float32], npt.NDArray[numpy.float32]]",
    ("World", "particle_contacts"): "npt.NDArray[numpy.void]",
    ("World", "rigid_body_contacts"): "npt.NDArray[numpy.void]",
    ("Geometry", "nodes"): "npt.NDArray[numpy.void]",
    ("Geometry", "points"): "npt.NDArray[numpy.float32]",
    ("_EnsembleCore", "finalize"): "Dict[str, Any]",
    ("SaltationPropagator", "status"): "BodyStatus",
    ("MixturePropagator", "status"): "BodyStatus",
    ("SaltationPropagator", "world"): "World",
    ("MixturePropagator", "world"): "World",
    ("MixturePropagator", "components"): "Dict[str, npt.NDArray[Any]]",
    ("MixturePropagator", "moments"): "Dict[str, Any]",
}
# (class, function) -> the whole signature, where the bindings take variadic arguments.
SIGNATURES = {
    ("EnsemblePartial", "merge"): "(*partials: EnsemblePartial) -> EnsemblePartial",
    ("World", "add_particle"): "(self, radius: SupportsFloat, *, collidable: bool = ..., **fields: Any) -> Particle",
    ("World", "add_rigid_body"): ("(self, geometry: Geometry, inertia: InertiaModel, *, collidable: bool = ..., "
                                  "register_pairs: bool = ..., **fields: Any) -> RigidBody"),
    ("UTParam", "__init__"): ("(self, alpha: SupportsFloat = ..., beta: SupportsFloat = ..., kappa: SupportsFloat = ..., "
                              "dimension: SupportsIndex = ..., *, lambda_: Optional[SupportsFloat] = ..., "
                              "gamma: Optional[SupportsFloat] = ..., weight_mean0: Optional[SupportsFloat] = ..., "
                              "weight_covariance0: Optional[SupportsFloat] = ..., "
                              "weight: Optional[SupportsFloat] = ...) -> None"),
    ("_EnsembleCore", "run_blocks"): ("(self, first: int, end: int, threads: int, "
                                      "progress: Optional[Callable[[int, int], object]]) -> EnsemblePartial"),
    ("_EnsembleCore", "__init__"): "(self, world: World, **request: Any) -> None",
}

HEADER = '''"""Type stubs of tolvek._core, generated from the built module by python/tools/make_stubs.py."""
from typing import (Any, Callable, ClassVar, Dict, Generic, Iterator, List, Optional, SupportsFloat, SupportsIndex,
                    Tuple, TypeVar, Union, overload)

import numpy
import numpy.typing as npt

from ._records import BodyKind, BodyStatus, StateFault

_T = TypeVar("_T")


class _View(Generic[_T]):
    """An attribute that reads as a numpy view and writes anything array-like through it."""
    @overload
    def __get__(self, instance: None, owner: Any) -> "_View[_T]": ...
    @overload
    def __get__(self, instance: object, owner: Any) -> _T: ...
    def __set__(self, instance: object, value: npt.ArrayLike) -> None: ...


class _Float:
    """A float attribute that takes any real number, numpy's included."""
    @overload
    def __get__(self, instance: None, owner: Any) -> "_Float": ...
    @overload
    def __get__(self, instance: object, owner: Any) -> float: ...
    def __set__(self, instance: object, value: SupportsFloat) -> None: ...

'''


def split_top_level(text):
    """`text` split at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for char in text:
        if char in "[(<{":
            depth += 1
        elif char in "])>}":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current.strip())
    return parts


def python_type(text):
    """A type of a pybind11 signature as the stubs spell it."""
    text = text.strip().replace("tolvek._core.", "").replace("tolvek._records.", "")
    text = re.sub(r"numpy\.ndarray\[(numpy\.\w+)\]", r"npt.NDArray[\1]", text)
    text = re.sub(r"numpy\.ndarray(?!\[)", "npt.NDArray[Any]", text)
    if text == "object":
        return "Any"
    if text == "tuple":
        return "Tuple[Any, ...]"
    if text == "dict":
        return "Dict[str, Any]"
    return text


def signature(doc, name, owner, is_method):
    """The signature "(...) -> type" of the first line of a pybind11 docstring."""
    first = doc.strip().splitlines()[0]
    match = re.match(r"^\w*\((.*)\) -> (.+)$", first)
    if not match:
        raise ValueError(f"no signature in the docstring of {owner}.{name}: {first!r}")
    arguments = []
    for index, argument in enumerate(split_top_level(match.group(1))):
        if argument in ("*", "/"):
            arguments.append(argument)
            continue
        if argument.startswith("**") or argument.startswith("*"):
            arguments.append(argument.split(":")[0] + ": Any")
            continue
        head, _, default = argument.partition(" = ")
        argument_name, _, kind = head.partition(": ")
        if is_method and index == 0:
            arguments.append("self")
            continue
        kind = ARGUMENT_TYPES.get(python_type(kind), python_type(kind))
        if kind == "Any" and argument_name in ARRAY_ARGUMENTS:
            kind = "npt.ArrayLike"
        if kind == "Any" and argument_name in OBJECT_ARGUMENTS:
            kind = OBJECT_ARGUMENTS[argument_name]
        if default == "None" and not kind.startswith("Optional"):
            kind = f"Optional[{kind}]"
        arguments.append(f"{argument_name}: {kind}" + (" = ..." if default else ""))
    result = RESULTS.get((owner, name), python_type(match.group(2)))
    return f"({', '.join(arguments)}) -> {result}"


def sample_objects():
    """One instance of every class whose views the stubs type, for their dtypes."""
    world = core.World()
    world.add_particle(0.1)
    world.add_rigid_body(core.Geometry.sphere(0.1), core.InertiaModel.BOUNDING_BOX)
    world.add_plane((0, 0, 0), (0, 1, 0))
    return {"World": world, "Particle": world.particles[0], "RigidBody": world.rigid_bodies[0],
            "Plane": world.planes[0], "ParticleList": world.particles, "RigidBodyList": world.rigid_bodies,
            "PlaneList": world.planes}


def property_lines(cls, name, prop, samples):
    owner = cls.__name__
    result = RESULTS.get((owner, name))
    if result is None:
        result = signature(prop.fget.__doc__, name, owner, False).rsplit(" -> ", 1)[1]
    if prop.fset is None:
        return ["    @property", f"    def {name}(self) -> {result}: ..."]
    if owner in samples:
        value = getattr(samples[owner], name)
        if isinstance(value, np.ndarray):
            return [f"    {name}: _View[npt.NDArray[numpy.{value.dtype.name}]]"]
    return [f"    {name}: {'_Float' if result == 'float' else result}"]


def function_lines(name, function, owner, indent, static=False):
    doc = function.__doc__ or ""
    is_method = bool(owner) and not static
    fixed = SIGNATURES.get((owner, name))
    if fixed is not None:
        signatures = [fixed]
    elif doc.startswith(f"{name}(*args, **kwargs)\nOverloaded function."):
        signatures = [signature(line.split(". ", 1)[1], name, owner, is_method)
                      for line in doc.splitlines() if re.match(rf"^\d+\. {re.escape(name)}\(", line)]
    else:
        signatures = [signature(doc, name, owner, is_method)]
    lines = []
    for sig in signatures:
        if len(signatures) > 1:
            lines.append(f"{indent}@overload")
        if static:
            lines.append(f"{indent}@staticmethod")
        lines.append(f"{indent}def {name}{sig}: ...")
    return lines


def enum_lines(cls):
    name = cls.__name__
    lines = [f"class {name}:"]
    lines += [f"    {member}: ClassVar[{name}]" for member in cls.__members__]
    lines += [f"    __members__: ClassVar[Dict[str, {name}]]",
              "    def __init__(self, value: int) -> None: ...",
              "    def __int__(self) -> int: ...",
              "    def __index__(self) -> int: ...",
              "    def __eq__(self, other: object) -> bool: ...",
              "    def __hash__(self) -> int: ...",
              "    @property",
              "    def name(self) -> str: ...",
              "    @property",
              "    def value(self) -> int: ..."]
    return lines


SKIPPED = {"__module__", "__doc__", "__dict__", "__weakref__", "_pybind11_conduit_v1_", "__getstate__",
           "__setstate__", "__new__"}


def class_lines(cls, samples):
    if hasattr(cls, "__members__"):
        return enum_lines(cls)
    if issubclass(cls, BaseException):
        base = cls.__mro__[1].__name__
        return [f"class {cls.__name__}({base}): ..."]
    lines = [f"class {cls.__name__}:"]
    for name, member in cls.__dict__.items():
        if name in SKIPPED:
            continue
        if isinstance(member, property):
            lines += property_lines(cls, name, member, samples)
        elif isinstance(member, staticmethod):
            lines += function_lines(name, getattr(cls, name), cls.__name__, "    ", static=True)
        elif callable(member):
            if name == "__init__" and not (member.__doc__ or "").startswith("__init__("):
                continue  # no constructor: made by the world or the package
            lines += function_lines(name, member, cls.__name__, "    ")
    if len(lines) == 1:
        lines.append("    ...")
    return lines


def stubs():
    samples = sample_objects()
    out = [HEADER]
    for name, value in vars(core).items():
        if name.startswith("__"):
            continue
        if inspect.isclass(value):
            out.append("\n".join(class_lines(value, samples)) + "\n")
        elif callable(value):
            out.append("\n".join(function_lines(name, value, "", "")) + "\n")
        elif isinstance(value, np.dtype):
            out.append(f"{name}: numpy.dtype[numpy.void]\n")
    return "\n".join(out)


if __name__ == "__main__":
    Path(sys.argv[1]).write_text(stubs(), encoding="utf-8")
