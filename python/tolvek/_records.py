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


class BodyStatus(NamedTuple):
    """Whether a propagator's tracked body still holds (SaltationPropagator.status,
    MixturePropagator.status). After every step a propagator checks what it would write
    against bounds that no run of the scene can exceed; a body whose result breaks one is
    marked diverged at that step, keeps its last covariance and is carried no further."""

    diverged: bool
    """Whether the body's propagation broke a bound."""
    step: int
    """The propagator's step (1 for its first) that broke it; 0 while it holds."""
    reason: str
    """What broke, in words; empty while it holds."""


__all__ = ["BodyKind", "BodyStatus", "StateFault"]
