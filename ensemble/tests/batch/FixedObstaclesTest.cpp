// The broad phase of the fixed particles rules out no pair that touches: moving particles
// placed a few ulps either side of contact with one fixed sphere of a cluster, at random,
// against the pair test itself; and far from a cluster it does rule its pairs out.
#include "batch/FixedObstacles.h"
#include "batch/BatchPlan.h"

#include "physics/ParticleLaws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tvk {
namespace ensemble {
namespace batch {
namespace {

struct Scene {
    BatchPlan plan;
    std::vector<Particle> particles;
};

// Particle 0 moves (radius `movingRadius`); the others are fixed spheres in two clusters far
// apart, pairs (0, k) in index order.
Scene clusteredScene(std::mt19937& engine, float movingRadius)
{
    std::uniform_real_distribution<float> offset(-0.6f, 0.6f);
    std::uniform_real_distribution<float> size(0.05f, 0.3f);
    Scene scene;
    scene.particles.resize(1);
    scene.plan.particles.push_back({movingRadius, 1.0f, false, false});
    const Vector3 clusters[] = {Vector3(40.0f, -3.0f, 7.0f), Vector3(46.0f, -3.5f, 7.2f)};
    for (const Vector3& centre : clusters) {
        for (int k = 0; k < 9; ++k) {
            Particle fixed;
            fixed.position = centre + Vector3(offset(engine), offset(engine), offset(engine));
            fixed.radius = size(engine);
            scene.particles.push_back(fixed);
            scene.plan.particles.push_back({fixed.radius, 0.0f, false, true});
            PairConstants pair;
            pair.a = 0;
            pair.b = static_cast<unsigned>(scene.particles.size() - 1);
            pair.radiusA = movingRadius;
            pair.radiusB = fixed.radius;
            scene.plan.pairs.push_back(pair);
        }
    }
    return scene;
}

TEST(FixedObstacles, NoTouchingPairIsRuledOut)
{
    std::mt19937 engine(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> ulps(-3, 3);
    int touching = 0;
    int culled = 0;
    int cases = 0;
    for (int sceneIndex = 0; sceneIndex < 20; ++sceneIndex) {
        const float movingRadius = 0.1f + 0.02f * static_cast<float>(sceneIndex);
        const Scene scene = clusteredScene(engine, movingRadius);
        const FixedObstacles obstacles = gatherFixedObstacles(scene.plan, scene.particles);
        ASSERT_EQ(obstacles.trees.size(), 1u);
        std::vector<char> tested(scene.plan.pairs.size(), 1);
        std::vector<unsigned> pending;
        pending.reserve(obstacles.deepest);
        for (int k = 0; k < 200; ++k, ++cases) {
            // At contact distance (give or take a few ulps) from one fixed sphere, in a random
            // direction.
            const std::size_t target = 1 + static_cast<std::size_t>(engine() % (scene.particles.size() - 1));
            const Particle& fixed = scene.particles[target];
            Vector3 direction = Vectormath::Aos::normalize(Vector3(unit(engine), unit(engine), unit(engine)));
            float distance = movingRadius + fixed.radius;
            for (int step = ulps(engine); step != 0; step += step > 0 ? -1 : 1) {
                distance = std::nextafter(distance, step > 0 ? 10.0f : 0.0f);
            }
            const std::vector<physics::Vec3<float>> position = {physics::vec3(fixed.position + distance * direction)};
            markPairsToTest(obstacles, position, tested, pending);
            for (std::size_t pair = 0; pair < scene.plan.pairs.size(); ++pair) {
                const Particle& other = scene.particles[scene.plan.pairs[pair].b];
                const bool touches =
                    physics::particleGap(position[0], movingRadius, physics::vec3(other.position), other.radius).touches();
                touching += touches ? 1 : 0;
                culled += tested[pair] ? 0 : 1;
                ASSERT_TRUE(!touches || tested[pair]) << "scene " << sceneIndex << ", case " << k << ", pair " << pair;
            }
        }
    }
    EXPECT_GT(touching, cases / 4);
    EXPECT_GT(culled, cases * 4) << "the far cluster's pairs are ruled out";
}

} // namespace
} // namespace batch
} // namespace ensemble
} // namespace tvk
