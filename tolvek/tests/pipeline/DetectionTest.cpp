// Detection against an all-pairs check of the leaf spheres, on seeded random scenes, and
// the geometry of poses (scale, rotation) on cases worked out by hand.
#include "support/TestScenes.h"
#include "support/TreeLeaves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace tvk {
namespace {

using test::Random;
using test::RecordingCallback;
using test::WorldBall;

struct SceneObject {
    TvkGeometry* geometry;
    Matrix4 pose;
};

// Objects made collidable in order and put into one group, each watching the ones before,
// so that every pair is watched with first = the smaller id.
struct Scene {
    std::vector<std::unique_ptr<TvkGeometry>> geometries;
    std::vector<SceneObject> objects;
    // Expected size of the rounding error of world coordinates (m); 0 where the poses
    // carry the spheres into the world exactly.
    double coordinateScale = 10.0;

    void add(TvkGeometry* geometry, const Matrix4& pose) { objects.push_back({geometry, pose}); }

    void load(CollisionPipeline& pipeline, CallbackTiny& callback) const
    {
        const int group =
            pipeline.createCallbackGroup(&callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        for (const SceneObject& object : objects) {
            const int id = pipeline.makeCollidableDirect(object.geometry);
            pipeline.joinCallbackGroup(group, id, true);
            pipeline.moveObjectDirect(id, &object.pose);
        }
    }
};

// How the reference classifies the pairs of objects it has seen; the guard that a scene
// exercises every outcome.
struct Outcomes {
    int colliding = 0;  // some pair of leaves overlaps
    int nearMisses = 0; // the root spheres overlap, no leaves do
    int separate = 0;   // not even the root spheres overlap
};

using LeafPair = std::pair<const SphereNode*, const SphereNode*>;

// Checks the calls of one pass against every pair of leaves of every pair of objects.
// Leaf pairs that overlap by more than a rounding tolerance must be reported, reported ones
// must overlap at least up to that tolerance, with the depth rA + rB − distance.
Outcomes expectMatchesBruteForce(const Scene& scene, const std::vector<test::Call>& calls)
{
    std::map<std::pair<unsigned, unsigned>, std::map<LeafPair, float>> reported;
    std::pair<unsigned, unsigned> previous{0, 0};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const test::Call& call = calls[i];
        EXPECT_LT(call.first, call.second) << "group pairs report the earlier member first";
        const std::pair<unsigned, unsigned> key{call.first, call.second};
        if (i > 0) {
            EXPECT_LT(previous, key) << "calls in increasing order of the pair";
        }
        previous = key;
        EXPECT_FALSE(call.pairs.empty());
        EXPECT_EQ(call.kind, CollisionReport::SpherePairs);
        for (const SpherePair& pair : call.pairs) {
            EXPECT_TRUE(reported[key].emplace(LeafPair{pair.nodeA, pair.nodeB}, pair.depth).second)
                << "leaf pair reported twice";
        }
    }

