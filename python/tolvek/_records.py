"""Structured views of body records whose matrix fields read in their mathematical orientation."""
import operator
from typing import NamedTuple

import numpy as np


class RecordArray(np.ndarray):
    """A structured array of body records (World.particle_array, World.body_array), a view
    into the world.

    The library stores matrices column-major, numpy's record fields row-major, so the raw
    memory of a matrix field reads transposed. Selecting a field by name
    (``records["covariance"]``, shape (n, 6, 6)) and indexing one record
    (``records[i]["covariance"]``, shape (6, 6)) return views in the mathematical orientation,
    and assigning through them (``records["covariance"] = c``) writes it the right way round.
    Only the raw memory (``records.view(np.ndarray)``, ``.tobytes()``) shows the storage order.
    """

    def _matrix_field(self, key):
        if not isinstance(key, str) or self.dtype.names is None:
            return False
        return len(self.dtype.fields[key][0].shape) == 2

    def __getitem__(self, key):
        if isinstance(key, (int, np.integer)) and self.dtype.names is not None and self.ndim == 1:
            index = operator.index(key)
            count = len(self)
            if index < 0:
                index += count
            if not 0 <= index < count:
                raise IndexError(f"record {key} out of range for {count} records")
            return super().__getitem__(slice(index, index + 1)).reshape(())
        item = super().__getitem__(key)
        if isinstance(key, str):
            if self._matrix_field(key):
                item = item.swapaxes(-1, -2)
            return item.view(np.ndarray)
        return item

    def __setitem__(self, key, value):
        if self._matrix_field(key):
            self[key][...] = value
        else:
            super().__setitem__(key, value)

    def __iter__(self):
        if self.dtype.names is None or self.ndim != 1:
            return super().__iter__()
        return (self[i] for i in range(len(self)))


class StateFault(NamedTuple):
    """What World.validate() reports about a body whose record has gone wrong."""

    body: str
    """"particle" or "rigid_body": which list the body is in."""
    index: int
    """The body's index in that list."""
    field: str
    """The record field at fault, as the C++ library names it (e.g. "angularVelocity")."""
    message: str
    """One sentence naming body, field and values."""
