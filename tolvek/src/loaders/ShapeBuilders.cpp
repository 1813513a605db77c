// Boxes and spheres built from their dimensions.
#include "loaders/MeshInterior.h"

#include <tvk/tolvek/GeometryLoaders.h>
#include <tvk/tolvek/XCollision.h>

#include <cmath>

namespace tvk {
namespace {

bool isPositive(float value)
{
    return value > 0.0f && std::isfinite(value);
}

// Quad i of the box, corners counter-clockwise seen from outside (corner numbering of
// boxCorners): −x, +x, −y, +y, −z, +z.
constexpr unsigned BoxFaces[6][4] = {
    {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6},
};

// The surface of a sphere of `radius`: the poles and `rings` − 1 circles of 2 · `rings`
// vertices, whose point indices start at `first`; triangles counter-clockwise seen from
// outside.
void appendSphereSurface(float radius, unsigned rings, unsigned first, std::vector<Point3>& points,
                         Polygons& triangles)
{
    const unsigned segments = 2 * rings;
    const double pi = 3.14159265358979323846;
    const unsigned northPole = first;
    points.emplace_back(0.0f, radius, 0.0f);
    for (unsigned ring = 1; ring < rings; ++ring) {
        const double polar = pi * ring / rings; // from +y
        for (unsigned segment = 0; segment < segments; ++segment) {
            const double azimuth = 2.0 * pi * segment / segments;
            points.emplace_back(static_cast<float>(radius * std::sin(polar) * std::cos(azimuth)),
                                static_cast<float>(radius * std::cos(polar)),
                                static_cast<float>(radius * std::sin(polar) * std::sin(azimuth)));
        }
    }
    const unsigned southPole = static_cast<unsigned>(points.size());
    points.emplace_back(0.0f, -radius, 0.0f);

    // Vertex `segment` (taken modulo segments) of circle `ring` (1 to rings − 1).
    const auto vertex = [&](unsigned ring, unsigned segment) {
        return first + 1 + (ring - 1) * segments + segment % segments;
    };
    // Seen from outside, the azimuth grows clockwise around +y (from +x towards +z), so
    // counter-clockwise triangles run against it.
    for (unsigned s = 0; s < segments; ++s) {
        triangles.push_back({northPole, vertex(1, s + 1), vertex(1, s)});
        for (unsigned ring = 1; ring + 1 < rings; ++ring) {
            triangles.push_back({vertex(ring, s), vertex(ring, s + 1), vertex(ring + 1, s + 1)});
            triangles.push_back({vertex(ring, s), vertex(ring + 1, s + 1), vertex(ring + 1, s)});
        }
        triangles.push_back({southPole, vertex(rings - 1, s), vertex(rings - 1, s + 1)});
    }
}

} // namespace

std::unique_ptr<TvkGeometry> makeBoxGeometry(const Vector3& halfExtents,
                                             unsigned cellsPerLongestSide, const std::string& name)
{
    checkCellsPerSide(cellsPerLongestSide);
    if (!isPositive(halfExtents.getX()) || !isPositive(halfExtents.getY()) ||
        !isPositive(halfExtents.getZ())) {
        throw XCollision("a box's half extents must be positive numbers");
    }
    Polygons triangles;
    for (const auto& quad : BoxFaces) {
        triangles.push_back({quad[0], quad[1], quad[2]});
        triangles.push_back({quad[0], quad[2], quad[3]});
    }
    auto geometry = makeGeometry(name, boxCorners(Point3(-halfExtents), Point3(halfExtents)),
                                 std::move(triangles));
    geometry->setExtraData(makeInteriorSphereTree(*geometry, cellsPerLongestSide).release());
    return geometry;
}

std::unique_ptr<TvkGeometry> makeSphereGeometry(float radius, unsigned surfaceRings,
                                                const std::string& name)
{
    if (!isPositive(radius)) {
        throw XCollision("a sphere's radius must be a positive number");
    }
    if (surfaceRings == 1) {
        throw XCollision("a sphere's surface needs at least two rings");
    }
    std::vector<Point3> points = boxCorners(Point3(-radius), Point3(radius));
    Polygons triangles;
    if (surfaceRings > 0) {
        appendSphereSurface(radius, surfaceRings, static_cast<unsigned>(points.size()), points,
                            triangles);
    }
    auto tree = std::make_unique<ExtraData_SphereTree>(Point3(0.0f), radius);
    auto geometry = makeGeometry(name, std::move(points), std::move(triangles));
    geometry->setExtraData(tree.release());
    return geometry;
}

} // namespace tvk
