#pragma once

#include <tvk/tolvek/Export.h>
#include <tvk/tolvek/Math.h>

#include <memory>
#include <string>

namespace tvk {

class TvkGeometry;

// Ready-made collision geometries: read from files or built from a few numbers. Each
// returns a geometry with a sphere tree (so that it can be made collidable) and an up-to-date
// bounding box, owned by the caller. Nothing is returned half-built: a function that
// cannot finish throws XCollision and leaves nothing behind. Messages about a file begin
// with its path, and with "path:line:" when one line is at fault.

/// Finest grid a mesh's interior is filled at: cells along the longest side.
constexpr unsigned MaxCellsPerSide = 256;

/// Reads a sphere-packing file (format: SpherePackingLine.h).
///
/// The geometry is named by `path`, so that a body made from it with the sphere-packing
/// inertia model takes its mass from the same file. Its sphere tree has exactly the file's
/// spheres as leaves; its points are the eight corners of the spheres' bounding box; it has
/// no primitives. Comment, "File " and blank lines are skipped. Throws XCollision when the
/// file cannot be read, when a line is neither of those nor begins with four numbers, when
/// a centre or radius is not finite or a radius not positive, and when the file holds no
/// sphere.
TOLVEK_API std::unique_ptr<TvkGeometry> loadSpherePackingGeometry(const std::string& path);

/// Reads a closed polygon mesh from a Wavefront OBJ file.
///
/// The geometry is named by `path`; its points are the file's vertices ('v' lines, the
/// optional w dropped) and its primitives the faces ('f' lines) as written: polygons of more
/// than three vertices stay polygons, with their vertex indices made 0-based (negative,
/// relative indices resolved). Every other kind of line is ignored. Faces must be ordered
/// counter-clockwise seen from outside. Note that the triangle-mesh inertia model reads the
/// first three vertices of each primitive only, so a body that takes its mass from the mesh
/// needs a file of triangles.
///
/// The sphere tree fills the mesh's interior: the bounding box is divided into cubic cells,
/// `cellsPerLongestSide` (1 to MaxCellsPerSide) along its longest side and as many along the
/// other sides as fit best (at least one), centred on the box; every cell whose centre lies
/// inside the mesh (non-zero winding number, so inward-facing meshes are filled too) gets
/// the sphere inscribed in the cell. The spheres stay within half a cell of the surface. A
/// mesh whose grid catches no cell centre (too thin for the grid, or open) gets one sphere
/// instead: centred on the bounding box, through the farthest vertex.
///
/// Throws XCollision when the file cannot be read, when a vertex coordinate is not finite,
/// a face has fewer than three vertices or an index that names no vertex, when the file has
/// no face, or when `cellsPerLongestSide` is out of range.
TOLVEK_API std::unique_ptr<TvkGeometry> loadObjGeometry(const std::string& path,
                                                        unsigned cellsPerLongestSide);

/// A box centred on the origin with the given half extents (m, all positive): the eight
/// corners as points, twelve outward-facing counter-clockwise triangles as primitives (so
/// the triangle-mesh inertia model gives its exact mass), and a sphere tree filling it as
/// loadObjGeometry fills a mesh. For a cube, every sphere lies inside the box.
TOLVEK_API std::unique_ptr<TvkGeometry> makeBoxGeometry(const Vector3& halfExtents,
                                                        unsigned cellsPerLongestSide,
                                                        const std::string& name = "box");

/// A sphere of `radius` (m, positive) centred on the origin: the eight corners of its
/// bounding box as points and a tree of the one sphere. With `surfaceRings` ≥ 2, it also
/// carries a triangulated surface for the triangle-mesh inertia model: its vertices follow
/// the corners in the point list and lie on the sphere, on `surfaceRings` − 1 circles of
/// latitude of 2 · `surfaceRings` vertices each and the two poles; its triangles face
/// outwards. The inscribed polyhedron's volume falls short of the sphere's by a relative
/// amount of about 4.1 / surfaceRings². `surfaceRings` 0 gives no surface.
TOLVEK_API std::unique_ptr<TvkGeometry> makeSphereGeometry(float radius,
                                                           unsigned surfaceRings = 0,
                                                           const std::string& name = "sphere");

} // namespace tvk
