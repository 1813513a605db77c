"""How the package names bodies: tolvek.BodyKind, and what World.validate() reports."""
import enum
from typing import NamedTuple


class BodyKind(enum.IntEnum):
    """The kind of a body. A body is named by its object (``world.particles[i]``, whose
    ``kind`` and ``index`` give the pair) or by a ``(kind, index)`` pair such as
    ``(tolvek.BodyKind.RIGID_BODY, 0)``. The values are those of the int8 ``kind`` arrays of
    tolvek.BodyStatistics."""

    PARTICLE = 0
    RIGID_BODY = 1


class StateFault(NamedTuple):
    """What World.validate() reports about a body whose record has gone wrong; ``fault[:2]``
    is the body's (kind, index) pair."""

    kind: BodyKind
    """Which list the body is in."""
    index: int  # type: ignore[assignment]  # the field, as World.validate() has always named it
    """The body's index in that list."""
    field: str
    """The record field at fault, as the C++ library names it (e.g. "angularVelocity")."""
    message: str
    """One sentence naming body, field and values."""


__all__ = ["BodyKind", "StateFault"]
