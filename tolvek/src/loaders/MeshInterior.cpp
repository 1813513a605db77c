// Which grid cells lie inside a mesh, found with rays along +x.
//
// All cell centres of one grid row share a ray line, so each row needs the mesh's crossings
// of that line only once: the crossings sorted along x give every centre of the row its
// winding number (the crossings beyond it, +1 where the mesh's normal points along +x, −1
// where it points against it). A triangle crosses the line when the row's (y, z) lies
// inside the triangle's projection onto the (y, z) plane.
//
// A row that runs exactly through a projected edge or vertex is decided as if it were moved
// by an infinitesimal ε along z and then ε² towards −y. This symbolic move puts the row
// strictly inside or outside every projected triangle, and triangles that share an edge
// decide the same way, so a closed mesh is crossed the right number of times even where
// rows meet edges and vertices (as they do for meshes aligned with the grid). Edge
// functions are evaluated from the lexicographically smaller end of each edge, so that the
// two triangles of an edge get exactly opposite values. Coordinates are widened to double.
#include "loaders/MeshInterior.h"

#include <tvk/tolvek/GeometryLoaders.h>
#include <tvk/tolvek/XCollision.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace tvk {
namespace {

// A point of the (y, z) plane.
struct PlanePoint {
    double y;
    double z;
};

struct ProjectedTriangle {
    PlanePoint corner[3];
    double x[3];
    double area; // twice the signed projected area: the normal's x component
    double yMin, yMax, zMin, zMax;
};

bool lexicographicallyLess(const PlanePoint& a, const PlanePoint& b)
{
    return a.y < b.y || (a.y == b.y && a.z < b.z);
}

// Twice the signed area of (a, b, p): positive when p lies left of the edge a → b.
double edgeFunction(const PlanePoint& a, const PlanePoint& b, const PlanePoint& p)
{
    const bool swapped = lexicographicallyLess(b, a);
    const PlanePoint& from = swapped ? b : a;
    const PlanePoint& to = swapped ? a : b;
    const double value = (to.y - from.y) * (p.z - from.z) - (to.z - from.z) * (p.y - from.y);
    return swapped ? -value : value;
}

// +1 when the moved row lies left of the edge a → b, −1 when right. On the edge's line the
// move decides: the value grows by ε · (b.y − a.y) + ε² · (b.z − a.z).
int edgeSide(const PlanePoint& a, const PlanePoint& b, double value)
{
    if (value == 0.0) {
        value = (b.y != a.y) ? b.y - a.y : b.z - a.z;
    }
    return value > 0.0 ? 1 : -1;
}

ProjectedTriangle project(const Point3& a, const Point3& b, const Point3& c)
{
    ProjectedTriangle t{};
    const Point3* corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        t.corner[i] = {corners[i]->getY(), corners[i]->getZ()};
        t.x[i] = corners[i]->getX();
    }
    t.area = edgeFunction(t.corner[0], t.corner[1], t.corner[2]);
    t.yMin = std::min({t.corner[0].y, t.corner[1].y, t.corner[2].y});
    t.yMax = std::max({t.corner[0].y, t.corner[1].y, t.corner[2].y});
    t.zMin = std::min({t.corner[0].z, t.corner[1].z, t.corner[2].z});
    t.zMax = std::max({t.corner[0].z, t.corner[1].z, t.corner[2].z});
    return t;
}

struct Crossing {
    double x;
    int sign; // +1 where the ray leaves an outward-facing mesh, −1 where it enters
};

// Whether the row through `p` crosses `t`, and where.
bool crossRow(const ProjectedTriangle& t, const PlanePoint& p, Crossing& crossing)
{
    const double e0 = edgeFunction(t.corner[1], t.corner[2], p); // weight of corner 0
    const double e1 = edgeFunction(t.corner[2], t.corner[0], p); // weight of corner 1
    const double e2 = edgeFunction(t.corner[0], t.corner[1], p); // weight of corner 2
    const int side = edgeSide(t.corner[1], t.corner[2], e0);
    if (edgeSide(t.corner[2], t.corner[0], e1) != side ||
        edgeSide(t.corner[0], t.corner[1], e2) != side) {
        return false;
    }
    // The crossing lies within the triangle's x range; rounding in slivers may put it
    // outside, or make it NaN, which sorting must not see.
    const double x = (e0 * t.x[0] + e1 * t.x[1] + e2 * t.x[2]) / t.area;
    const double xMin = std::min({t.x[0], t.x[1], t.x[2]});
    const double xMax = std::max({t.x[0], t.x[1], t.x[2]});
    crossing.x = x >= xMin ? std::min(x, xMax) : xMin;
    crossing.sign = side;
    return true;
}

struct Grid {
    double origin[3]; // low corner of the first cell (m)
    double cell;      // side of the cubic cells (m)
    unsigned count[3];

    double centre(int axis, unsigned index) const { return origin[axis] + (index + 0.5) * cell; }

