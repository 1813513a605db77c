// The broad phase against the definition of an overlap, tested pair by pair: the same pairs
// in the same order at every size, across the switches between its ways of working (all
// pairs, comparison sorts, radix and counting sorts); and its test of one pair at the
// rounding edge.
#include "pipeline/WorldSphere.h"
#include "support/TestScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace tvk {
namespace {

using pipeline::WorldSphere;
using test::Random;

// The definition: centres closer than the sum of the radii.
bool overlapsByDefinition(const WorldSphere& a, const WorldSphere& b)
{
    return pipeline::centerDistance(a, b) < a.radius + b.radius;
}

// `count` spheres of radii 0.3 to 0.7 m in clusters of about eight.
std::vector<WorldSphere> clusteredSpheres(int count, std::uint32_t seed)
{
    Random random(seed);
    std::vector<WorldSphere> spheres;
    Point3 cluster(0.0f);
    for (int i = 0; i < count; ++i) {
        if (i % 8 == 0) {
            cluster = random.pointInBox(3.0f * std::cbrt(static_cast<float>(count)));
        }
        const Point3 offset = random.pointInBox(1.0f);
        spheres.push_back(WorldSphere{cluster.getX() + offset.getX(), cluster.getY() + offset.getY(),
                                      cluster.getZ() + offset.getZ(), random.uniform(0.3f, 0.7f)});
    }
    return spheres;
}

// Through the pipeline, one unit sphere placed per sphere, all in one group: every call is
// a pair the broad phase found, in its order.
TEST(BroadPhase, FindsThePairsOfTheDefinitionInOrderAtEverySize)
{
    auto unit = test::unitSphere();
    for (const int count : {2, 3, 24, 25, 60, 300, 511, 512, 900}) {
        const std::vector<WorldSphere> spheres = clusteredSpheres(count, static_cast<std::uint32_t>(count));
        std::vector<std::pair<unsigned, unsigned>> expected;
        for (unsigned i = 0; i < spheres.size(); ++i) {
            for (unsigned j = i + 1; j < spheres.size(); ++j) {
                if (overlapsByDefinition(spheres[i], spheres[j])) {
                    expected.emplace_back(i, j);
                }
            }
        }
        if (count >= 60) {
            ASSERT_LT(expected.size(), spheres.size() * (spheres.size() - 1) / 4) << "not every pair overlaps";
        }
        if (count >= 300) {
            ASSERT_GT(expected.size(), 256u) << "enough pairs for the counting sort";
        }

        CollisionPipeline pipeline(nullptr, 0);
        test::RecordingCallback callback;
        const int group = pipeline.createCallbackGroup(&callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        for (const WorldSphere& sphere : spheres) {
            const int id = pipeline.makeCollidableDirect(unit.get());
            pipeline.joinCallbackGroup(group, id, true);
            pipeline.placeObjectDirect(id, Vector3(sphere.x, sphere.y, sphere.z), sphere.radius);
        }
        pipeline.checkPipeline(nullptr);
        std::vector<std::pair<unsigned, unsigned>> found;
        for (const test::Call& call : callback.calls) {
            found.emplace_back(call.first, call.second);
        }
        EXPECT_EQ(found, expected) << count << " spheres";
    }
}

// Pairs at the rounding edge: sphere b sits at the sum of the radii from a, moved by a few
// units in the last place either way, in random directions. The test that skips the
// square root of far pairs must agree with the definition on every one of them.
TEST(BroadPhase, OverlapTestAgreesWithTheDistanceAtTheEdge)
{
    Random random(5);
    int overlapping = 0;
    int apart = 0;
    for (int k = 0; k < 20000; ++k) {
        const Point3 centre = random.pointInBox(50.0f);
        const WorldSphere a{centre.getX(), centre.getY(), centre.getZ(), random.uniform(0.01f, 3.0f)};
        const float radiusB = random.uniform(0.01f, 3.0f);
        const Quat turn = random.rotation();
        const Vector3 direction = rotate(turn, Vector3(1.0f, 0.0f, 0.0f));
        const float reach = (a.radius + radiusB) * (1.0f + static_cast<float>(random.integer(-4, 4)) * 0x1p-23f);
        const WorldSphere b{a.x + reach * direction.getX(), a.y + reach * direction.getY(),
                            a.z + reach * direction.getZ(), radiusB};
        const bool expected = overlapsByDefinition(a, b);
        ASSERT_EQ(pipeline::overlap(a, b), expected) << "case " << k;
        ASSERT_EQ(pipeline::overlap(b, a), expected) << "case " << k << ", swapped";
        (expected ? overlapping : apart) += 1;
    }
    EXPECT_GT(overlapping, 2000);
    EXPECT_GT(apart, 2000);
}

} // namespace
} // namespace tvk