    Outcomes outcomes;
    std::size_t checkedLeafPairs = 0;
    for (unsigned i = 0; i < scene.objects.size(); ++i) {
        for (unsigned j = i + 1; j < scene.objects.size(); ++j) {
            const SceneObject& a = scene.objects[i];
            const SceneObject& b = scene.objects[j];
            const auto found = reported.find({i, j});
            const std::map<LeafPair, float> none;
            const std::map<LeafPair, float>& leaves = found == reported.end() ? none : found->second;
            bool anyCertain = false;
            for (const SphereNode* leafA : test::leavesOf(a.geometry->getSphereTree()->getRoot())) {
                for (const SphereNode* leafB :
                     test::leavesOf(b.geometry->getSphereTree()->getRoot())) {
                    const WorldBall wa = test::worldBall(a.pose, *leafA);
                    const WorldBall wb = test::worldBall(b.pose, *leafB);
                    const double distance = test::ballDistance(wa, wb);
                    const double sum = wa.r + wb.r;
                    const double tolerance = 1e-5 * (sum + scene.coordinateScale);
                    const auto hit = leaves.find({leafA, leafB});
                    if (distance < sum - tolerance) {
                        anyCertain = true;
                        EXPECT_NE(hit, leaves.end()) << "missed leaves of objects " << i << ", " << j;
                    }
                    if (hit != leaves.end()) {
                        ++checkedLeafPairs;
                        EXPECT_LT(distance, sum + tolerance) << "objects " << i << ", " << j;
                        EXPECT_NEAR(hit->second, sum - distance, tolerance);
                    }
                }
            }
            const WorldBall rootA = test::worldBall(a.pose, *a.geometry->getSphereTree()->getRoot());
            const WorldBall rootB = test::worldBall(b.pose, *b.geometry->getSphereTree()->getRoot());
            if (anyCertain) {
                ++outcomes.colliding;
            } else if (test::ballDistance(rootA, rootB) < rootA.r + rootB.r) {
                ++outcomes.nearMisses;
            } else {
                ++outcomes.separate;
            }
        }
    }
    std::size_t reportedLeafPairs = 0;
    for (const auto& entry : reported) {
        reportedLeafPairs += entry.second.size();
    }
    EXPECT_EQ(checkedLeafPairs, reportedLeafPairs) << "reported leaves that are not leaves of the pair";
    return outcomes;
}

std::vector<test::Call> runPass(const Scene& scene)
{
    CollisionPipeline pipeline(nullptr, 0);
    RecordingCallback callback;
    scene.load(pipeline, callback);
    unsigned count = 0;
    pipeline.checkPipeline(&count);
    EXPECT_EQ(count, callback.calls.size());
    return callback.calls;
}

// Objects of 1 to 30 leaves, rotated, scaled by 0.5 to 2, in a box of 10 m.
Scene randomTreeScene(std::uint32_t seed, int objectCount)
{
    Random random(seed);
    Scene scene;
    for (int i = 0; i < objectCount; ++i) {
        const int leaves = random.integer(1, 30);
        scene.geometries.push_back(
            test::geometryOf(test::randomSpheres(random, leaves, 1.0f, 0.05f, 0.35f)));
        const Point3 position = random.pointInBox(5.0f);
        const Quat rotation = random.rotation();
        const float scale = random.uniform(0.5f, 2.0f);
        scene.add(scene.geometries.back().get(), test::pose(position, rotation, scale));
    }
    return scene;
}

TEST(Detection, RandomTreesMatchBruteForce)
{
    Outcomes total;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const Scene scene = randomTreeScene(seed, 50);
        const Outcomes outcomes = expectMatchesBruteForce(scene, runPass(scene));
        EXPECT_GT(outcomes.colliding, 0) << "seed " << seed;
        EXPECT_GT(outcomes.separate, 0) << "seed " << seed;
        total.nearMisses += outcomes.nearMisses;
    }
    EXPECT_GT(total.nearMisses, 0);
}

// Single spheres of radii from 1 cm to 20 m (log-uniform) and a few points: sizes that
// fall on many levels of the broad phase's grid.
TEST(Detection, WidelyMixedSizesMatchBruteForce)
{
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        Random random(seed + 100);
        Scene scene;
        scene.geometries.push_back(test::unitSphere());
        TvkGeometry* sphere = scene.geometries.back().get();
        for (int i = 0; i < 300; ++i) {
            const float radius = i % 50 == 0 ? 0.0f : std::exp(random.uniform(std::log(0.01f), std::log(20.0f)));
            scene.add(sphere, test::pose(random.pointInBox(40.0f), random.rotation(), radius));
        }
        // Two points at the same place do not overlap, two spheres there do.
        scene.add(sphere, test::translation(1.0f, 2.0f, 3.0f, 0.0f));
        scene.add(sphere, test::translation(1.0f, 2.0f, 3.0f, 0.0f));
        scene.add(sphere, test::translation(-1.0f, 2.0f, 3.0f, 0.25f));
        scene.add(sphere, test::translation(-1.0f, 2.0f, 3.0f, 0.25f));
        scene.coordinateScale = 50.0;
        const Outcomes outcomes = expectMatchesBruteForce(scene, runPass(scene));
        EXPECT_GT(outcomes.colliding, 20) << "seed " << seed;
        EXPECT_GT(outcomes.separate, 1000) << "seed " << seed;
    }
}

// A resting pile: spheres of radius 0.5 on a jittered lattice 0.98 m apart, so that lattice
// neighbours overlap and diagonal ones do not.
Scene pileScene(int side, std::uint32_t seed)
{
    Random random(seed);
    Scene scene;
    scene.geometries.push_back(test::unitSphere());
    TvkGeometry* sphere = scene.geometries.back().get();
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            for (int z = 0; z < side; ++z) {
                const Point3 p(0.98f * static_cast<float>(x) + random.uniform(-0.005f, 0.005f),
                               0.98f * static_cast<float>(y) + random.uniform(-0.005f, 0.005f),
                               0.98f * static_cast<float>(z) + random.uniform(-0.005f, 0.005f));
                scene.add(sphere, test::translation(p.getX(), p.getY(), p.getZ(), 0.5f));
            }
        }
    }
    return scene;
}

TEST(Detection, DensePileMatchesBruteForce)
{
    const Scene scene = pileScene(9, 3);
    const std::vector<test::Call> calls = runPass(scene);
    const Outcomes outcomes = expectMatchesBruteForce(scene, calls);
    // Interior spheres touch their six lattice neighbours.
    EXPECT_EQ(outcomes.colliding, 3 * 9 * 9 * 8);
    EXPECT_EQ(static_cast<int>(calls.size()), outcomes.colliding);
}

