// Whole steps under the linearised and sampled methods: detection, responses and
// integration together, run twice.
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace tvk::test {
namespace {

// Eight overlapping particles in a 2 × 2 × 2 lattice on a floor and a row of four
// dumbbells whose end spheres overlap, all with uncertain positions, gravity on.
struct UncertainScene {
    // Declared before world, so it is built first and destroyed after it, and the raw pointer
    // handed to addRigidBody stays valid for world's whole lifetime.
    std::unique_ptr<TvkGeometry> dumbbell = makeSphereTreeGeometry(
        {{Point3(-0.3f, 0.0f, 0.0f), 0.3f}, {Point3(0.3f, 0.0f, 0.0f), 0.3f}}, "dumbbell");
    PhysicsProbe world;
    // Adds up the contact count after each step, so one contact that persists over ten steps
    // counts ten times.
    std::size_t rigidContactsSeen = 0;

    explicit UncertainScene(ResolveMethod method)
    {
        for (int i = 0; i < 8; ++i) {
            const unsigned index = world.addParticle(0.5f, true);
            Particle& p = world.getParticleState().particles[index];
            // Spacing 0.95 with radius 0.5 makes neighbours overlap by 0.05, and the bottom layer
            // at y = 0.5 just touches the floor. The 0.02·i shift in z gives each particle a
            // different offset; for i = 5 this is (0.95, 1.45, 0.1).
            p.position = Vector3(0.95f * float(i % 2), 0.5f + 0.95f * float(i / 4), 0.95f * float((i / 2) % 2) + 0.02f * float(i));
            // Only the positional 3 × 3 block is set; a variance of 1e-4 is a standard deviation
            // of 0.01.
            p.covariance.topLeftCorner<3, 3>() = 1e-4 * Matrix3d::Identity();
        }
        for (int i = 0; i < 4; ++i) {
            RigidBody& body = world.getRigidBodySate().bodies[world.addRigidBody(
                dumbbell.get(), InertiaTensor::BoundingBox, false, false)];
            // Each dumbbell spans ±0.6 along its axis, so a spacing of 1.15 leaves neighbouring
            // end spheres overlapping by about 0.05. Alternating ±0.5 velocities drive bodies 0
            // and 1, and 2 and 3, into each other.
            body.position = Vector3(5.0f + 1.15f * float(i), 2.0f, 0.05f * float(i));
            body.orientation = Quat::rotationZ(0.1f * float(i));
            body.velocity = Vector3(i % 2 == 0 ? 0.5f : -0.5f, 0.0f, 0.0f);
            body.positionUncertainty = 0.01f;
            body.angularCovariance.topLeftCorner<3, 3>() = 1e-3 * Matrix3d::Identity();
        }
        world.registerNew();
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
        world.isGravityActive() = true;
        world.getResolveMethod() = method;
    }

    void run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            world.update(0.01f);
            // Read after update, so it counts the contacts of the step just taken.
            rigidContactsSeen += world.rigidBodyContacts.size();
        }
    }
};

template <typename Matrix>
bool sameBits(const Matrix& a, const Matrix& b)
{
    // Compares the raw storage bytes, which is stricter than ==: 0.0 and −0.0 differ here, while a
    // NaN compares equal only to itself bit for bit.
    return std::memcmp(a.data(), b.data(), sizeof(Matrix)) == 0;
}

class UncertainResponseStep : public testing::TestWithParam<ResolveMethod> {};

TEST_P(UncertainResponseStep, TwoRunsGiveBitIdenticalFiniteCovariances)
{
    // Two scenes built independently from the same method must evolve identically, so any
    // run-to-run nondeterminism shows up as a bit difference.
    UncertainScene first(GetParam());
    UncertainScene second(GetParam());
    first.run(40);
    second.run(40);

    // Guards against a vacuous pass: without any contacts the covariances would never go through a
    // response.
    ASSERT_GT(first.world.particleContacts.size() + first.rigidContactsSeen, 0u);
    EXPECT_GT(first.rigidContactsSeen, 0u);
    const auto& particles = first.world.getParticleState().particles;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const Particle& other = second.world.getParticleState().particles[i];
        EXPECT_TRUE(particles[i].covariance.allFinite()) << "particle " << i;
        EXPECT_TRUE(sameBits(particles[i].covariance, other.covariance)) << "particle " << i;
        EXPECT_EQ(std::memcmp(&particles[i].position, &other.position, sizeof(Vector3)), 0);
    }
    const auto& bodies = first.world.getRigidBodySate().bodies;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const RigidBody& other = second.world.getRigidBodySate().bodies[i];
        EXPECT_TRUE(bodies[i].covariance.allFinite() && bodies[i].angularCovariance.allFinite() &&
                    bodies[i].stateCovariance.allFinite())
            << "body " << i;
        EXPECT_TRUE(sameBits(bodies[i].covariance, other.covariance)) << "body " << i;
        EXPECT_TRUE(sameBits(bodies[i].angularCovariance, other.angularCovariance)) << "body " << i;
        EXPECT_TRUE(sameBits(bodies[i].stateCovariance, other.stateCovariance)) << "body " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, UncertainResponseStep,
                         testing::Values(ResolveMethod::PenaltyLinearized, ResolveMethod::ImpulseLinearized,
                                         ResolveMethod::PenaltySampled),
                         [](const testing::TestParamInfo<ResolveMethod>& method) {
                             // Parameter names must be alphanumeric, so each case is named
                             // "Method" followed by the enum's integer value.
                             return "Method" + std::to_string(static_cast<int>(method.param));
                         });

} // namespace
} // namespace tvk::test
