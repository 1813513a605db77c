// A member is the world itself, started from its draw: its bodies collide as the world's do
// (the same bodies collidable, under the same collision ids, the same bodies switched off),
// and a worker's world, reset between members, keeps nothing of the members it ran before.
#include "support/EnsembleScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace tvk {
namespace {

constexpr unsigned NotCollidable = std::numeric_limits<unsigned>::max();
constexpr float BystanderX = -0.8f;

// A cue particle (index 0) that runs through a bystander particle the host left not
// collidable (index 1) into a turning dumbbell (rigid body 0), which falls against a second
// dumbbell whose collision is switched off (rigid body 1); a third particle (index 2) rolls
// in from the side. A removal before leaves the particles' collision ids out of index
// order: the cue has id 1, the third particle the freed id 0.
void buildScene(Physics& world, TvkGeometry* geometry)
{
    const unsigned placeholder = world.addParticle(0.25f, true);
    const Matrix6d covariance = test::diagonalCovariance(1e-3, 1e-4, 1e-3, 1e-2, 0.0, 1e-2);
    test::addParticle(world, Vector3(-1.5f, 0.6f, 0.0f), Vector3(4.0f, 0.0f, 0.0f), 0.25f, covariance);
    world.removeParticle(placeholder);
    const unsigned bystander = world.addParticle(0.25f, false);
    world.getParticleState().particles[bystander].position = Vector3(BystanderX, 0.25f, 0.0f);
    test::addParticle(world, Vector3(0.0f, 0.25f, 1.2f), Vector3(0.0f, 0.0f, -3.0f), 0.25f, covariance);

    const unsigned turning = world.addRigidBody(geometry, InertiaTensor::BoundingBox, true, true);
    RigidBody& rigid = world.getRigidBodySate().bodies[turning];
    rigid.position = Vector3(0.0f, 0.6f, 0.0f);
    rigid.angularVelocity = Vector3(0.0f, 0.0f, 2.0f);
    rigid.covariance = test::diagonalCovariance(1e-4, 1e-4, 1e-4, 1e-2, 0.0, 1e-2);
    rigid.angularCovariance = test::diagonalCovariance(0.01, 0.02, 0.03, 0.1, 0.1, 0.1);
    const unsigned switchedOff = world.addRigidBody(geometry, InertiaTensor::BoundingBox, true, true);
    world.getRigidBodySate().bodies[switchedOff].position = Vector3(0.9f, 0.6f, 0.0f);
    world.deactivateCollision(switchedOff);

    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    world.isGravityActive() = true;
}

// A body's end state as EnsembleResult::endStates lays it out.
std::vector<float> endStateOf(const Vector3& position, const Vector3& velocity, const Quat& orientation,
                              const Vector3& angularVelocity)
{
    return {position.getX(),    position.getY(),    position.getZ(),    velocity.getX(),
            velocity.getY(),    velocity.getZ(),    orientation.getX(), orientation.getY(),
            orientation.getZ(), orientation.getW(), angularVelocity.getX(), angularVelocity.getY(),
            angularVelocity.getZ()};
}

TEST(Members, AreTheWorldSteppedFromTheirDraw)
{
    const std::unique_ptr<TvkGeometry> geometry = test::makeDumbbellGeometry();
    Physics world;
    buildScene(world, geometry.get());
    const std::vector<unsigned>& ids = world.getParticleState().collisionIds;
    ASSERT_EQ(ids[1], NotCollidable);
    ASSERT_GT(ids[0], ids[2]) << "collision ids out of index order";
    ASSERT_FALSE(world.getRigidBodySate().bodies[1].collisionActive);

    for (const ResolveMethod law : {ResolveMethod::Penalty, ResolveMethod::Impulse}) {
        SCOPED_TRACE(law == ResolveMethod::Penalty ? "Penalty" : "Impulse");
        EnsembleRequest request;
        request.members = 12;
        request.blockSize = 4; // a worker runs three members in its world before the fourth
        request.steps = 60;
        request.contactLaw = law;
        request.keepEndStates = true;

        // Each member's drawn start, and how far the cue got, in the member's own slot.
        std::vector<std::vector<Particle>> startParticles(request.members);
        std::vector<std::vector<RigidBody>> startBodies(request.members);
        std::vector<float> cueReach(request.members, -std::numeric_limits<float>::infinity());
        EnsembleOptions options;
        options.threads = 2;
        options.observer = [&](const EnsembleStep& step) {
            if (step.step == 0) {
                startParticles[step.member] = step.particles;
                startBodies[step.member] = step.rigidBodies;
            }
            cueReach[step.member] = std::max(cueReach[step.member], step.particles[0].position.getX());
        };
        const EnsembleResult result = Ensemble(world, request).run(options);

        const std::size_t bodies = result.bodies.size();
        ASSERT_EQ(result.endStates.size(), request.members * bodies * EnsembleResult::EndStateFloats);
        for (std::uint64_t member = 0; member < request.members; ++member) {
            SCOPED_TRACE("member " + std::to_string(member));
            // A world built as the template was, not a copy: set to the member's draw, stepped.
            Physics plain;
            buildScene(plain, geometry.get());
            plain.getResolveMethod() = law;
            plain.getParticleState().particles = startParticles[member];
            plain.getRigidBodySate().bodies = startBodies[member];
            for (std::uint32_t step = 0; step < request.steps; ++step) {
                plain.update(request.dt);
            }
            std::vector<float> expected;
            for (const Particle& p : plain.getParticleState().particles) {
                const std::vector<float> state = endStateOf(p.position, p.velocity, Quat::identity(), Vector3(0.0f));
                expected.insert(expected.end(), state.begin(), state.end());
            }
            for (const RigidBody& b : plain.getRigidBodySate().bodies) {
                const std::vector<float> state = endStateOf(b.position, b.velocity, b.orientation, b.angularVelocity);
                expected.insert(expected.end(), state.begin(), state.end());
            }
            const float* actual = &result.endStates[member * bodies * EnsembleResult::EndStateFloats];
            EXPECT_EQ(std::memcmp(actual, expected.data(), expected.size() * sizeof(float)), 0)
                << "the member differs from the world stepped from its draw";

            // The cue went through the bystander, which nothing moved.
            EXPECT_GT(cueReach[member], BystanderX + 0.1f);
            const float* bystander = actual + EnsembleResult::EndStateFloats; // particle 1
            EXPECT_EQ(bystander[0], BystanderX);
            EXPECT_EQ(bystander[2], 0.0f);
        }
    }
}

} // namespace
} // namespace tvk