// Far from the origin positions are 2^20 m apart or equal, and the grid's cell coordinates
// of spheres of a few metres overflow and are clamped: spheres at one position overlap,
// the others are far apart. Unrotated spheres keep exact centres, so the reference is exact.
TEST(Detection, SpheresFarFromTheOriginMatchBruteForce)
{
    Random random(17);
    Scene scene;
    scene.geometries.push_back(test::unitSphere());
    TvkGeometry* sphere = scene.geometries.back().get();
    const float step = 1048576.0f; // the spacing of floats between 2^43 and 2^44
    for (int i = 0; i < 120; ++i) {
        const float sign = i % 2 == 0 ? 1.0f : -1.0f;
        const float x = sign * (1.0e13f + step * static_cast<float>(random.integer(0, 2)));
        const float y = 1.0e13f + step * static_cast<float>(random.integer(0, 2));
        const float z = -1.0e13f - step * static_cast<float>(random.integer(0, 2));
        scene.add(sphere, test::translation(x, y, z, random.uniform(0.5f, 1.5f)));
    }
    scene.coordinateScale = 0.0;
    const Outcomes outcomes = expectMatchesBruteForce(scene, runPass(scene));
    EXPECT_GT(outcomes.colliding, 0);
    EXPECT_GT(outcomes.separate, 0);
}