    // The rows along `axis` whose centres may lie in [low, high], one extra on each side
    // against rounding.
    std::pair<unsigned, unsigned> rowsCovering(int axis, double low, double high) const
    {
        const double first = std::floor((low - origin[axis]) / cell - 0.5) - 1.0;
        const double last = std::ceil((high - origin[axis]) / cell - 0.5) + 1.0;
        const double top = count[axis] - 1.0;
        return {static_cast<unsigned>(std::clamp(first, 0.0, top)),
                static_cast<unsigned>(std::clamp(last, 0.0, top))};
    }
};

} // namespace

void checkCellsPerSide(unsigned cellsPerLongestSide)
{
    if (cellsPerLongestSide < 1 || cellsPerLongestSide > MaxCellsPerSide) {
        throw XCollision("cells per longest side must be 1 to " + std::to_string(MaxCellsPerSide) +
                         ", not " + std::to_string(cellsPerLongestSide));
    }
}

std::vector<ExtraData_SphereTree::Sphere> fillMeshInterior(const TvkGeometry& mesh,
                                                           unsigned cellsPerLongestSide)
{
    std::vector<ExtraData_SphereTree::Sphere> spheres;
    Point3 low;
    Point3 high;
    mesh.getBBox(low, high);
    double longest = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        longest = std::max(longest, double(high.getElem(axis)) - low.getElem(axis));
    }
    if (!(longest > 0.0) || !std::isfinite(longest)) {
        return spheres;
    }

    Grid grid{};
    grid.cell = longest / cellsPerLongestSide;
    for (int axis = 0; axis < 3; ++axis) {
        const double extent = double(high.getElem(axis)) - low.getElem(axis);
        const double cells = std::round(extent / grid.cell);
        grid.count[axis] = static_cast<unsigned>(std::clamp(cells, 1.0, double(cellsPerLongestSide)));
        const double middle = 0.5 * (double(low.getElem(axis)) + high.getElem(axis));
        grid.origin[axis] = middle - 0.5 * grid.count[axis] * grid.cell;
    }

    // Fan every polygon into triangles; those seen edge-on along x cross no row.
    const std::vector<Point3>& points = mesh.getPoints();
    std::vector<ProjectedTriangle> triangles;
    for (const std::vector<unsigned>& polygon : mesh.getPrimitives()) {
        for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
            const ProjectedTriangle t =
                project(points[polygon[0]], points[polygon[i]], points[polygon[i + 1]]);
            if (t.area != 0.0) {
                triangles.push_back(t);
            }
        }
    }

    // The triangles that may cross each z row.
    std::vector<std::vector<std::uint32_t>> trianglesOfZRow(grid.count[2]);
    for (std::uint32_t i = 0; i < triangles.size(); ++i) {
        const auto rows = grid.rowsCovering(2, triangles[i].zMin, triangles[i].zMax);
        for (unsigned k = rows.first; k <= rows.second; ++k) {
            trianglesOfZRow[k].push_back(i);
        }
    }

    const auto radius = static_cast<float>(0.5 * grid.cell);
    std::vector<Crossing> crossings;
    for (unsigned k = 0; k < grid.count[2]; ++k) {
        for (unsigned j = 0; j < grid.count[1]; ++j) {
            const PlanePoint row{grid.centre(1, j), grid.centre(2, k)};
            crossings.clear();
            for (const std::uint32_t index : trianglesOfZRow[k]) {
                const ProjectedTriangle& t = triangles[index];
                Crossing crossing{};
                if (row.y >= t.yMin && row.y <= t.yMax && row.z >= t.zMin && row.z <= t.zMax &&
                    crossRow(t, row, crossing)) {
                    crossings.push_back(crossing);
                }
            }
            if (crossings.empty()) {
                continue;
            }
            std::sort(crossings.begin(), crossings.end(),
                      [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
            int winding = 0; // of the crossings not yet passed
            for (const Crossing& crossing : crossings) {
                winding += crossing.sign;
            }
            std::size_t passed = 0;
            for (unsigned i = 0; i < grid.count[0]; ++i) {
                const double x = grid.centre(0, i);
                while (passed < crossings.size() && crossings[passed].x <= x) {
                    winding -= crossings[passed].sign;
                    ++passed;
                }
                if (winding != 0) {
                    spheres.push_back({Point3(static_cast<float>(x), static_cast<float>(row.y),
                                              static_cast<float>(row.z)),
                                       radius});
                }
            }
        }
    }
    return spheres;
}

std::unique_ptr<ExtraData_SphereTree> makeInteriorSphereTree(const TvkGeometry& mesh,
                                                             unsigned cellsPerLongestSide)
{
    const std::vector<ExtraData_SphereTree::Sphere> spheres =
        fillMeshInterior(mesh, cellsPerLongestSide);
    if (!spheres.empty()) {
        return std::make_unique<ExtraData_SphereTree>(spheres);
    }
    Point3 low;
    Point3 high;
    mesh.getBBox(low, high);
    const Point3 centre(0.5f * (Vector3(low) + Vector3(high)));
    float radius = 0.0f;
    for (const Point3& point : mesh.getPoints()) {
        radius = std::max(radius, length(point - centre));
    }
    return std::make_unique<ExtraData_SphereTree>(centre, radius);
}

} // namespace tvk
