#pragma once

// Filling a closed polygon mesh with spheres, for the sphere tree that lets a mesh collide.
#include "loaders/GeometryAssembly.h"

#include <memory>
#include <vector>

namespace tvk {

/// Throws XCollision unless 1 ≤ cellsPerLongestSide ≤ MaxCellsPerSide.
void checkCellsPerSide(unsigned cellsPerLongestSide);

/// The spheres inscribed in the grid cells whose centres lie inside `mesh` (non-zero
/// winding number). The grid: cubic cells, `cellsPerLongestSide` along the longest side of
/// the mesh's bounding box, round(extent / cell), at least 1, along the others, centred on
/// the box. Polygons are fanned into triangles from their first vertex; every index must
/// name a point. Empty when no centre is inside or the box has no extent.
std::vector<ExtraData_SphereTree::Sphere> fillMeshInterior(const TvkGeometry& mesh,
                                                           unsigned cellsPerLongestSide);

/// The sphere tree of a mesh: its interior spheres, or, when there are none, one sphere
/// centred on the mesh's bounding box through the farthest point.
std::unique_ptr<ExtraData_SphereTree> makeInteriorSphereTree(const TvkGeometry& mesh,
                                                             unsigned cellsPerLongestSide);

} // namespace tvk
