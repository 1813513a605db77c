// The broad phase against the definition of an overlap, tested pair by pair: the same pairs
// in the same order at every size, across the switches between its ways of working (all
// pairs, comparison sorts, radix and counting sorts) and from pass to pass as spheres move
// or stay; and its test of one pair at the rounding edge.
#include "pipeline/BroadPhase.h"
#include "support/TestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tvk {
namespace {

using pipeline::BoundedObject;
using pipeline::IdPair;
using pipeline::WorldSphere;
using test::Random;
using Pairs = std::vector<std::pair<unsigned, unsigned>>;

// The definition: centres closer than the sum of the radii.
bool overlapsByDefinition(const WorldSphere& a, const WorldSphere& b)
{
    return pipeline::centerDistance(a, b) < a.radius + b.radius;
}

// `count` spheres of radii 0.3 to 0.7 m in clusters of about eight, with ids that are
// neither the order of the list nor dense.
std::vector<BoundedObject> clusteredSpheres(int count, std::uint32_t seed)
{
    Random random(seed);
    std::vector<BoundedObject> objects;
    Point3 cluster(0.0f);
    for (int i = 0; i < count; ++i) {
        if (i % 8 == 0) {
            cluster = random.pointInBox(3.0f * std::cbrt(static_cast<float>(count)));
        }
        const Point3 offset = random.pointInBox(1.0f);
        objects.push_back({WorldSphere{cluster.getX() + offset.getX(), cluster.getY() + offset.getY(),
                                       cluster.getZ() + offset.getZ(), random.uniform(0.3f, 0.7f)},
                           static_cast<unsigned>(3 * i + 1)});
    }
    for (std::size_t i = objects.size(); i > 1; --i) {
        std::swap(objects[i - 1].id, objects[static_cast<std::size_t>(random.integer(0, static_cast<int>(i) - 1))].id);
    }
    return objects;
}

// Every overlapping pair (smaller id, larger id), sorted.
Pairs pairsByDefinition(const std::vector<BoundedObject>& objects)
{
    Pairs pairs;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        for (std::size_t j = i + 1; j < objects.size(); ++j) {
            if (overlapsByDefinition(objects[i].sphere, objects[j].sphere)) {
                pairs.emplace_back(std::min(objects[i].id, objects[j].id), std::max(objects[i].id, objects[j].id));
            }
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

Pairs pairsFound(pipeline::BroadPhase& broadPhase, const std::vector<BoundedObject>& objects)
{
    std::vector<IdPair> pairs;
    broadPhase.findOverlaps(objects, pairs);
    Pairs found;
    for (const IdPair& pair : pairs) {
        found.emplace_back(pair.lo, pair.hi);
    }
    return found;
}

TEST(BroadPhase, FindsThePairsOfTheDefinitionInOrderAtEverySize)
{
    pipeline::BroadPhase broadPhase; // one for all sizes: what earlier passes left must not leak
    for (const int count : {2, 3, 24, 25, 60, 300, 511, 512, 900, 20, 2}) {
        const std::vector<BoundedObject> objects = clusteredSpheres(count, static_cast<std::uint32_t>(count));
        const Pairs expected = pairsByDefinition(objects);
        if (count >= 60) {
            ASSERT_LT(expected.size(), objects.size() * (objects.size() - 1) / 4) << "not every pair overlaps";
        }
        if (count >= 300) {
            ASSERT_GT(expected.size(), 256u) << "enough pairs for the counting sort";
        }
        EXPECT_EQ(pairsFound(broadPhase, objects), expected) << count << " spheres";
    }
}

// Pass after pass, the all-pairs test keeps the answers of pairs that did not change and
// nothing else: spheres move apart and together or stay put, leave the list (which shifts
// the others' places) and come back, and ids change while spheres stay.
TEST(BroadPhase, PassesReuseOnlyTheAnswersOfUnchangedPairs)
{
    const std::vector<BoundedObject> all = clusteredSpheres(20, 4);
    std::vector<BoundedObject> current = all;
    pipeline::BroadPhase broadPhase;
    Random random(8);
    int changedAnswers = 0;
    Pairs previous;
    for (int pass = 0; pass < 40; ++pass) {
        std::vector<BoundedObject> objects;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (pass > 0 && random.integer(0, 3) == 0) { // a quarter move
                current[i].sphere.x += random.uniform(-0.6f, 0.6f);
                current[i].sphere.z += random.uniform(-0.6f, 0.6f);
            }
            if (pass % 5 == 4 && i == static_cast<std::size_t>(pass % 20)) {
                continue; // leaves the list for one pass
            }
            objects.push_back(current[i]);
        }
        if (pass % 7 == 6) {
            std::swap(objects[3].id, objects[4].id); // the same spheres under other ids
        }
        const Pairs expected = pairsByDefinition(objects);
        EXPECT_EQ(pairsFound(broadPhase, objects), expected) << "pass " << pass;
        Pairs changed;
        std::set_symmetric_difference(previous.begin(), previous.end(), expected.begin(), expected.end(),
                                      std::back_inserter(changed));
        changedAnswers += static_cast<int>(changed.size());
        previous = expected;
    }
    EXPECT_GT(changedAnswers, 40) << "pairs came and went";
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