// Same ids, same leaves (as positions in their trees) and bit-identical depths.
bool sameCalls(const std::vector<test::Call>& a, const std::vector<test::Call>& b,
               const std::vector<const SphereNode*>& roots)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second != b[i].second ||
            a[i].pairs.size() != b[i].pairs.size()) {
            return false;
        }
        for (std::size_t k = 0; k < a[i].pairs.size(); ++k) {
            const SpherePair& pa = a[i].pairs[k];
            const SpherePair& pb = b[i].pairs[k];
            if (pa.nodeA - roots[a[i].first] != pb.nodeA - roots[b[i].first] ||
                pa.nodeB - roots[a[i].second] != pb.nodeB - roots[b[i].second] ||
                std::memcmp(&pa.depth, &pb.depth, sizeof(float)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// The same scene registered pair by pair in two different orders, and detected twice,
// gives the same calls, bit for bit.
TEST(Detection, CallsAreDeterministic)
{
    const Scene scene = randomTreeScene(8, 40);
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < 40; ++i) {
        for (int j = i + 1; j < 40; ++j) {
            pairs.emplace_back(i, j);
        }
    }
    std::vector<std::pair<int, int>> shuffled = pairs;
    Random random(99);
    for (std::size_t i = shuffled.size(); i > 1; --i) {
        std::swap(shuffled[i - 1], shuffled[static_cast<std::size_t>(random.integer(0, static_cast<int>(i) - 1))]);
    }

    std::vector<const SphereNode*> roots;
    for (const SceneObject& object : scene.objects) {
        roots.push_back(object.geometry->getSphereTree()->getRoot());
    }
    std::vector<std::vector<test::Call>> runs;
    for (const auto* order : {&pairs, &shuffled}) {
        CollisionPipeline pipeline(nullptr, 0);
        RecordingCallback callback;
        for (const SceneObject& object : scene.objects) {
            const int id = pipeline.makeCollidableDirect(object.geometry);
            pipeline.moveObjectDirect(id, &object.pose);
        }
        for (const auto& [i, j] : *order) {
            pipeline.addCallbackDirect(i, j, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        }
        pipeline.checkPipeline(nullptr);
        pipeline.checkPipeline(nullptr);
        const std::size_t half = callback.calls.size() / 2;
        runs.emplace_back(callback.calls.begin(), callback.calls.begin() + static_cast<std::ptrdiff_t>(half));
        runs.emplace_back(callback.calls.begin() + static_cast<std::ptrdiff_t>(half), callback.calls.end());
    }
    ASSERT_FALSE(runs[0].empty());
    for (const std::vector<test::Call>& run : runs) {
        EXPECT_TRUE(sameCalls(runs[0], run, roots));
    }
}

// Placing an object by position and scale gives the pose of the matrix [scale · I,
// position]: the same calls, bit for bit, for scales from tiny to large, zero and negative,
// also when it is placed again after a move by a matrix.
TEST(Detection, PlacingMatchesMovingByTheMatrix)
{
    auto sphere = test::unitSphere();
    auto cluster = test::geometryOf({{Point3(0.3f, 0.0f, 0.0f), 0.4f}, {Point3(-0.3f, 0.1f, 0.0f), 0.5f}});
    const std::vector<const SphereNode*> roots = {sphere->getSphereTree()->getRoot(),
                                                  cluster->getSphereTree()->getRoot()};
    Random random(23);
    for (const float scale : {1.0f, 0.5f, 0.2f, 3.7f, 1e-20f, 0.0f, -0.0f, -0.5f, 1e20f}) {
        const Vector3 position(0.4f + random.uniform(-0.2f, 0.2f), 0.2f + random.uniform(-0.2f, 0.2f),
                               0.1f + random.uniform(-0.2f, 0.2f));
        const Matrix4 matrix(Vector4(scale, 0.0f, 0.0f, 0.0f), Vector4(0.0f, scale, 0.0f, 0.0f),
                             Vector4(0.0f, 0.0f, scale, 0.0f), Vector4(position, 1.0f));
        const Matrix4 neighbour = test::translation(0.4f, 0.2f, 0.1f, 0.6f);
        std::vector<std::vector<test::Call>> runs;
        for (const int way : {0, 1, 2}) {
            CollisionPipeline pipeline(nullptr, 0);
            RecordingCallback callback;
            const int a = pipeline.makeCollidableDirect(sphere.get());
            const int b = pipeline.makeCollidableDirect(cluster.get());
            pipeline.addCallbackDirect(a, b, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
            if (way == 0) {
                pipeline.moveObjectDirect(a, &matrix);
            } else if (way == 1) {
                pipeline.placeObjectDirect(a, position, scale);
            } else { // placed, moved elsewhere by a matrix, placed again as before
                pipeline.placeObjectDirect(a, position, scale);
                const Matrix4 elsewhere = test::translation(5.0f, 0.0f, 0.0f, 2.0f);
                pipeline.moveObjectDirect(a, &elsewhere);
                pipeline.placeObjectDirect(a, position, scale);
            }
            pipeline.moveObjectDirect(b, &neighbour);
            pipeline.checkPipeline(nullptr);
            runs.push_back(callback.calls);
        }
        EXPECT_TRUE(sameCalls(runs[0], runs[1], roots)) << "scale " << scale;
        EXPECT_TRUE(sameCalls(runs[0], runs[2], roots)) << "scale " << scale << ", placed again";
        if (scale >= 0.5f && scale < 10.0f) {
            EXPECT_FALSE(runs[0].empty()) << "scale " << scale << " reaches the neighbour";
        }
    }
}

// Two leaves of radius 0.5 at (±1, 0, 0), turned a quarter about z and scaled by 2: leaves
// of radius 1 at (0, ±2, 0). A unit sphere at (0, 3.5, 0) overlaps the upper one by 0.5.
TEST(Detection, PoseRotatesAndScalesTheTree)
{
    auto pair = test::geometryOf({{Point3(1.0f, 0.0f, 0.0f), 0.5f},
                                  {Point3(-1.0f, 0.0f, 0.0f), 0.5f}});
    auto sphere = test::unitSphere();
    CollisionPipeline pipeline(nullptr, 0);
    RecordingCallback callback;
    const int a = pipeline.makeCollidableDirect(pair.get());
    const int b = pipeline.makeCollidableDirect(sphere.get());
    pipeline.addCallbackDirect(a, b, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);

    const Matrix4 unturned = test::pose(Point3(0.0f), Quat::identity(), 2.0f);
    const Matrix4 turned = test::pose(Point3(0.0f), Quat::rotationZ(0.5f * 3.14159265f), 2.0f);
    const Matrix4 above = test::translation(0.0f, 3.5f, 0.0f);
    pipeline.moveObjectDirect(b, &above);
    pipeline.moveObjectDirect(a, &unturned);
    pipeline.checkPipeline(nullptr);
    EXPECT_TRUE(callback.calls.empty()) << "leaves at (±2, 0, 0) are 4.03 m from the sphere";

    pipeline.moveObjectDirect(a, &turned);
    pipeline.checkPipeline(nullptr);
    ASSERT_EQ(callback.calls.size(), 1u);
    ASSERT_EQ(callback.calls[0].pairs.size(), 1u);
    const SpherePair& hit = callback.calls[0].pairs[0];
    EXPECT_EQ(hit.nodeA->center.getX(), 1.0f) << "the leaf at +x turns to +y";
    EXPECT_EQ(hit.nodeB, sphere->getSphereTree()->getRoot());
    EXPECT_NEAR(hit.depth, 0.5f, 1e-5f);

    // Shrunk to scale 1.2: leaf radius 0.6 at (0, 1.2, 0), 2.3 m from the sphere's centre.
    const Matrix4 shrunk = test::pose(Point3(0.0f), Quat::rotationZ(0.5f * 3.14159265f), 1.2f);
    pipeline.moveObjectDirect(a, &shrunk);
    pipeline.checkPipeline(nullptr);
    EXPECT_EQ(callback.calls.size(), 1u);
}

} // namespace
} // namespace tvk
