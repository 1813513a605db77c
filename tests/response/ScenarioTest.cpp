// Whole steps of small worlds: detection, planes, responses and integration together.
#include "support/Approx.h"
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvk::test {
namespace {

bool isFinite(const Vector3& v)
{
    return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
}

// 27 particles dropped as a loose 3 × 3 × 3 lattice into a box of a floor and four walls;
// gravity on, default damping, Penalty contacts.
TEST(ResponseScenario, ParticlesDroppedIntoABoxSettleUnderPenalty)
{
    constexpr float radius = 0.5f;
    constexpr float side = 3.3f; // walls at 0 and side along x and z
    constexpr int steps = 5000;
    // Contacts of stiffness 3000 on particles of 0.52 kg ring at ω ≈ 76 rad/s; with
    // 0.01 s steps a pile of three layers keeps bouncing, with 0.005 s it comes to rest.
    constexpr float dt = 0.005f;

    Physics world;
    for (int i = 0; i < 27; ++i) {
        const unsigned index = world.addParticle(radius, true);
        // Each layer shifted against the one below, so that the particles land on two
        // others and slide off towards the walls.
        const float shift = 0.15f * float(i / 9) - 0.15f;
        world.getParticleState().particles[index].position =
            Vector3(0.6f + 1.05f * float(i % 3) + shift, 2.0f + 1.2f * float(i / 9),
                    0.6f + 1.05f * float((i / 3) % 3) - shift);
    }
    const InifitePlane planes[] = {
        {Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)},
        {Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f)},
        {Vector3(side, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f)},
        {Vector3(0.0f), Vector3(0.0f, 0.0f, 1.0f)},
        {Vector3(0.0f, 0.0f, side), Vector3(0.0f, 0.0f, -1.0f)},
    };
    for (const InifitePlane& plane : planes) {
        world.addInfinitePlane(plane);
    }
    world.isGravityActive() = true;
    world.getResolveMethod() = ResolveMethod::Penalty;

    const std::vector<Particle>& particles = world.getParticleState().particles;
    std::vector<Vector3> settled;
    for (int step = 0; step < steps; ++step) {
        world.update(dt);
        if (step % 100 == 0) {
            for (const Particle& p : particles) {
                ASSERT_TRUE(isFinite(p.position) && isFinite(p.velocity)) << "step " << step;
            }
        }
        if (step == steps - 500) {
            for (const Particle& p : particles) {
                settled.push_back(p.position);
            }
        }
    }

    // At rest: over the last 500 steps no particle moved by more than a centimetre (the
    // frictionless particles still creep by a millimetre or two, where a pile that keeps
    // bouncing moves by decimetres). A particle pressed against a plane is mirrored off it
    // every other step, so its velocity keeps flickering around zero; on average the speeds
    // are small. And inside the box: penalty contacts let neighbours overlap a little,
    // planes let nothing through.
    float meanSpeed = 0.0f;
    float highest = 0.0f;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const Particle& p = particles[i];
        ASSERT_TRUE(isFinite(p.position) && isFinite(p.velocity));
        EXPECT_LT(Vectormath::Aos::length(p.position - settled[i]), 1e-2f) << "particle " << i;
        meanSpeed += Vectormath::Aos::length(p.velocity) / float(particles.size());
        highest = std::max(highest, p.position.getY());
        EXPECT_GE(p.position.getY(), radius - 0.02f);
        for (int axis : {0, 2}) {
            EXPECT_GE(p.position.getElem(axis), radius - 0.02f) << "axis " << axis;
            EXPECT_LE(p.position.getElem(axis), side - radius + 0.02f) << "axis " << axis;
        }
        EXPECT_EQ(p.force.getX(), 0.0f); // the step clears the accumulators
    }
    EXPECT_LT(meanSpeed, 0.1f);
    // Nine particles per layer fit a 3.3-wide floor: three layers, none flung out of the box.
    EXPECT_LT(highest, 3.0f);
    EXPECT_GT(highest, 2.0f);
}

// Two sphere-tree bodies thrown at each other off-centre, gravity off, no damping.
TEST(ResponseScenario, RigidBodiesCollideUnderImpulseAndSeparateWithTheirMomentum)
{
    auto geometry = makeSphereTreeGeometry({{Point3(0.0f, 0.3f, 0.0f), 0.3f},
                                            {Point3(0.0f, -0.3f, 0.0f), 0.3f},
                                            {Point3(0.3f, 0.0f, 0.0f), 0.3f}});
    Physics world;
    const unsigned a = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    const unsigned b = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    std::vector<RigidBody>& bodies = world.getRigidBodySate().bodies;
    bodies[a].position = Vector3(-1.5f, 0.0f, 0.0f);
    bodies[b].position = Vector3(1.5f, 0.25f, 0.1f);
    bodies[a].velocity = Vector3(2.0f, 0.0f, 0.0f);
    bodies[b].velocity = Vector3(-1.0f, 0.0f, 0.0f);
    bodies[b].inverseMass = 0.5f;
    world.getDamping() = 0.0f;
    world.isGravityActive() = false;
    world.getResolveMethod() = ResolveMethod::Impulse;

    const auto momentum = [&] {
        Eigen::Vector3d total = Eigen::Vector3d::Zero();
        for (const RigidBody& body : bodies) {
            total += toEigen(body.velocity) / double(body.inverseMass);
        }
        return total;
    };
    const Eigen::Vector3d before = momentum();
    bool touched = false;
    for (int step = 0; step < 300; ++step) {
        world.update(0.01f);
        touched = touched || !world.getRigidBodyContacts().empty();
    }

    ASSERT_TRUE(touched);
    EXPECT_PRED_FORMAT3(MatrixNear, momentum(), before, 1e-5);
    // They bounced and move apart: B now leaves along +x, A along −x relative to it.
    EXPECT_GT(bodies[b].velocity.getX() - bodies[a].velocity.getX(), 0.0f);
    EXPECT_GT(bodies[b].position.getX() - bodies[a].position.getX(), 1.5f);
    // The off-centre hit set both spinning.
    EXPECT_GT(Vectormath::Aos::length(bodies[a].angularVelocity), 0.0f);
    for (const RigidBody& body : bodies) {
        EXPECT_TRUE(isFinite(body.velocity) && isFinite(body.angularVelocity));
    }
}

} // namespace
} // namespace tvk::test
