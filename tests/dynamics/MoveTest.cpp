// The poses handed to collision detection, observed through what the pipeline then finds.
#include "support/Approx.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

// Particles are the unit sphere scaled by their radius around their centre: two of radii
// 0.5 and 0.25 touch exactly when their centres are less than 0.75 apart, along any axis.
TEST(Move, ParticlesAreUnitSpheresScaledByTheirRadius)
{
    struct Case {
        Vector3 offset;
        bool touching;
    };
    const Case cases[] = {
        {Vector3(0.74f, 0.0f, 0.0f), true},  {Vector3(0.76f, 0.0f, 0.0f), false},
        {Vector3(0.0f, -0.74f, 0.0f), true}, {Vector3(0.0f, -0.76f, 0.0f), false},
        {Vector3(0.0f, 0.0f, 0.74f), true},  {Vector3(0.0f, 0.0f, 0.76f), false},
        {Vector3(0.42f, 0.42f, 0.42f), true}, {Vector3(0.44f, 0.44f, 0.44f), false},
    };
    const Vector3 centre(1.0f, 2.0f, 3.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset);
        PhysicsProbe world;
        world.addParticle(0.5f, true);
        world.addParticle(0.25f, true);
        world.getParticleState().particles[0].position = centre;
        world.getParticleState().particles[1].position = centre + c.offset;
        world.checkCollision();
        EXPECT_EQ(world.particleContacts.size(), c.touching ? 1u : 0u);
    }
}

// Poses go to the pipeline object of each body, not to the object numbered like the body.
TEST(Move, EachPoseReachesTheBodysOwnObject)
{
    PhysicsProbe world;
    world.addParticle(0.5f, true);  // object 0
    world.addParticle(0.5f, false); // no object
    world.addParticle(0.5f, true);  // object 1
    world.getParticleState().particles[1].position = Vector3(10.0f, 0.0f, 0.0f);
    world.getParticleState().particles[2].position = Vector3(0.5f, 0.0f, 0.0f);
    world.checkCollision();
    ASSERT_EQ(world.particleContacts.size(), 1u);
    EXPECT_EQ(world.particleContacts[0].bodyA + world.particleContacts[0].bodyB, 2u);
}

// A rigid body's geometry is scaled in its own frame, then rotated and translated (T · S):
// a sphere of radius 0.5 at (1, 0, 0) of a body with scale 2, turned by 90° about z and
// placed at (0, 1, 0), is a sphere of radius 1 at (0, 3, 0). The pipeline's depth of a
// probe ball tells where it is.
TEST(Move, RigidBodiesAreScaledThenTurnedThenMoved)
{
    auto offCentre = makeSphereTreeGeometry({{Point3(1.0f, 0.0f, 0.0f), 0.5f}});
    auto probeBall = makeBallGeometry(0.25f);
    struct Case {
        Vector3 probe;
        float depth; // < 0: no contact
    };
    const Case cases[] = {
        {Vector3(0.0f, 4.1f, 0.0f), 0.15f},
        {Vector3(0.0f, 4.3f, 0.0f), -1.0f},
        {Vector3(0.9f, 3.0f, 0.0f), 0.35f},
        {Vector3(0.0f, 3.0f, -1.2f), 0.05f},
        {Vector3(2.0f, 1.0f, 0.0f), -1.0f}, // where the sphere would be without the turn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.probe);
        PhysicsProbe world;
        const unsigned body = world.addRigidBody(offCentre.get(), InertiaTensor::BoundingBox, true, true);
        const unsigned probe = world.addRigidBody(probeBall.get(), InertiaTensor::BoundingBox, true, true);
        RigidBody& moved = world.getRigidBodySate().bodies[body];
        moved.scale = 2.0f;
        moved.orientation = Quat::rotationZ(static_cast<float>(M_PI / 2.0));
        moved.position = Vector3(0.0f, 1.0f, 0.0f);
        world.getRigidBodySate().bodies[probe].position = c.probe;
        world.checkCollision();
        if (c.depth < 0.0f) {
            EXPECT_TRUE(world.rigidBodyContacts.empty());
            continue;
        }
        ASSERT_EQ(world.rigidBodyContacts.size(), 1u);
        EXPECT_NEAR(world.rigidBodyContacts[0].depth, c.depth, 1e-5f);
    }
}

} // namespace
} // namespace tvk::test
