// Boxes and spheres built from their dimensions.
#include "support/TreeLeaves.h"

#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace tvk::test {
namespace {

// Every edge of the primitives is used once in each direction (closed, consistently
// ordered), every triangle faces away from the origin (the shapes are convex around it),
// and the enclosed volume, by the divergence theorem, is returned.
double expectClosedOutwardSurface(const TvkGeometry& geometry)
{
    const std::vector<Point3>& points = geometry.getPoints();
    std::map<std::pair<unsigned, unsigned>, int> edges;
    double volume = 0.0;
    for (const std::vector<unsigned>& triangle : geometry.getPrimitives()) {
        EXPECT_EQ(triangle.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // Keys on the ordered pair, so an edge run in both directions lands in two entries,
            // each checked below to be 1.
            ++edges[{triangle[i], triangle[(i + 1) % 3]}];
        }
        const Vector3 a(points[triangle[0]]);
        const Vector3 b(points[triangle[1]]);
        const Vector3 c(points[triangle[2]]);
        // a + b + c is three times the centroid; a positive dot with the normal means the triangle
        // faces away from the origin.
        EXPECT_GT(dot(cross(b - a, c - a), a + b + c), 0.0f);
        // Signed volume of the tetrahedron with the origin; summed over a closed outward surface
        // this is the enclosed volume.
        volume += double(dot(a, cross(b, c))) / 6.0;
    }
    for (const auto& [edge, count] : edges) {
        EXPECT_EQ(count, 1);
        const auto reverse = edges.find({edge.second, edge.first});
        EXPECT_TRUE(reverse != edges.end() && reverse->second == 1);
    }
    return volume;
}

void expectBoundingBox(const TvkGeometry& geometry, const Xyz& low, const Xyz& high)
{
    Point3 min;
    Point3 max;
    geometry.getBBox(min, max);
    EXPECT_EQ(xyz(min), low);
    EXPECT_EQ(xyz(max), high);
}

TEST(BoxBuilder, GivesTheCornersAndAClosedOutwardSurface)
{
    const auto box = makeBoxGeometry(Vector3(1.0f, 0.25f, 0.5f), 4, "crate");
    EXPECT_STREQ(box->getName(), "crate");
    EXPECT_EQ(box->getPoints().size(), 8u);
    EXPECT_EQ(box->getPrimitives().size(), 12u);
    expectBoundingBox(*box, {-1.0f, -0.25f, -0.5f}, {1.0f, 0.25f, 0.5f});
    // Half extents 1, 0.25, 0.5 give sides 2, 0.5 and 1, so a volume of 1.
    EXPECT_NEAR(expectClosedOutwardSurface(*box), 2.0 * 0.5 * 1.0, 1e-6);
}

// Cubic cells of a quarter of the longest side: along the short sides as many as fit.
TEST(BoxBuilder, FillsTheBoxWithTheSpheresOfItsCells)
{
    struct Case {
        Vector3 halfExtents;
        unsigned cells;
        std::size_t spheres;
        float radius;
    };
    // Cell side is the longest side over cells: for half extents 1, 0.25, 0.5 and 4 cells, side
    // 0.5 and radius 0.25, with 4, 1 and 2 cells along the axes, 8 spheres; the cube of side 1
    // gives 4³ = 64 spheres of radius 0.125.
    for (const Case& c : {Case{Vector3(0.5f), 4, 64, 0.125f},
                          Case{Vector3(1.0f, 0.25f, 0.5f), 4, 4 * 1 * 2, 0.25f},
                          Case{Vector3(0.5f), 1, 1, 0.5f}}) {
        const auto box = makeBoxGeometry(c.halfExtents, c.cells);
        const auto leaves = sortedLeaves(*box);
        EXPECT_EQ(leaves.size(), c.spheres);
        for (const auto& leaf : leaves) {
            EXPECT_EQ(leaf.radius, c.radius);
            for (int axis = 0; axis < 3; ++axis) {
                // Each sphere must lie within the box on every axis.
                EXPECT_LE(std::abs(leaf.center.getElem(axis)) + leaf.radius,
                          c.halfExtents.getElem(axis));
            }
        }
    }
}

TEST(SphereBuilder, WithoutSurfaceIsOneSphereInItsBox)
{
    const auto sphere = makeSphereGeometry(0.75f);
    EXPECT_STREQ(sphere->getName(), "sphere");
    // Without rings the points are only the 8 corners of the bounding box.
    EXPECT_EQ(sphere->getPoints().size(), 8u);
    EXPECT_TRUE(sphere->getPrimitives().empty());
    expectBoundingBox(*sphere, {-0.75f, -0.75f, -0.75f}, {0.75f, 0.75f, 0.75f});
    const auto leaves = sortedLeaves(*sphere);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(xyz(leaves[0].center), (Xyz{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(leaves[0].radius, 0.75f);
}

TEST(SphereBuilder, SurfaceIsAClosedOutwardPolyhedronOnTheSphere)
{
    const float radius = 2.0f;
    for (unsigned rings : {2u, 3u, 8u}) {
        const auto sphere = makeSphereGeometry(radius, rings);
        // Two points plus rings − 1 groups of 2 · rings points; for 3 rings, 2 + 2 · 6 = 14, after
        // the 8 box corners that come first, which is why the radius check starts at index 8.
        const std::size_t surfacePoints = 2 + (rings - 1) * 2 * rings;
        ASSERT_EQ(sphere->getPoints().size(), 8 + surfacePoints);
        // For 3 rings, 2 · 3 · 2 · 2 = 24 triangles.
        EXPECT_EQ(sphere->getPrimitives().size(), 2 * rings * 2 * (rings - 1));
        for (std::size_t i = 8; i < sphere->getPoints().size(); ++i) {
            EXPECT_NEAR(length(Vector3(sphere->getPoints()[i])), radius, 1e-5);
        }
        expectBoundingBox(*sphere, {-radius, -radius, -radius}, {radius, radius, radius});

        // Inscribed: smaller than the sphere, by the amount the documentation states.
        const double ball = 4.0 / 3.0 * M_PI * radius * radius * radius;
        const double volume = expectClosedOutwardSurface(*sphere);
        EXPECT_LT(volume, ball);
        if (rings >= 8) {
            // The volume lost to inscribing shrinks like 1 / rings², so the scaled shortfall stays
            // near 4.1 from 8 rings on.
            EXPECT_NEAR((ball - volume) / ball * rings * rings, 4.1, 0.15) << rings;
        }
    }
}

TEST(ShapeBuilders, RejectDimensionsThatMakeNoShape)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero, negative or NaN half extents, zero cells, a zero, negative or infinite radius and a
    // single ring are each refused.
    EXPECT_THROW(makeBoxGeometry(Vector3(1.0f, 0.0f, 1.0f), 4), XCollision);
    EXPECT_THROW(makeBoxGeometry(Vector3(1.0f, 1.0f, -1.0f), 4), XCollision);
    EXPECT_THROW(makeBoxGeometry(Vector3(nan, 1.0f, 1.0f), 4), XCollision);
    EXPECT_THROW(makeBoxGeometry(Vector3(1.0f), 0), XCollision);
    EXPECT_THROW(makeSphereGeometry(0.0f), XCollision);
    EXPECT_THROW(makeSphereGeometry(-1.0f), XCollision);
    EXPECT_THROW(makeSphereGeometry(INFINITY), XCollision);
    EXPECT_THROW(makeSphereGeometry(1.0f, 1), XCollision);
}

} // namespace
} // namespace tvk::test
