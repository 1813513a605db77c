// The particle contact law that the batched ensemble stepper evaluates in place of the
// collision pipeline: particleGap() says "touches" exactly where the pipeline reports a
// pair of particles, and gives the contact the pipeline's callback records.
#include "physics/ParticleLaws.h"
#include "support/PhysicsProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace tvk::test {
namespace {

bool sameBits(float a, float b)
{
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Pairs of particles of random radii placed at random distances within a few ulps of the
// sum of the radii, in random directions and at random places (so that the subtraction of
// the centres rounds): the pipeline's verdict, and the contact it produces, against
// particleGap().
TEST(ParticleLaws, TouchAgreesWithThePipelineAtTheThreshold)
{
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> size(0.01f, 2.0f);
    std::uniform_int_distribution<int> ulps(-4, 4);
    int touching = 0;
    constexpr int Cases = 2000;
    for (int k = 0; k < Cases; ++k) {
        PhysicsProbe world;
        const float radiusA = size(engine);
        const float radiusB = size(engine);
        world.addParticle(radiusA, true);
        world.addParticle(radiusB, true);
        Vector3 direction(unit(engine), unit(engine), unit(engine));
        direction = Vectormath::Aos::normalize(direction);
        float distance = radiusA + radiusB;
        for (int step = ulps(engine); step != 0; step += step > 0 ? -1 : 1) {
            distance = std::nextafter(distance, step > 0 ? 10.0f : 0.0f);
        }
        const Vector3 centre(10.0f * unit(engine), 10.0f * unit(engine), 10.0f * unit(engine));
        std::vector<Particle>& particles = world.getParticleState().particles;
        particles[0].position = centre;
        particles[1].position = centre + distance * direction;

        world.checkCollision();
        const physics::ParticleGap<float> gap = physics::particleGap(
            physics::vec3(particles[0].position), radiusA, physics::vec3(particles[1].position), radiusB);
        ASSERT_EQ(world.particleContacts.size(), gap.touches() ? 1u : 0u) << "case " << k;
        if (gap.touches()) {
            ++touching;
            const ContactPoint& contact = world.particleContacts[0];
            EXPECT_TRUE(sameBits(contact.depth, gap.depth()));
            EXPECT_TRUE(sameBits(contact.normal.getX(), gap.normal().x));
            EXPECT_TRUE(sameBits(contact.normal.getY(), gap.normal().y));
            EXPECT_TRUE(sameBits(contact.normal.getZ(), gap.normal().z));
        }
    }
    EXPECT_GT(touching, Cases * 3 / 10);
    EXPECT_LT(touching, Cases * 7 / 10);
}

// Centres that coincide, or are not finite: the pipeline reports the first (with the
// fallback normal) and not the second.
TEST(ParticleLaws, TouchAtCoincidentAndNonFiniteCentres)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector3 placesOfB[] = {Vector3(1.0f, 2.0f, 3.0f), Vector3(inf, 2.0f, 3.0f), Vector3(nan, 2.0f, 3.0f)};
    for (const Vector3& b : placesOfB) {
        PhysicsProbe world;
        world.addParticle(0.5f, true);
        world.addParticle(0.5f, true);
        world.getParticleState().particles[0].position = Vector3(1.0f, 2.0f, 3.0f);
        world.getParticleState().particles[1].position = b;
        world.checkCollision();
        const physics::ParticleGap<float> gap =
            physics::particleGap(physics::vec3(Vector3(1.0f, 2.0f, 3.0f)), 0.5f, physics::vec3(b), 0.5f);
        EXPECT_EQ(world.particleContacts.size(), gap.touches() ? 1u : 0u);
        if (gap.touches()) {
            EXPECT_EQ(gap.normal().x, 1.0f);
            EXPECT_EQ(gap.depth(), 1.0f);
        }
    }
}

} // namespace
} // namespace tvk::test
